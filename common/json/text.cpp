#include "common/json/text.hpp"

#include <charconv>
#include <cmath>
#include <cstring>

namespace vd::json {
namespace {

constexpr const char* kEofValue = "EOF while parsing a value";
constexpr const char* kEofList = "EOF while parsing a list";
constexpr const char* kEofObject = "EOF while parsing an object";
constexpr const char* kEofString = "EOF while parsing a string";
constexpr const char* kExpectedValue = "expected value";
constexpr const char* kInvalidNumber = "invalid number";

bool is_digit(int c) { return c >= '0' && c <= '9'; }

bool valid_utf8(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* end = p + s.size();
  while (p < end) {
    if (*p < 0x80) {
      ++p;
      continue;
    }
    unsigned char c = *p;
    int n;
    uint32_t cp;
    if (c >= 0xc2 && c <= 0xdf) { n = 1; cp = c & 0x1f; }
    else if (c >= 0xe0 && c <= 0xef) { n = 2; cp = c & 0x0f; }
    else if (c >= 0xf0 && c <= 0xf4) { n = 3; cp = c & 0x07; }
    else return false;
    if (end - p <= n) {
      if (end - p - 1 < n) return false;
    }
    for (int k = 1; k <= n; ++k) {
      if ((p[k] & 0xc0) != 0x80) return false;
      cp = (cp << 6) | (p[k] & 0x3f);
    }
    if ((n == 2 && (cp < 0x800 || (cp >= 0xd800 && cp <= 0xdfff))) || (n == 3 && (cp < 0x10000 || cp > 0x10ffff)))
      return false;
    p += n + 1;
  }
  return true;
}

void push_utf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xc0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xe0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
  } else {
    out.push_back(static_cast<char>(0xf0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
  }
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

class UnitVisitor final : public Visitor {
 public:
  std::string expecting() const override { return "unit"; }
  Status visit_unit() override { return nullptr; }
};

class TextSeqAccess final : public SeqAccess {
 public:
  explicit TextSeqAccess(TextDeserializer& de) : de_(de) {}
  Status next_element(Seed seed, bool& has) override {
    int c = de_.peek_ws();
    if (c == ']') {
      has = false;
      return nullptr;
    }
    if (c == ',' && !first_) {
      de_.eat();
      c = de_.peek_ws();
    } else if (c == -1) {
      return de_.peek_error(kEofList);
    } else if (!first_) {
      return de_.peek_error("expected `,` or `]`");
    }
    first_ = false;
    if (c == ']') return de_.peek_error("trailing comma");
    if (c == -1) return de_.peek_error(kEofValue);
    has = true;
    return seed(de_);
  }

 private:
  TextDeserializer& de_;
  bool first_ = true;
};

class TextMapAccess final : public MapAccess {
 public:
  // With `skip_keys` the keys are only stepped over (an ignored object): `key` stays empty.
  explicit TextMapAccess(TextDeserializer& de, bool skip_keys = false) : de_(de), skip_keys_(skip_keys) {}
  Status next_key(std::string_view& key, bool& has) override {
    int c = de_.peek_ws();
    if (c == '}') {
      has = false;
      return nullptr;
    }
    if (c == ',' && !first_) {
      de_.eat();
      c = de_.peek_ws();
    } else if (c == -1) {
      return de_.peek_error(kEofObject);
    } else if (!first_) {
      return de_.peek_error("expected `,` or `}`");
    }
    first_ = false;
    if (c == '"') {
      has = true;
      if (skip_keys_) {
        key = {};
        return de_.skip_key();
      }
      return de_.parse_key(key);
    }
    if (c == '}') return de_.peek_error("trailing comma");
    if (c == -1) return de_.peek_error(kEofValue);
    return de_.peek_error("key must be a string");
  }
  Status next_value(Seed seed) override {
    VD_JSON_TRY(de_.parse_colon());
    return seed(de_);
  }

 private:
  TextDeserializer& de_;
  bool skip_keys_;
  bool first_ = true;
};

class TextVariantAccess final : public EnumAccess {
 public:
  TextVariantAccess(TextDeserializer& de, bool object_form) : de_(de), object_form_(object_form) {}
  Status variant(Visitor& identifier) override {
    VD_JSON_TRY(de_.deserialize_str(identifier));
    if (object_form_) return de_.parse_colon();
    return nullptr;
  }
  Status unit_variant() override {
    if (!object_form_) return nullptr;
    UnitVisitor unit;
    return de_.deserialize_any_unit(unit);
  }

 private:
  TextDeserializer& de_;
  bool object_form_;
};

}  // namespace

int TextDeserializer::peek_ws() {
  while (pos_ < in_.size()) {
    const char c = in_[pos_];
    if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
      ++pos_;
      continue;
    }
    return static_cast<unsigned char>(c);
  }
  return -1;
}

Status TextDeserializer::error_at(uint64_t index, const char* message) const {
  auto e = std::make_unique<DeError>();
  e->message = message;
  const std::string_view before = in_.substr(0, index);
  const size_t nl = before.rfind('\n');
  const size_t line_start = nl == std::string_view::npos ? 0 : nl + 1;
  uint64_t line = 1;
  for (size_t i = 0; i < line_start; ++i) line += in_[i] == '\n';
  e->line = line;
  e->column = index - line_start;
  return e;
}

Status TextDeserializer::peek_error(const char* message) const {
  return error_at(std::min(in_.size(), pos_ + 1), message);
}

Status TextDeserializer::fix(Status s) const {
  if (s && s->line == 0) {
    Status positioned = error(""); 
    s->line = positioned->line;
    s->column = positioned->column;
  }
  return s;
}

Status TextDeserializer::enter() {
  if (--remaining_depth_ == 0) {
    ++remaining_depth_;
    return peek_error("recursion limit exceeded");
  }
  return nullptr;
}

Status TextDeserializer::parse_ident(const char* rest) {
  for (const char* p = rest; *p; ++p) {
    if (pos_ >= in_.size()) return error(kEofValue);
    if (in_[pos_++] != *p) return error("expected ident");
  }
  return nullptr;
}

Status TextDeserializer::parse_colon() {
  const int c = peek_ws();
  if (c == ':') {
    eat();
    return nullptr;
  }
  if (c == -1) return peek_error(kEofObject);
  return peek_error("expected `:`");
}

Status TextDeserializer::parse_key(std::string_view& key) {
  eat();  // opening quote
  return parse_str(key);
}

Status TextDeserializer::skip_key() {
  eat();  // opening quote
  return skip_str();
}

// Four hex digits of a \u escape; a bad digit is reported right after that byte.
Status TextDeserializer::parse_hex4(uint32_t& out) {
  if (in_.size() - pos_ < 4) {
    pos_ = in_.size();
    return error(kEofString);
  }
  uint32_t v = 0;
  for (int k = 0; k < 4; ++k) {
    const int h = hex_value(in_[pos_++]);
    if (h < 0) return error("invalid escape");
    v = (v << 4) | static_cast<uint32_t>(h);
  }
  out = v;
  return nullptr;
}

Status TextDeserializer::parse_escape() {
  if (pos_ >= in_.size()) return error(kEofString);
  const char c = in_[pos_++];
  switch (c) {
    case '"': scratch_.push_back('"'); return nullptr;
    case '\\': scratch_.push_back('\\'); return nullptr;
    case '/': scratch_.push_back('/'); return nullptr;
    case 'b': scratch_.push_back('\b'); return nullptr;
    case 'f': scratch_.push_back('\f'); return nullptr;
    case 'n': scratch_.push_back('\n'); return nullptr;
    case 'r': scratch_.push_back('\r'); return nullptr;
    case 't': scratch_.push_back('\t'); return nullptr;
    case 'u': break;
    default: return error("invalid escape");
  }
  uint32_t n = 0;
  VD_JSON_TRY(parse_hex4(n));
  if (n >= 0xdc00 && n <= 0xdfff) return error("lone leading surrogate in hex escape");
  if (n < 0xd800 || n > 0xdbff) {
    push_utf8(scratch_, n);
    return nullptr;
  }
  // A leading surrogate must be followed by an escaped trailing one.
  for (const char want : {'\\', 'u'}) {
    if (pos_ >= in_.size()) return error(kEofString);
    if (in_[pos_] != want) {
      ++pos_;
      return error("unexpected end of hex escape");
    }
    ++pos_;
  }
  uint32_t n2 = 0;
  VD_JSON_TRY(parse_hex4(n2));
  if (n2 < 0xdc00 || n2 > 0xdfff) return error("lone leading surrogate in hex escape");
  push_utf8(scratch_, (((n - 0xd800) << 10) | (n2 - 0xdc00)) + 0x10000);
  return nullptr;
}

Status TextDeserializer::parse_str(std::string_view& out) {
  const size_t start = pos_;
  bool escaped = false;
  size_t run = start;
  for (;;) {
    // Fast scan of plain bytes.
    while (pos_ < in_.size()) {
      const unsigned char c = static_cast<unsigned char>(in_[pos_]);
      if (c == '"' || c == '\\' || c < 0x20) break;
      ++pos_;
    }
    if (pos_ >= in_.size()) return error(kEofString);
    const char c = in_[pos_];
    if (c == '"') {
      if (!escaped) {
        out = in_.substr(start, pos_ - start);
      } else {
        scratch_.append(in_.data() + run, pos_ - run);
        out = scratch_;
      }
      ++pos_;
      if (!valid_utf8(out)) return error("invalid unicode code point");
      return nullptr;
    }
    if (c == '\\') {
      if (!escaped) {
        scratch_.clear();
        escaped = true;
      }
      scratch_.append(in_.data() + run, pos_ - run);
      ++pos_;
      VD_JSON_TRY(parse_escape());
      run = pos_;
      continue;
    }
    ++pos_;
    return error("control character (\\u0000-\\u001F) found while parsing a string");
  }
}

Status TextDeserializer::skip_str() {
  for (;;) {
    while (pos_ < in_.size()) {
      const unsigned char c = static_cast<unsigned char>(in_[pos_]);
      if (c == '"' || c == '\\' || c < 0x20) break;
      ++pos_;
    }
    if (pos_ >= in_.size()) return error(kEofString);
    const char c = in_[pos_++];
    if (c == '"') return nullptr;
    if (c != '\\') return error("control character (\\u0000-\\u001F) found while parsing a string");
    if (pos_ >= in_.size()) return error(kEofString);
    switch (in_[pos_++]) {
      case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't': break;
      case 'u': {
        uint32_t unused = 0;
        VD_JSON_TRY(parse_hex4(unused));
        break;
      }
      default: return error("invalid escape");
    }
  }
}

Status TextDeserializer::parse_number(bool negative, Number& n, bool value) {
  const size_t num_start = negative ? pos_ - 1 : pos_;
  if (pos_ >= in_.size()) return error(kEofValue);
  const char first = in_[pos_++];
  uint64_t sig = 0;
  bool overflow = false;
  bool nonzero = false;  // some digit of the significand is not 0
  if (first == '0') {
    if (pos_ < in_.size() && is_digit(in_[pos_])) return peek_error(kInvalidNumber);
  } else if (first >= '1' && first <= '9') {
    nonzero = true;
    sig = static_cast<uint64_t>(first - '0');
    while (pos_ < in_.size() && is_digit(in_[pos_])) {
      const uint64_t d = static_cast<uint64_t>(in_[pos_] - '0');
      if (!overflow && (sig > (UINT64_MAX - d) / 10)) overflow = true;
      if (!overflow) sig = sig * 10 + d;
      ++pos_;
    }
  } else {
    return error(kInvalidNumber);
  }
  bool is_float = overflow;
  if (pos_ < in_.size() && in_[pos_] == '.') {
    is_float = true;
    ++pos_;
    if (pos_ >= in_.size()) return peek_error(kEofValue);
    if (!is_digit(in_[pos_])) return peek_error(kInvalidNumber);
    while (pos_ < in_.size() && is_digit(in_[pos_])) nonzero |= in_[pos_++] != '0';
  }
  if (pos_ < in_.size() && (in_[pos_] == 'e' || in_[pos_] == 'E')) {
    is_float = true;
    ++pos_;
    bool exp_negative = false;
    if (pos_ < in_.size() && (in_[pos_] == '+' || in_[pos_] == '-')) exp_negative = in_[pos_++] == '-';
    if (pos_ >= in_.size()) return error(kEofValue);
    const char d0 = in_[pos_++];
    if (!is_digit(d0)) return error(kInvalidNumber);
    int32_t exp = d0 - '0';
    while (pos_ < in_.size() && is_digit(in_[pos_])) {
      const int32_t d = in_[pos_++] - '0';
      if (!value) continue;
      if (exp > (INT32_MAX - d) / 10) {
        // The exponent does not fit in 32 bits: fails here unless the value is zero anyway.
        if (!exp_negative && nonzero) return error("number out of range");
        while (pos_ < in_.size() && is_digit(in_[pos_])) ++pos_;
        n = Number{NumKind::F64, 0, 0, negative ? -0.0 : 0.0};
        return nullptr;
      }
      exp = exp * 10 + d;
    }
  }
  if (!value) return nullptr;
  if (!is_float) {
    if (!negative) {
      n = Number{NumKind::U64, sig, 0, 0};
    } else {
      const auto neg = static_cast<int64_t>(uint64_t{0} - sig);
      if (neg >= 0) n = Number{NumKind::F64, 0, 0, -static_cast<double>(sig)};
      else n = Number{NumKind::I64, 0, neg, 0};
    }
    return nullptr;
  }
  double f = 0;
  const char* b = in_.data() + num_start;
  const char* e = in_.data() + pos_;
  auto r = std::from_chars(b, e, f);
  if (r.ec == std::errc::result_out_of_range) {
    // Overflow or underflow: decide by the decimal magnitude.
    const char* p = b + (negative ? 1 : 0);
    int64_t int_digits = 0;
    bool leading = true;
    while (p < e && is_digit(*p)) {
      if (!(leading && *p == '0')) {
        leading = false;
        ++int_digits;
      }
      ++p;
    }
    if (p < e && *p == '.') {
      ++p;
      while (p < e && is_digit(*p)) {
        if (int_digits <= 0 && leading) {
          if (*p == '0') --int_digits;
          else leading = false;
        }
        ++p;
      }
    }
    int64_t exp = 0;
    if (p < e && (*p == 'e' || *p == 'E')) {
      ++p;
      bool eneg = false;
      if (*p == '+' || *p == '-') eneg = *p++ == '-';
      while (p < e && is_digit(*p)) {
        if (exp < 100000) exp = exp * 10 + (*p - '0');
        ++p;
      }
      if (eneg) exp = -exp;
    }
    if (int_digits + exp > 0) return error("number out of range");
    f = negative ? -0.0 : 0.0;
  } else if (r.ec != std::errc() || std::isinf(f)) {
    return error("number out of range");
  }
  n = Number{NumKind::F64, 0, 0, f};
  return nullptr;
}

Status TextDeserializer::visit_number(const Number& n, Visitor& v) {
  switch (n.kind) {
    case NumKind::U64: return v.visit_u64(n.u);
    case NumKind::I64: return v.visit_i64(n.i);
    default: return v.visit_f64(n.f);
  }
}

Status TextDeserializer::peek_invalid_type(Visitor& v) {
  const int c = peek_ws();
  Status err;
  switch (c) {
    case 'n':
      eat();
      VD_JSON_TRY(parse_ident("ull"));
      err = invalid_type(Unexpected::null(), v.expecting());
      break;
    case 't':
      eat();
      VD_JSON_TRY(parse_ident("rue"));
      err = invalid_type(Unexpected::boolean(true), v.expecting());
      break;
    case 'f':
      eat();
      VD_JSON_TRY(parse_ident("alse"));
      err = invalid_type(Unexpected::boolean(false), v.expecting());
      break;
    case '-':
    case '0': case '1': case '2': case '3': case '4':
    case '5': case '6': case '7': case '8': case '9': {
      const bool negative = c == '-';
      if (negative) eat();
      Number n{};
      VD_JSON_TRY(parse_number(negative, n));
      if (n.kind == NumKind::U64) err = invalid_type(Unexpected::unsigned_(n.u), v.expecting());
      else if (n.kind == NumKind::I64) err = invalid_type(Unexpected::signed_(n.i), v.expecting());
      else err = invalid_type(Unexpected::floating(n.f), v.expecting());
      break;
    }
    case '"': {
      eat();
      std::string_view s;
      VD_JSON_TRY(parse_str(s));
      err = invalid_type(Unexpected::str(s), v.expecting());
      break;
    }
    case '[': err = invalid_type(Unexpected::seq(), v.expecting()); break;
    case '{': err = invalid_type(Unexpected::map(), v.expecting()); break;
    default: return peek_error(kExpectedValue);
  }
  return fix(std::move(err));
}

Status TextDeserializer::end_seq() {
  const int c = peek_ws();
  if (c == ']') {
    eat();
    return nullptr;
  }
  if (c == ',') {
    eat();
    if (peek_ws() == ']') return peek_error("trailing comma");
    return peek_error("trailing characters");
  }
  if (c == -1) return peek_error(kEofList);
  return peek_error("trailing characters");
}

Status TextDeserializer::end_map() {
  const int c = peek_ws();
  if (c == '}') {
    eat();
    return nullptr;
  }
  if (c == ',') return peek_error("trailing comma");
  if (c == -1) return peek_error(kEofObject);
  return peek_error("trailing characters");
}

Status TextDeserializer::visit_compound_seq(Visitor& v) {
  VD_JSON_TRY(enter());
  eat();
  TextSeqAccess access(*this);
  Status ret = v.visit_seq(access);
  leave();
  Status tail = end_seq();
  return ret ? std::move(ret) : std::move(tail);
}

Status TextDeserializer::visit_compound_map(Visitor& v) {
  VD_JSON_TRY(enter());
  eat();
  TextMapAccess access(*this);
  Status ret = v.visit_map(access);
  leave();
  Status tail = end_map();
  return ret ? std::move(ret) : std::move(tail);
}

Status TextDeserializer::deserialize_any(Visitor& v) {
  const int c = peek_ws();
  Status s;
  switch (c) {
    case -1: return peek_error(kEofValue);
    case 'n':
      eat();
      VD_JSON_TRY(parse_ident("ull"));
      s = v.visit_unit();
      break;
    case 't':
      eat();
      VD_JSON_TRY(parse_ident("rue"));
      s = v.visit_bool(true);
      break;
    case 'f':
      eat();
      VD_JSON_TRY(parse_ident("alse"));
      s = v.visit_bool(false);
      break;
    case '-':
    case '0': case '1': case '2': case '3': case '4':
    case '5': case '6': case '7': case '8': case '9': {
      const bool negative = c == '-';
      if (negative) eat();
      Number n{};
      VD_JSON_TRY(parse_number(negative, n));
      s = visit_number(n, v);
      break;
    }
    case '"': {
      eat();
      std::string_view str;
      VD_JSON_TRY(parse_str(str));
      s = v.visit_str(str);
      break;
    }
    case '[': s = visit_compound_seq(v); break;
    case '{': s = visit_compound_map(v); break;
    default: return peek_error(kExpectedValue);
  }
  return fix(std::move(s));
}

Status TextDeserializer::deserialize_any_unit(Visitor& v) {
  const int c = peek_ws();
  if (c == -1) return peek_error(kEofValue);
  if (c == 'n') {
    eat();
    VD_JSON_TRY(parse_ident("ull"));
    return fix(v.visit_unit());
  }
  return peek_invalid_type(v);
}

Status TextDeserializer::deserialize_bool(Visitor& v) {
  const int c = peek_ws();
  Status s;
  if (c == -1) return peek_error(kEofValue);
  if (c == 't' || c == 'f') {
    eat();
    VD_JSON_TRY(parse_ident(c == 't' ? "rue" : "alse"));
    s = v.visit_bool(c == 't');
  } else {
    s = peek_invalid_type(v);
  }
  return fix(std::move(s));
}

Status TextDeserializer::deserialize_number(Visitor& v) {
  const int c = peek_ws();
  if (c == -1) return peek_error(kEofValue);
  Status s;
  if (c == '-' || is_digit(c)) {
    const bool negative = c == '-';
    if (negative) eat();
    Number n{};
    VD_JSON_TRY(parse_number(negative, n));
    s = visit_number(n, v);
  } else {
    s = peek_invalid_type(v);
  }
  return fix(std::move(s));
}

Status TextDeserializer::deserialize_f32(Visitor& v, bool saturate) {
  const int c = peek_ws();
  if (c == -1) return peek_error(kEofValue);
  if (c != '-' && !is_digit(c)) return fix(peek_invalid_type(v));
  const size_t start = pos_;
  const bool negative = c == '-';
  if (negative) eat();
  Number n{};
  VD_JSON_TRY(parse_number(negative, n));
  if (n.kind != NumKind::F64 || n.f == 0) return fix(visit_number(n, v));
  // Rounded once, from the digits: going through the double could round twice.
  float f = 0;
  if (std::from_chars(in_.data() + start, in_.data() + pos_, f).ec == std::errc::result_out_of_range) {
    if (std::fabs(n.f) < 1) f = negative ? -0.0f : 0.0f;  // below the smallest float
    else if (saturate) f = negative ? -HUGE_VALF : HUGE_VALF;
    else return error("number out of range");
  }
  return fix(v.visit_f64(static_cast<double>(f)));
}

Status TextDeserializer::deserialize_str(Visitor& v) {
  const int c = peek_ws();
  if (c == -1) return peek_error(kEofValue);
  Status s;
  if (c == '"') {
    eat();
    std::string_view str;
    VD_JSON_TRY(parse_str(str));
    s = v.visit_str(str);
  } else {
    s = peek_invalid_type(v);
  }
  return fix(std::move(s));
}

Status TextDeserializer::deserialize_option(Visitor& v) {
  if (peek_ws() == 'n') {
    eat();
    VD_JSON_TRY(parse_ident("ull"));
    return v.visit_none();
  }
  return v.visit_some(*this);
}

Status TextDeserializer::deserialize_seq(Visitor& v) {
  const int c = peek_ws();
  if (c == -1) return peek_error(kEofValue);
  Status s = c == '[' ? visit_compound_seq(v) : peek_invalid_type(v);
  return fix(std::move(s));
}

Status TextDeserializer::deserialize_struct(Visitor& v) {
  const int c = peek_ws();
  if (c == -1) return peek_error(kEofValue);
  Status s;
  if (c == '[') s = visit_compound_seq(v);
  else if (c == '{') s = visit_compound_map(v);
  else s = peek_invalid_type(v);
  return fix(std::move(s));
}

Status TextDeserializer::deserialize_map(Visitor& v) {
  const int c = peek_ws();
  if (c == -1) return peek_error(kEofValue);
  Status s = c == '{' ? visit_compound_map(v) : peek_invalid_type(v);
  return fix(std::move(s));
}

Status TextDeserializer::deserialize_enum(Visitor& v) {
  const int c = peek_ws();
  if (c == '{') {
    VD_JSON_TRY(enter());
    eat();
    TextVariantAccess access(*this, true);
    Status ret = v.visit_enum(access);
    leave();
    VD_JSON_TRY(std::move(ret));
    const int close = peek_ws();
    if (close == '}') {
      eat();
      return nullptr;
    }
    if (close == -1) return error(kEofObject);
    return error(kExpectedValue);
  }
  if (c == '"') {
    TextVariantAccess access(*this, false);
    return v.visit_enum(access);
  }
  if (c == -1) return peek_error(kEofValue);
  return peek_error(kExpectedValue);
}

// Skips a value by its structure: strings, numbers and nesting are checked, but not what a
// kept value would need (a number's range, a string's escapes and UTF-8 beyond their syntax).
Status TextDeserializer::ignore_value() {
  const int c = peek_ws();
  switch (c) {
    case -1: return peek_error(kEofValue);
    case 'n': eat(); return parse_ident("ull");
    case 't': eat(); return parse_ident("rue");
    case 'f': eat(); return parse_ident("alse");
    case '-':
    case '0': case '1': case '2': case '3': case '4':
    case '5': case '6': case '7': case '8': case '9': {
      const bool negative = c == '-';
      if (negative) eat();
      Number n{};
      return parse_number(negative, n, false);
    }
    case '"': eat(); return skip_str();
    case '[': {
      VD_JSON_TRY(enter());
      eat();
      TextSeqAccess access(*this);
      for (;;) {
        bool has = false;
        VD_JSON_TRY(access.next_element([this](Deserializer&) { return ignore_value(); }, has));
        if (!has) break;
      }
      leave();
      return end_seq();
    }
    case '{': {
      VD_JSON_TRY(enter());
      eat();
      TextMapAccess access(*this, true);
      for (;;) {
        bool has = false;
        std::string_view key;
        VD_JSON_TRY(access.next_key(key, has));
        if (!has) break;
        VD_JSON_TRY(access.next_value([this](Deserializer&) { return ignore_value(); }));
      }
      leave();
      return end_map();
    }
    default: return peek_error(kExpectedValue);
  }
}

Status TextDeserializer::deserialize_ignored_any() { return ignore_value(); }

Status TextDeserializer::end() {
  if (peek_ws() != -1) return peek_error("trailing characters");
  return nullptr;
}

}  // namespace vd::json
