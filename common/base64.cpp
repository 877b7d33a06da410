#include "common/base64.hpp"

#include <array>
#include <cstdint>

namespace vd {

namespace {

constexpr char kStandard[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrl[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

constexpr std::array<std::int8_t, 256> reverse_table(const char* alphabet) {
  std::array<std::int8_t, 256> t{};
  for (auto& v : t) v = -1;
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
  return t;
}

constexpr auto kStandardRev = reverse_table(kStandard);
constexpr auto kUrlRev = reverse_table(kUrl);

std::string encode(std::string_view bytes, const char* alphabet, bool pad) {
  const std::size_t whole = bytes.size() / 3;
  const std::size_t rest = bytes.size() - whole * 3;
  std::string out(whole * 4 + (rest == 0 ? 0 : pad ? 4 : rest + 1), '\0');
  auto byte = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[k])); };
  char* o = out.data();
  std::size_t i = 0;
  for (std::size_t n = 0; n < whole; ++n, i += 3, o += 4) {
    const std::uint32_t v = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
    o[0] = alphabet[v >> 18];
    o[1] = alphabet[(v >> 12) & 63];
    o[2] = alphabet[(v >> 6) & 63];
    o[3] = alphabet[v & 63];
  }
  if (rest == 1) {
    const std::uint32_t v = byte(i) << 16;
    o[0] = alphabet[v >> 18];
    o[1] = alphabet[(v >> 12) & 63];
    if (pad) o[2] = o[3] = '=';
  } else if (rest == 2) {
    const std::uint32_t v = byte(i) << 16 | byte(i + 1) << 8;
    o[0] = alphabet[v >> 18];
    o[1] = alphabet[(v >> 12) & 63];
    o[2] = alphabet[(v >> 6) & 63];
    if (pad) o[3] = '=';
  }
  return out;
}

Base64Error error_at(std::size_t position, const char* what) {
  return Base64Error{position, std::string(what) + " at offset " + std::to_string(position)};
}

// Decodes `text` whose length has no padding (data characters only).
Result<std::string, Base64Error> decode_data(std::string_view text, const std::array<std::int8_t, 256>& rev) {
  if (text.size() % 4 == 1) return fail(error_at(text.size(), "invalid base64 length"));
  std::string out;
  out.reserve(text.size() / 4 * 3 + 2);
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    int v = rev[static_cast<unsigned char>(text[i])];
    if (v < 0) return fail(error_at(i, "invalid base64 character"));
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xff);
    }
  }
  // Leftover bits of the last character must be zero, or two encodings would decode alike.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) {
    return fail(error_at(text.size() - 1, "non-zero trailing bits in base64"));
  }
  return out;
}

}  // namespace

std::string base64_encode(std::string_view bytes) { return encode(bytes, kStandard, true); }
std::string base64url_encode(std::string_view bytes) { return encode(bytes, kUrl, false); }

Result<std::string, Base64Error> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return fail(error_at(text.size(), "invalid base64 length"));
  std::size_t data_len = text.size();
  if (data_len > 0 && text[data_len - 1] == '=') {
    --data_len;
    if (text[data_len - 1] == '=') --data_len;
  }
  // '=' anywhere before the final padding is caught as an invalid character below.
  return decode_data(text.substr(0, data_len), kStandardRev);
}

Result<std::string, Base64Error> base64url_decode(std::string_view text) {
  return decode_data(text, kUrlRev);
}

}  // namespace vd
