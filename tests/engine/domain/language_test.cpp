// Language texts and per-job overrides.

#include <gtest/gtest.h>

#include <string>

#include "common/json.hpp"
#include "domain/language.hpp"
#include "support/json_expect.hpp"

namespace {
namespace json = vd::json;
using namespace vd::domain;

TEST(Language, TextParsersAreExact) {
  EXPECT_EQ(*language_from_text("ja"), Language::Ja);
  EXPECT_EQ(*recognition_language_from_text("auto"), RecognitionLanguage::Auto);
  for (const char* bad : {"JA", " ja", "english", "auto", ""})
    EXPECT_EQ(language_from_text(bad).error().message, "Expected ja or en") << bad;
  for (const char* bad : {"JA", " ja", "english", "Auto"})
    EXPECT_EQ(recognition_language_from_text(bad).error().message, "Expected ja, en, or auto") << bad;
}

using vd::test::ReadWriteCase;

TEST(LanguageOverrides, ReadAndWrite) {
  const ReadWriteCase cases[] = {
      {R"({"transcription_language":"auto"})", R"({"transcription_language":"auto"})"},
      {R"({"transcription_language":null,"generation_language":"en"})", R"({"generation_language":"en"})"},
      {"{}", "{}"},
      {"[]", "{}"},
      {R"(["ja","en"])", R"({"transcription_language":"ja","generation_language":"en"})"},
      {R"({"other":[1,2],"generation_language":{"ja":null}})", R"({"generation_language":"ja"})"},
      {R"({"generation_language":"auto"})",
       "unknown variant `auto`, expected `ja` or `en` at line 1 column 29"},
      {R"({"transcription_language":"JA"})",
       "unknown variant `JA`, expected one of `ja`, `en`, `auto` at line 1 column 30"},
      {R"({"generation_language":"ja","generation_language":"en"})",
       "duplicate field `generation_language` at line 1 column 49"},
      {R"(["ja","en",null])", "trailing characters at line 1 column 12"},
      {"\"ja\"", "invalid type: string \"ja\", expected struct LanguageOverrides at line 1 column 4"},
  };
  for (const auto& c : cases) {
    auto r = json::from_text<LanguageOverrides>(c.input);
    EXPECT_EQ(r.ok() ? json::to_compact(*r) : r.error().message, c.expected) << c.input;
  }
}

TEST(Language, ValueTreeForms) {
  auto ja = json::from_value<Language>(*json::parse(R"({"ja":null})"));
  ASSERT_TRUE(ja.ok());
  EXPECT_EQ(*ja, Language::Ja);
  EXPECT_EQ(json::from_value<RecognitionLanguage>(json::Value(uint64_t{1})).error().message,
            "invalid type: integer `1`, expected string or map");
  EXPECT_EQ(json::to_compact(RecognitionLanguage::Auto), "\"auto\"");
}

}  // namespace
