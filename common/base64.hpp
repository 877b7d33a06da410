#pragma once
// Base64: the standard alphabet with padding, and the URL-safe alphabet without padding.
// Decoding is strict: exactly one encoding of any byte string is accepted.

#include <cstddef>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace vd {

struct Base64Error {
  std::size_t position = 0;  // offset of the offending character, or the input length
  std::string text{};
};

std::string base64_encode(std::string_view bytes);
// Standard alphabet; padding to a multiple of 4 required; no whitespace; unused bits zero.
Result<std::string, Base64Error> base64_decode(std::string_view text);

std::string base64url_encode(std::string_view bytes);  // '-' and '_', no padding
// URL-safe alphabet; '=' rejected; a length of 4n+1 rejected; unused bits zero.
Result<std::string, Base64Error> base64url_decode(std::string_view text);

}  // namespace vd
