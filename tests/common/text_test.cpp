#include "common/text.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vd {
namespace {

// Independent encoder for building inputs.
std::string utf8(char32_t cp) {
  std::string s;
  if (cp < 0x80) {
    s += static_cast<char>(cp);
  } else if (cp < 0x800) {
    s += static_cast<char>(0xC0 | (cp >> 6));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    s += static_cast<char>(0xE0 | (cp >> 12));
    s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    s += static_cast<char>(0xF0 | (cp >> 18));
    s += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return s;
}

// Every scalar value of the Basic Multilingual Plane (where all special cases live), then a
// stride through the supplementary planes including the last code point.
template <class F>
void for_each_tested_scalar(F&& f) {
  for (char32_t cp = 0; cp <= 0xFFFF; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    f(cp);
  }
  for (char32_t cp = 0x10000; cp < 0x10FFFF; cp += 0x3F) f(cp);
  f(0x10FFFF);
}

TEST(Utf8, DecodesWellFormedSequences) {
  struct Case {
    std::string bytes;
    char32_t cp;
    std::size_t length;
  };
  const Case cases[] = {
      {"A", 0x41, 1},
      {std::string("\0", 1), 0, 1},
      {"\xC2\x80", 0x80, 2},
      {"\xC3\xA9x", 0xE9, 2},
      {"\xDF\xBF", 0x7FF, 2},
      {"\xE0\xA0\x80", 0x800, 3},
      {"\xE2\x82\xAC", 0x20AC, 3},
      {"\xEF\xBF\xBF", 0xFFFF, 3},
      {"\xF0\x90\x80\x80", 0x10000, 4},
      {"\xF0\x9F\x98\x80", 0x1F600, 4},
      {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4},
  };
  for (const auto& c : cases) {
    auto d = decode_code_point(c.bytes);
    ASSERT_TRUE(d.has_value()) << c.bytes;
    EXPECT_EQ(d->code_point, c.cp);
    EXPECT_EQ(d->length, c.length);
  }
}

TEST(Utf8, RejectsMalformedSequences) {
  const char* bad[] = {
      "\x80",              // continuation without lead
      "\xBF",
      "\xC0\xAF",          // overlong
      "\xC1\xBF",
      "\xE0\x80\xAF",
      "\xE0\x9F\xBF",
      "\xF0\x8F\xBF\xBF",
      "\xED\xA0\x80",      // surrogates
      "\xED\xBF\xBF",
      "\xF4\x90\x80\x80",  // above U+10FFFF
      "\xF5\x80\x80\x80",
      "\xFF",
      "\xC3",              // truncated
      "\xE2\x82",
      "\xF0\x9F\x98",
      "\xC3\x28",          // bad continuation
      "\xE2\x28\xA1",
      "\xF0\x9F\x28\x80",
  };
  for (const char* b : bad) {
    EXPECT_FALSE(decode_code_point(b).has_value()) << testing::PrintToString(b);
    EXPECT_FALSE(is_valid_utf8(std::string("ok") + b)) << testing::PrintToString(b);
    EXPECT_FALSE(count_scalar_values(std::string(b) + "ok").has_value());
  }
  EXPECT_FALSE(decode_code_point("").has_value());
}

TEST(Utf8, EveryScalarValueRoundTrips) {
  for_each_tested_scalar([](char32_t cp) {
    const std::string s = utf8(cp);
    auto d = decode_code_point(s);
    ASSERT_TRUE(d.has_value()) << std::hex << static_cast<std::uint32_t>(cp);
    ASSERT_EQ(d->code_point, cp);
    ASSERT_EQ(d->length, s.size());
  });
}

TEST(Utf8, CountsScalarValues) {
  struct Case {
    std::string text;
    std::size_t count;
  };
  const Case cases[] = {
      {"", 0},
      {"abc", 3},
      {"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", 3},  // 日本語
      {"a\xF0\x9F\x98\x80" "b", 3},
      {"e\xCC\x81", 2},  // e + combining acute: two scalar values
      {std::string("a\0b", 3), 3},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(count_scalar_values(c.text), c.count) << c.text;
    EXPECT_TRUE(is_valid_utf8(c.text));
  }
}

TEST(Utf8, RepairReplacesEachMaximalIllFormedSubpart) {
  const std::string r = "\xEF\xBF\xBD";  // U+FFFD
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"", ""},
      {"plain \xE6\x97\xA5\xF0\x9F\x98\x80", "plain \xE6\x97\xA5\xF0\x9F\x98\x80"},
      {"--bo\xFFgus", "--bo" + r + "gus"},
      {"\xE2\x82", r},                 // truncated: one replacement
      {"\xF0\x9F\x98" "A", r + "A"},
      {"\xE2\x28\xA1", r + "(" + r},
      {"\xC0\xAF", r + r},             // C0 never starts a sequence
      {"\xE0\x80\xAF", r + r + r},      // overlong: second byte out of range
      {"\xED\xA0\x80", r + r + r},      // surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},
      {"\x80\xBF", r + r},
  };
  for (const auto& c : cases) EXPECT_EQ(to_valid_utf8(c.in), c.out) << testing::PrintToString(c.in);

  // Every pair of bytes after a lead: the result is valid, and valid input is kept as it is.
  for (int a = 0; a < 256; ++a) {
    for (int b = 0; b < 256; ++b) {
      const std::string in{'\xE1', static_cast<char>(a), static_cast<char>(b)};
      const std::string out = to_valid_utf8(in);
      ASSERT_TRUE(is_valid_utf8(out)) << a << " " << b;
      if (is_valid_utf8(in)) {
        ASSERT_EQ(out, in);
      }
    }
  }
}

// Unlike to_valid_utf8, each byte of a truncated sequence gets its own replacement.
TEST(Utf8, ReplaceInvalidBytesReplacesEachBadByte) {
  const std::string r = "\xEF\xBF\xBD";  // U+FFFD
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"", ""},
      {"plain \xE6\x97\xA5\xF0\x9F\x98\x80", "plain \xE6\x97\xA5\xF0\x9F\x98\x80"},
      {"a\xFF" "b", "a" + r + "b"},
      {"\xE2\x82", r + r},
      {"\xF0\x9F\x98" "A", r + r + r + "A"},
  };
  for (const auto& c : cases) EXPECT_EQ(replace_invalid_bytes(c.in), c.out) << testing::PrintToString(c.in);
}

bool in_white_space_list(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

TEST(Trim, RemovesExactlyTheWhiteSpaceSetFromBothEnds) {
  for_each_tested_scalar([](char32_t cp) {
    const std::string c = utf8(cp);
    const std::string text = c + c + "x" + c + "y" + c;
    const std::string_view trimmed = trim_white_space(text);
    if (in_white_space_list(cp)) {
      ASSERT_EQ(trimmed, "x" + c + "y") << std::hex << static_cast<std::uint32_t>(cp);
    } else {
      ASSERT_EQ(trimmed, text) << std::hex << static_cast<std::uint32_t>(cp);
    }
    ASSERT_EQ(is_white_space(cp), in_white_space_list(cp)) << std::hex << static_cast<std::uint32_t>(cp);
  });
}

TEST(Trim, EdgeCases) {
  struct Case {
    std::string text;
    std::string trimmed;
  };
  const Case cases[] = {
      {"", ""},
      {" \t\n\r\v\f", ""},
      {"\xE3\x80\x80\xC2\xA0 a b \xE2\x80\xA8", "a b"},
      {"\xE2\x80\x8B" "a\xE2\x80\x8B", "\xE2\x80\x8B" "a\xE2\x80\x8B"},  // zero-width space stays
      {"\xEF\xBB\xBF" "a", "\xEF\xBB\xBF" "a"},                          // byte order mark stays
      {" \xFF ", "\xFF"},                                                // malformed bytes stop trimming
      {"\x80\x80\x80\xC2\xA0", "\x80\x80\x80"},
      {"a\xE3\x80", "a\xE3\x80"},                                        // truncated U+3000
      {"\x80\xE3\x80\x80", "\x80"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trim_white_space(c.text), c.trimmed) << testing::PrintToString(c.text);
  }
  const std::string s = "  keep  ";
  const std::string_view v = trim_white_space(s);
  EXPECT_EQ(v.data(), s.data() + 2) << "must be a view into the input";
}

TEST(ControlCharacters, DetectsC0DeleteAndC1Only) {
  for_each_tested_scalar([](char32_t cp) {
    const bool control = cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F);
    ASSERT_EQ(contains_control_character("ab" + utf8(cp) + "cd"), control) << std::hex << static_cast<std::uint32_t>(cp);
  });
  EXPECT_FALSE(contains_control_character(""));
  EXPECT_FALSE(contains_control_character("plain text \xE6\x97\xA5"));
  EXPECT_FALSE(contains_control_character("\x85\x9F"));  // lone bytes, not U+0085/U+009F
  EXPECT_TRUE(contains_control_character("\xFF\x1B[0m"));
}

TEST(Split, KeepsEmptyPartsAtEveryPosition) {
  const struct {
    std::string_view text;
    std::vector<std::string_view> parts;
  } cases[] = {
      {"", {""}},
      {"1", {"1"}},
      {"1.2.3", {"1", "2", "3"}},
      {".", {"", ""}},
      {"1..3.", {"1", "", "3", ""}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_at(c.text, '.'), c.parts) << c.text;
}

TEST(LowerHex, ExactLengthOfLowerCaseDigitsOnly) {
  EXPECT_TRUE(is_lower_hex("0123456789abcdef", 16));
  EXPECT_TRUE(is_lower_hex("", 0));
  EXPECT_FALSE(is_lower_hex("0123456789abcdef", 15));
  EXPECT_FALSE(is_lower_hex("0123456789abcdeF", 16));
  EXPECT_FALSE(is_lower_hex("0123456789abcdeg", 16));
  EXPECT_FALSE(is_lower_hex(std::string_view("00\0", 3), 3));
}

}  // namespace
}  // namespace vd
