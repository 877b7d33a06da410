// The keyword rule: trimming, the empty case and the fixed search order of forbidden characters.

#include <gtest/gtest.h>

#include <string>

#include "domain/transcription.hpp"

namespace {
using vd::domain::TranscriptionKeyword;

struct KeywordCase {
  std::string input;
  std::string expected;  // the keyword, or "error: " + the error's text
};

std::string parse(const std::string& text) {
  auto r = TranscriptionKeyword::parse(text);
  return r.ok() ? r->text() : "error: " + r.error().text();
}

TEST(TranscriptionKeyword, Rule) {
  const std::string empty = "error: transcription keyword must not be empty";
  const std::string forbidden = "error: transcription keyword must not contain forbidden character ";
  const KeywordCase cases[] = {
      {"  Kanban  ", "Kanban"},
      {"speaker id", "speaker id"},
      {"a\tb", "a\tb"},
      {"\xC2\xA0x\xE3\x80\x80", "x"},    // no-break space and ideographic space trimmed
      {"x\x01y", "x\x01y"},              // other control characters stay
      {"ABC\n", "ABC"},                  // a trailing line feed is trimmed away
      {"", empty},
      {"   ", empty},
      {"\xE3\x80\x80\xE3\x80\x80", empty},
      {"a<b", forbidden + "'<'"},
      {"x>y<z", forbidden + "'<'"},      // "<" is looked for before ">"
      {"x>y", forbidden + "'>'"},
      {"a\nb", forbidden + "'\\n'"},
      {"a\nb\rc", forbidden + "'\\r'"},  // carriage return before line feed, whatever the position
  };
  for (const auto& c : cases) EXPECT_EQ(parse(c.input), c.expected) << c.input;
}

}  // namespace
