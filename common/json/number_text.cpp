#include "common/json/number_text.hpp"

#include <charconv>
#include <cstdlib>
#include <cmath>
#include <cstring>

namespace vd::json {
namespace {

// Where plain notation gives way to scientific: plain while the decimal point lies at most
// `plain_max` digits right of the first digit, or with at most `zeros_max` zeros between the
// point and the first digit.
struct Notation {
  int plain_max;
  int zeros_max;
};
constexpr Notation kF64Notation{16, 4};  // plain from 1e-5 up to below 1e16
constexpr Notation kF32Notation{13, 5};  // plain from 1e-6 up to below 1e13

// Lays out `digits` (no leading zeros, no point) with decimal exponent `exp10` so that the
// value is 0.d1d2... x 10^(point) where point = exp10 + len.
void layout(std::string& out, bool negative, const char* digits, int len, int exp10, Notation notation) {
  const int plain_max = notation.plain_max;
  if (negative) out.push_back('-');
  const int kk = len + exp10;  // position of the decimal point relative to the digits
  if (exp10 >= 0 && kk <= plain_max) {
    out.append(digits, len);
    out.append(static_cast<size_t>(exp10), '0');
    out.append(".0");
  } else if (kk > 0 && kk <= plain_max) {
    out.append(digits, kk);
    out.push_back('.');
    out.append(digits + kk, len - kk);
  } else if (kk >= -notation.zeros_max && kk <= 0) {
    out.append("0.");
    out.append(static_cast<size_t>(-kk), '0');
    out.append(digits, len);
  } else {
    out.push_back(digits[0]);
    if (len > 1) {
      out.push_back('.');
      out.append(digits + 1, len - 1);
    }
    out.push_back('e');
    char buf[8];
    auto r = std::to_chars(buf, buf + sizeof buf, kk - 1);
    out.append(buf, r.ptr);
  }
}

template <class F>
void append_float(std::string& out, F v, Notation notation) {
  if (v == 0) {
    out.append(std::signbit(v) ? "-0.0" : "0.0");
    return;
  }
  // Shortest round-trip digits in scientific form: d[.ddd]e[+-]xx
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  const char* p = buf;
  const char* end = r.ptr;
  bool negative = false;
  if (*p == '-') {
    negative = true;
    ++p;
  }
  char digits[32];
  int len = 0;
  while (p < end && *p != 'e') {
    if (*p != '.') digits[len++] = *p;
    ++p;
  }
  int exp = 0;
  if (p < end) {
    ++p;
    std::from_chars(p + (*p == '+' ? 1 : 0), end, exp);
  }
  // Trim trailing zeros of the significand (to_chars never emits them, but be safe).
  while (len > 1 && digits[len - 1] == '0') --len;
  // value = d1.d2d3... x 10^exp = d1d2d3... x 10^(exp - (len-1))
  layout(out, negative, digits, len, exp - (len - 1), notation);
}

}  // namespace

void append_f64(std::string& out, double v) { append_float(out, v, kF64Notation); }
void append_f32(std::string& out, float v) { append_float(out, v, kF32Notation); }

std::string format_f64(double v) {
  std::string s;
  append_f64(s, v);
  return s;
}

std::string format_f32(float v) {
  std::string s;
  append_f32(s, v);
  return s;
}

}  // namespace vd::json
