#include <gtest/gtest.h>

#include <string>

#include "adapters/desktop_job/desktop_job.hpp"

namespace vd::adapters {
namespace {

// The smallest settings object the settings reader accepts (72 characters; the columns
// below count it).
const std::string kSettings = R"({"pipeline":"default","keywords":[],"microphone":null,"applications":[]})";

std::string with_settings(const std::string& input, const std::string& tail = "") {
  return R"({"input":)" + input + R"(,"settings":)" + kSettings + tail + "}";
}

StartRequest read_ok(const std::string& text) {
  auto r = read_start_request(text);
  EXPECT_TRUE(r.ok()) << text << "\n" << (r.ok() ? "" : r.error().message);
  return r.ok() ? *r : StartRequest{};
}

TEST(StartRequestRead, ReadsEveryInputKind) {
  struct Case {
    std::string input;
    Input expected;
  };
  const Case cases[] = {
      {R"({"kind":"retry","run_id":"r1"})", Input{Input::Retry{"r1"}}},
      // The tag may stand anywhere among the keys.
      {R"({"run_id":"r1","kind":"retry"})", Input{Input::Retry{"r1"}}},
      {R"({"start_ms":5,"end_ms":2,"kind":"recording"})", Input{Input::Recording{5, 2}}},
      {R"({"kind":"recording","start_ms":18446744073709551615,"end_ms":0})",
       Input{Input::Recording{18446744073709551615ull, 0}}},
      {R"({"kind":"file","path":"/a b.m4a","recorded_at":"2024-05-01T09:00:00+09:00"})",
       Input{Input::File{"/a b.m4a", "2024-05-01T09:00:00+09:00"}}},
      {R"({"kind":"relabel","run_id":"r1"})", Input{Input::Relabel{"r1", std::nullopt}}},
      {R"({"kind":"relabel","run_id":"r1","registered_voice":null})", Input{Input::Relabel{"r1", std::nullopt}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(read_ok(with_settings(c.input)).input, c.expected) << c.input;
  }
}

TEST(StartRequestRead, ReadsRegisteredVoiceSelections) {
  using Sel = RelabelSelection;
  const domain::ResolvedSpeakerCandidates selected{domain::ResolvedSpeakerCandidates::Selected{{"a", "b"}}};
  const domain::ResolvedSpeakerCandidates all{domain::ResolvedSpeakerCandidates::All{}};
  struct Case {
    std::string target;
    RegisteredVoiceTarget expected;
  };
  const Case cases[] = {
      {R"({"source":"microphone","speaker_id":"s1"})", {"microphone", Sel{Sel::Registration{"s1"}}}},
      // Unknown keys are skipped beside the source and inside the selection.
      {R"({"speaker_id":"s1","x":[1],"source":"microphone"})", {"microphone", Sel{Sel::Registration{"s1"}}}},
      {R"({"source":"app","candidates":{"mode":"selected","speakers":["a","b"]}})",
       {"app", Sel{Sel::Candidates{selected}}}},
      {R"({"source":"app","candidates":{"mode":"all"},"y":null})", {"app", Sel{Sel::Candidates{all}}}},
      // Both keys: the registration is tried first and wins.
      {R"({"source":"app","candidates":{"mode":"all"},"speaker_id":"s2"})", {"app", Sel{Sel::Registration{"s2"}}}},
      // A registration that fails falls back to candidates.
      {R"({"source":"app","speaker_id":7,"candidates":{"mode":"all"}})", {"app", Sel{Sel::Candidates{all}}}},
  };
  for (const Case& c : cases) {
    const auto request = read_ok(with_settings(R"({"kind":"relabel","run_id":"r","registered_voice":)" + c.target + "}"));
    const auto* relabel = std::get_if<Input::Relabel>(&request.input.value);
    ASSERT_NE(relabel, nullptr) << c.target;
    EXPECT_EQ(relabel->registered_voice, c.expected) << c.target;
  }
}

TEST(StartRequestRead, LanguageOverridesAbsentOrEmptyReadUnset) {
  const std::string input = R"({"kind":"retry","run_id":"r"})";
  EXPECT_EQ(read_ok(with_settings(input)).language_overrides, domain::LanguageOverrides{});
  EXPECT_EQ(read_ok(with_settings(input, R"(,"language_overrides":{})")).language_overrides,
            domain::LanguageOverrides{});
  const auto set = read_ok(
      R"( {"language_overrides":{"transcription_language":"auto","generation_language":"en","z":1},"q":{"a":[]},)"
      R"("settings":)" + kSettings + R"(,"input":{"kind":"retry","run_id":"r","extra":true}} )" "\n");
  EXPECT_EQ(set.language_overrides.transcription_language, domain::RecognitionLanguage::Auto);
  EXPECT_EQ(set.language_overrides.generation_language, domain::Language::En);
  EXPECT_EQ(set.input, Input{Input::Retry{"r"}});
}

TEST(StartRequestRead, ErrorsCarryMessageAndPosition) {
  struct Case {
    std::string text;
    std::string message;
  };
  const std::string relabel = R"({"kind":"relabel","run_id":"r","registered_voice":)";
  const Case cases[] = {
      // missing keys
      {with_settings(R"({"run_id":"r"})"), "missing field `kind` at line 1 column 23"},
      {with_settings(R"({"kind":"retry"})"), "missing field `run_id` at line 1 column 25"},
      {with_settings(R"({"kind":"recording","start_ms":1})"), "missing field `end_ms` at line 1 column 42"},
      {with_settings(R"({"kind":"file","path":"/a.m4a"})"), "missing field `recorded_at` at line 1 column 40"},
      {R"({"input":{"kind":"retry","run_id":"r"}})", "missing field `settings` at line 1 column 39"},
      {R"({"settings":)" + kSettings + "}", "missing field `input` at line 1 column 85"},
      {with_settings(relabel + R"({"speaker_id":"s1"}})"), "missing field `source` at line 1 column 79"},
      // the tag
      {with_settings(R"({"kind":"Recording","start_ms":1,"end_ms":2})"),
       "unknown variant `Recording`, expected one of `relabel`, `retry`, `recording`, `file` at line 1 column 28"},
      {with_settings(R"({"kind":7,"run_id":"r"})"),
       "invalid type: integer `7`, expected variant identifier at line 1 column 18"},
      // duplicates
      {with_settings(R"({"kind":"retry","kind":"retry","run_id":"r"})"), "duplicate field `kind` at line 1 column 31"},
      {with_settings(R"({"kind":"retry","run_id":"r"})", R"(,"input":{})"),
       "duplicate field `input` at line 1 column 130"},
      {with_settings(relabel + R"({"source":"a","source":"b","speaker_id":"s"}})"),
       "duplicate field `source` at line 1 column 104"},
      // types
      {with_settings(R"({"kind":"recording","start_ms":-1,"end_ms":2})"),
       "invalid value: integer `-1`, expected u64 at line 1 column 54"},
      {with_settings(R"({"kind":"recording","start_ms":1.5,"end_ms":2})"),
       "invalid type: floating point `1.5`, expected u64 at line 1 column 55"},
      {with_settings(R"({"kind":"retry","run_id":7})"), "invalid type: integer `7`, expected a string at line 1 column 36"},
      {with_settings(relabel + R"("x"})"),
       "invalid type: string \"x\", expected struct RegisteredVoiceTarget at line 1 column 63"},
      {with_settings(R"({"kind":"retry","run_id":"r"})", R"(,"language_overrides":null)"),
       "invalid type: null, expected struct LanguageOverrides at line 1 column 148"},
      {R"("x")", "invalid type: string \"x\", expected struct StartRequest at line 1 column 3"},
      // no selection fits
      {with_settings(relabel + R"({"source":"mic"}})"),
       "data did not match any variant of untagged enum RelabelSelection at line 1 column 76"},
      {with_settings(relabel + R"({"source":"mic","speaker_id":7}})"),
       "data did not match any variant of untagged enum RelabelSelection at line 1 column 91"},
      {with_settings(relabel + R"({"source":"mic","candidates":{"mode":"selected"}}})"),
       "data did not match any variant of untagged enum RelabelSelection at line 1 column 109"},
      {with_settings(relabel + R"({"source":"m","speaker_id":"a","speaker_id":"b"}})"),
       "data did not match any variant of untagged enum RelabelSelection at line 1 column 108"},
      // anything after the object
      {with_settings(R"({"kind":"retry","run_id":"r"})") + " x", "trailing characters at line 1 column 125"},
  };
  for (const Case& c : cases) {
    auto r = read_start_request(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error().message, c.message) << c.text;
  }
}

TEST(StartRequestWrite, WritesInTheDesktopsOrderAndReadsBack) {
  StartRequest request;
  request.input = Input{Input::Relabel{
      "run-1", RegisteredVoiceTarget{"microphone", RelabelSelection{RelabelSelection::Registration{"s1"}}}}};
  auto settings = json::from_text<domain::PresetSettings>(kSettings);
  ASSERT_TRUE(settings.ok());
  request.settings = *settings;
  EXPECT_EQ(json::to_compact(request),
            R"({"input":{"kind":"relabel","run_id":"run-1","registered_voice":{"source":"microphone","speaker_id":"s1"}},)"
            R"("settings":)" + kSettings + "}");
  EXPECT_EQ(read_ok(json::to_compact(request)), request);

  request.language_overrides.generation_language = domain::Language::Ja;
  request.input = Input{Input::Relabel{
      "run-2", RegisteredVoiceTarget{"app", RelabelSelection{RelabelSelection::Candidates{
                                                domain::ResolvedSpeakerCandidates{domain::ResolvedSpeakerCandidates::All{}}}}}}};
  EXPECT_EQ(json::to_compact(request),
            R"({"language_overrides":{"generation_language":"ja"},)"
            R"("input":{"kind":"relabel","run_id":"run-2","registered_voice":{"source":"app","candidates":{"mode":"all"}}},)"
            R"("settings":)" + kSettings + "}");
  EXPECT_EQ(read_ok(json::to_compact(request)), request);

  request.input = Input{Input::Relabel{"run-3", std::nullopt}};
  EXPECT_NE(json::to_compact(request).find(R"("input":{"kind":"relabel","run_id":"run-3"})"), std::string::npos);
  request.input = Input{Input::Recording{1, 2}};
  EXPECT_EQ(read_ok(json::to_compact(request)), request);
  request.input = Input{Input::File{"/x.m4a", "2024-01-01T00:00:00Z"}};
  EXPECT_EQ(read_ok(json::to_pretty(request)), request);
}

}  // namespace
}  // namespace vd::adapters
