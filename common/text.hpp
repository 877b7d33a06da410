#pragma once
// Text helpers: UTF-8 validation, decoding and scalar counts, White_Space trimming, control checks,
// ASCII case folding, splitting at a separator and lower-case hex checks.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vd {

struct DecodedCodePoint {
  char32_t code_point = 0;
  std::size_t length = 0;  // bytes consumed, 1..4
};

// Decodes the code point at the start of `text`. Empty when `text` is empty or starts with a
// malformed sequence (stray continuation byte, truncation, overlong form, surrogate, > U+10FFFF).
std::optional<DecodedCodePoint> decode_code_point(std::string_view text);

bool is_valid_utf8(std::string_view text);

// Appends the UTF-8 form of the scalar value `c`.
void append_utf8(std::string& out, char32_t c);

// `text` with every malformed sequence replaced by U+FFFD, one replacement for each maximal
// ill-formed subpart (the common "substitution of maximal subparts" practice); valid text is
// returned unchanged.
std::string to_valid_utf8(std::string_view text);

// `text` with every byte that does not start a well-formed sequence replaced by U+FFFD, one
// replacement per byte; valid text is returned unchanged.
std::string replace_invalid_bytes(std::string_view text);

// The lines of `text` split at "\n", each without a trailing "\r", leaving out the lines that
// hold only white space: the records of a JSON Lines file.
std::vector<std::string_view> content_lines(std::string_view text);

// Number of Unicode scalar values; empty when `text` is not valid UTF-8.
std::optional<std::size_t> count_scalar_values(std::string_view text);

// True for the Unicode White_Space characters: U+0009..U+000D, U+0020, U+0085, U+00A0,
// U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
bool is_white_space(char32_t c);

// `text` without leading and trailing White_Space characters. Malformed bytes count as
// non-space, so trimming stops at them.
std::string_view trim_white_space(std::string_view text);

// True when `text` holds a code point in U+0000..U+001F or U+007F..U+009F. Malformed bytes
// are not code points and are skipped; validate separately where that matters.
bool contains_control_character(std::string_view text);

// `text` with the ASCII capitals A-Z lowered; every other byte as it is.
std::string ascii_lower(std::string_view text);

// The parts of `text` between the `separator` bytes, empty ones kept: "a..b" gives "a", "", "b"
// and "" gives one empty part.
std::vector<std::string_view> split_at(std::string_view text, char separator);

// True when `text` is exactly `length` bytes of 0-9 and a-f.
bool is_lower_hex(std::string_view text, std::size_t length);

}  // namespace vd
