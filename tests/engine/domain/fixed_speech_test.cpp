// Fixed speech: its JSON form (omitted keys, defaults, array form, sources) and shifting.

#include "domain/fixed_speech.hpp"
#include "support/json_expect.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

using vd::test::text_error;

using vd::domain::FixedSpeech;
using vd::domain::TimedTextPart;
using vd::domain::TranscriptSource;
using vd::domain::TurnReference;
namespace json = vd::json;

constexpr uint64_t kMax = UINT64_MAX;

FixedSpeech full_record() {
  FixedSpeech f;
  f.parts = {{0, 6, 500, 900, true}};
  f.anchors = {{2, 4, 600, 700, false}};
  f.bounds_verified = true;
  f.related_to = TurnReference{TranscriptSource::application("com.example.Talk"), "UNKNOWN_2", 400, 1200};
  return f;
}

TEST(FixedSpeechJson, WritesOnlyPresentKeysInDeclarationOrder) {
  EXPECT_EQ(json::to_compact(FixedSpeech::empty()), R"({"parts":[]})");
  EXPECT_EQ(json::to_compact(full_record()),
            R"({"parts":[{"start_byte":0,"end_byte":6,"start_ms":500,"end_ms":900,"bounds_verified":true}],)"
            R"("anchors":[{"start_byte":2,"end_byte":4,"start_ms":600,"end_ms":700}],"bounds_verified":true,)"
            R"("related_to":{"source":"application:com.example.Talk","speaker_id":"UNKNOWN_2","start_ms":400,)"
            R"("end_ms":1200}})");
  FixedSpeech retimed;
  retimed.parts = {{0, 3, 10, 20, true}};
  retimed.bounds_verified = true;
  EXPECT_EQ(json::to_compact(retimed),
            R"({"parts":[{"start_byte":0,"end_byte":3,"start_ms":10,"end_ms":20,"bounds_verified":true}],)"
            R"("bounds_verified":true})");
}

TEST(FixedSpeechJson, ValueFormSortsKeys) {
  TimedTextPart p{1, 2, 3, 4, true};
  EXPECT_EQ(json::to_value(p).to_compact(),
            R"({"bounds_verified":true,"end_byte":2,"end_ms":4,"start_byte":1,"start_ms":3})");
}

TEST(FixedSpeechJson, RoundTripsThroughTextAndValue) {
  const FixedSpeech f = full_record();
  auto back = json::from_text<FixedSpeech>(json::to_compact(f));
  ASSERT_TRUE(back.ok()) << back.error().message;
  EXPECT_EQ(*back, f);
  auto from_value = json::from_value<FixedSpeech>(json::to_value(f));
  ASSERT_TRUE(from_value.ok()) << from_value.error().message;
  EXPECT_EQ(*from_value, f);
}

TEST(FixedSpeechJson, ReadsDefaultsAndSkipsUnknownKeys) {
  auto e = json::from_text<FixedSpeech>(R"({"parts":[],"related_to":null,"extra":{"x":[1,2]}})");
  ASSERT_TRUE(e.ok()) << e.error().message;
  EXPECT_EQ(*e, FixedSpeech::empty());
  EXPECT_EQ(json::to_compact(*e), R"({"parts":[]})");

  auto part = json::from_text<TimedTextPart>(R"({"end_ms":4,"start_ms":3,"end_byte":2,"start_byte":1})");
  ASSERT_TRUE(part.ok());
  EXPECT_FALSE(part->bounds_verified);
  EXPECT_EQ(json::to_compact(*part), R"({"start_byte":1,"end_byte":2,"start_ms":3,"end_ms":4})");

  auto arr = json::from_text<FixedSpeech>("[[],[],true]");
  ASSERT_TRUE(arr.ok()) << arr.error().message;
  EXPECT_TRUE(arr->bounds_verified);
  EXPECT_TRUE(arr->parts.empty() && arr->anchors.empty() && !arr->related_to);
  auto only_parts = json::from_text<FixedSpeech>("[[]]");
  ASSERT_TRUE(only_parts.ok()) << only_parts.error().message;
  EXPECT_EQ(*only_parts, FixedSpeech::empty());
}

TEST(FixedSpeechJson, RejectsMalformedRecords) {
  struct Case {
    const char* input;
    const char* message;
  };
  const Case speech[] = {
      {"{}", "missing field `parts` at line 1 column 2"},
      {R"({"parts":null})", "invalid type: null, expected a sequence at line 1 column 13"},
      {R"({"parts":[],"anchors":null})", "invalid type: null, expected a sequence at line 1 column 26"},
      {R"({"parts":[],"bounds_verified":null})", "invalid type: null, expected a boolean at line 1 column 34"},
      {R"({"parts":[],"parts":[]})", "duplicate field `parts` at line 1 column 19"},
      {"[]", "invalid length 0, expected struct FixedSpeech with 4 elements at line 1 column 2"},
  };
  for (const auto& c : speech) EXPECT_EQ(text_error<FixedSpeech>(c.input), c.message) << c.input;

  const Case parts[] = {
      {R"({"start_byte":0,"end_byte":1,"start_ms":-1,"end_ms":2})",
       "invalid value: integer `-1`, expected u64 at line 1 column 42"},
      {R"({"start_byte":0,"end_byte":1,"start_ms":1.5,"end_ms":2})",
       "invalid type: floating point `1.5`, expected u64 at line 1 column 43"},
      {R"({"start_byte":0,"start_ms":1,"end_ms":2})", "missing field `end_byte` at line 1 column 40"},
  };
  for (const auto& c : parts) EXPECT_EQ(text_error<TimedTextPart>(c.input), c.message) << c.input;

  const Case turns[] = {
      {R"({"source":"microphone","start_ms":1,"end_ms":2})", "missing field `speaker_id` at line 1 column 47"},
      {R"({"source":"application:","speaker_id":"a","start_ms":1,"end_ms":2})",
       "source must be microphone, file, or application:<bundle ID> at line 1 column 24"},
      {R"({"source":"Microphone","speaker_id":"a","start_ms":1,"end_ms":2})",
       "source must be microphone, file, or application:<bundle ID> at line 1 column 22"},
  };
  for (const auto& c : turns) EXPECT_EQ(text_error<TurnReference>(c.input), c.message) << c.input;
}

TEST(FixedSpeechShift, MovesEveryTimeAndKeepsTheRest) {
  const FixedSpeech f = full_record();
  EXPECT_EQ(f.shifted(0), f);

  const FixedSpeech s = f.shifted(1000);
  EXPECT_EQ(s.parts, (std::vector<TimedTextPart>{{0, 6, 1500, 1900, true}}));
  EXPECT_EQ(s.anchors, (std::vector<TimedTextPart>{{2, 4, 1600, 1700, false}}));
  EXPECT_EQ(s.related_to->start_ms, 1400u);
  EXPECT_EQ(s.related_to->end_ms, 2200u);
  EXPECT_EQ(s.related_to->source, f.related_to->source);
  EXPECT_EQ(s.related_to->speaker_id, "UNKNOWN_2");
  EXPECT_TRUE(s.bounds_verified);
  EXPECT_EQ(f.parts[0].start_ms, 500u);  // the input is left alone
}

TEST(FixedSpeechShift, SaturatesInsteadOfWrapping) {
  FixedSpeech f = full_record();
  f.parts = {{3, 9, 0, kMax - 10, false}};
  f.anchors = {{1, 2, kMax - 5, kMax, false}};
  const FixedSpeech all = f.shifted(kMax);
  EXPECT_EQ(all.parts[0], (TimedTextPart{3, 9, kMax, kMax, false}));
  EXPECT_EQ(all.related_to->start_ms, kMax);

  const FixedSpeech ten = f.shifted(10);
  EXPECT_EQ(ten.parts[0].start_ms, 10u);
  EXPECT_EQ(ten.parts[0].end_ms, kMax);
  EXPECT_EQ(ten.anchors[0].start_ms, kMax);
  EXPECT_EQ(ten.anchors[0].end_ms, kMax);
}

}  // namespace
