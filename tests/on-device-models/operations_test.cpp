// The speech and summary operations over fake recognizers and language models: segments from
// delivered results, progress files, and every capability state.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "common/files.hpp"
#include "helper.hpp"
#include "support/fake_language_model.hpp"
#include "support/fake_speech_recognizer.hpp"
#include "support/temp_dir.hpp"

namespace vd::ondevice {
namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

RecognizedPiece piece(std::string text, double s, double d) { return {std::move(text), s, d}; }

TEST(SpeechSegments, PhraseModeTrimsAndRoundsAndFineModeKeepsPiecesAsRecognized) {
  std::vector<Segment> phrases;
  ASSERT_TRUE(append_segments({1.5, 2.25, " hello ", {}}, false, phrases).ok());
  ASSERT_TRUE(append_segments({4.0, 1.0, " \n\t", {}}, false, phrases).ok());  // only white space: nothing
  ASSERT_TRUE(append_segments({0.0005, 0.001, "x", {}}, false, phrases).ok());  // halves round away from zero
  EXPECT_EQ(phrases, (std::vector<Segment>{{1500, 3750, "hello"}, {1, 2, "x"}}));

  std::vector<Segment> fine;
  ASSERT_TRUE(append_segments({1.0, 1.0, "a b", {piece("a", 1.0, 0.4), piece(" ", 1.4, 0.1), piece("", 1.5, 0),
                                                  piece("b", 1.5, 0.5)}},
                              true, fine)
                  .ok());
  EXPECT_EQ(fine, (std::vector<Segment>{{1000, 1400, "a"}, {1400, 1500, " "}, {1500, 2000, "b"}}));
}

TEST(SpeechSegments, BadTimesFailTheWholeRequest) {
  struct Case {
    const char* name;
    RecognizedResult result;
    bool fine;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"negative duration", {1.0, -0.5, "a", {}}, false, kInvalidTimestamps},
      {"negative start", {-0.1, 0.5, "a", {}}, false, kInvalidTimestamps},
      {"not finite", {kNaN, 0.5, "a", {}}, false, kInvalidTimestamps},
      {"piece without range", {0, 2, "a b", {piece("a", 0, 1), {"b", std::nullopt, std::nullopt}}}, true,
       kFineTimestampsUnavailable},
      {"piece with bad range", {0, 2, "a", {piece("a", 1, -1)}}, true, kInvalidTimestamps},
  };
  for (const Case& c : cases) {
    std::vector<Segment> out;
    auto r = append_segments(c.result, c.fine, out);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().message, c.message) << c.name;
    EXPECT_EQ(r.error().code, "model_unavailable") << c.name;
  }
}

TEST(SpeechProgress, WritesOnlyMeaningfulFractionsClampedToOne) {
  vd::test::TempDir dir;
  Request request{"prepare_speech", "en"};
  request.progress_path = (dir / "progress.json").string();
  const auto read = [&] { return read_file(*request.progress_path); };
  write_progress(request, 0.5, 0);
  write_progress(request, kNaN, 10);
  EXPECT_FALSE(read().ok());
  write_progress(request, 0.25, 4);
  EXPECT_EQ(read().value_or(""), R"({"fraction":0.25})");
  write_progress(request, 1.2, 4);
  EXPECT_EQ(read().value_or(""), R"({"fraction":1.0})");
  write_progress(request, -3, 4);
  EXPECT_EQ(read().value_or(""), R"({"fraction":0.0})");
}

TEST(Availability, SpeechStatesFollowTheRecognizer) {
  struct Case {
    const char* name;
    bool available;
    std::string language;
    AssetStatus status;
    Capability expected;
  };
  const std::vector<Case> cases = {
      {"no recognizer", false, "en", AssetStatus::Installed, {"unsupported", "device"}},
      {"auto", true, "auto", AssetStatus::Installed, {"unsupported", "language"}},
      {"no locale", true, "fr", AssetStatus::Installed, {"unsupported", "language"}},
      {"assets unsupported", true, "en", AssetStatus::Unsupported, {"unsupported", "language"}},
      {"not installed", true, "ja", AssetStatus::Supported, {"download_required", std::nullopt}},
      {"downloading", true, "en", AssetStatus::Downloading, {"preparing", std::nullopt}},
      {"installed", true, "en", AssetStatus::Installed, {"ready", std::nullopt}},
      {"other", true, "en", AssetStatus::Other, {"unavailable", std::nullopt}},
  };
  for (const Case& c : cases) {
    test::FakeSpeechRecognizer speech;
    speech.is_available = c.available;
    speech.status = c.status;
    EXPECT_EQ(speech_capability(Request{"status", c.language}, speech), c.expected) << c.name;
  }
}

TEST(Availability, SummaryStatesFollowTheModelAndGenerationLanguage) {
  using R = ModelAvailability::Reason;
  struct Case {
    const char* name;
    ModelAvailability state;
    std::optional<std::string> generation_language;
    Capability expected;
  };
  const std::vector<Case> cases = {
      {"ready for language", {true, R::None}, std::nullopt, {"unsupported", "language"}},
      {"generation language wins", {true, R::None}, "en", {"ready", std::nullopt}},
      {"device", {false, R::DeviceNotEligible}, "en", {"unsupported", "device"}},
      {"turned off", {false, R::IntelligenceNotEnabled}, "en", {"action_required", "enable_intelligence"}},
      {"not ready", {false, R::ModelNotReady}, "en", {"preparing", "system"}},
      {"other", {false, R::Other}, "en", {"unavailable", std::nullopt}},
  };
  for (const Case& c : cases) {
    test::FakeLanguageModel model;
    model.state = c.state;
    Request request{"status", "ja"};
    request.generation_language = c.generation_language;
    EXPECT_EQ(summary_capability(request, model), c.expected) << c.name;
  }
  test::FakeSpeechRecognizer speech;
  EXPECT_EQ(json::to_compact(availability(Request{"status", "ja"}, speech, NoLanguageModel{})),
            R"({"speech":{"state":"ready"},"summary":{"state":"unsupported","reason":"device"}})");
}

TEST(Summary, PromptLanguageIsJapaneseOnlyForExactlyJa) {
  test::FakeLanguageModel model;
  model.locales = {"en-US", "ja-JP", "ja"};
  test::FakeSpeechRecognizer speech;
  Request request{"summarize", "ja-JP"};
  request.text = "";
  auto out = execute(request, speech, model);
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(*out, R"({"title":" T ","summary":"S"})");
  EXPECT_EQ(model.asked.prompt, "Create a short title and a concise summary (up to 3 sentences) in English. Transcript:\n");
  request.language = "ja";
  request.text = "会議";
  ASSERT_TRUE(execute(request, speech, model).ok());
  EXPECT_NE(model.asked.instructions.find("in Japanese."), std::string::npos);
  EXPECT_EQ(model.asked.prompt.substr(model.asked.prompt.size() - 7), "\n会議");

  request.language = "fr";
  auto refused = execute(request, speech, model);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message, kGenerationLanguageUnsupported);
}

TEST(Transcribe, JoinsSegmentsAndDiscardsAllOnALateFailure) {
  test::FakeSpeechRecognizer speech;
  test::FakeLanguageModel model;
  Request request{"transcribe", "en"};
  request.audio_path = "a.wav";
  speech.results = {{0.0, 1.0, "one", {}}, {1.0, 1.0, " ", {}}, {2.0, 0.5, "two", {}}};
  auto out = execute(request, speech, model);
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(*out, R"({"text":"one two","segments":[{"start_ms":0,"end_ms":1000,"text":"one"},)"
                  R"({"start_ms":2000,"end_ms":2500,"text":"two"}]})");

  speech.results.push_back({3.0, -1.0, "bad", {}});
  auto failed = execute(request, speech, model);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message, kInvalidTimestamps);
}

TEST(Transcribe, AssetsArePreparedBeforeTheMissingAudioPathFails) {
  vd::test::TempDir dir;
  test::FakeSpeechRecognizer speech;
  test::FakeLanguageModel model;
  speech.progress_reports = {{0.5, 2}};
  Request request{"transcribe", "en"};
  request.progress_path = (dir / "p.json").string();
  auto out = execute(request, speech, model);
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().message, kAudioPathMissing);
  EXPECT_EQ(speech.prepared, 1);
  EXPECT_EQ(read_file(dir / "p.json").value_or(""), R"({"fraction":0.5})");
}

}  // namespace
}  // namespace vd::ondevice
