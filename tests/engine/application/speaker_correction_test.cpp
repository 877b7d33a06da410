// Rules of correcting a saved conversation's speakers: which labels name no one, where an
// isolated voice sample lies, and which unidentified utterances carry the corrected voice.

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "application/usecase/speaker_correction.hpp"
#include "support/fake_embedder.hpp"

namespace vd::usecase::correct_conversation_speaker {
namespace {

using domain::SourcedTranscriptSegment;
using domain::TranscriptSource;

SourcedTranscriptSegment utt(std::uint64_t start, std::uint64_t end, std::string speaker = "UNKNOWN_1",
                             TranscriptSource source = TranscriptSource::microphone()) {
  SourcedTranscriptSegment s;
  s.source = std::move(source);
  s.speaker_id = std::move(speaker);
  s.start_ms = start;
  s.end_ms = end;
  return s;
}

ports::TranscriptionAudioFile file(std::optional<std::uint64_t> start, std::optional<std::uint64_t> duration,
                                   std::string source = "microphone") {
  return {std::move(source), 1, "capture-000001.wav", start, duration};
}

TEST(SpeakerCorrectionRules, UnidentifiedLabels) {
  for (const char* id : {"UNKNOWN", "UNKNOWN_12", "UNKNOWN_+12", "UNKNOWN_18446744073709551615"}) {
    EXPECT_TRUE(is_unknown(id)) << id;
  }
  for (const char* id : {"UNKNOWN_0", "UNKNOWN_18446744073709551616", "unknown", "UNKNOWN_", "UNKNOWN_-1",
                         "UNKNOWN_1x", "", "alice"}) {
    EXPECT_FALSE(is_unknown(id)) << id;
  }
}

TEST(SpeakerCorrectionRules, SamplePlanPicksTheLongestIsolatedStretchAtAnEnd) {
  const auto mic_file = file(1000, 60000);
  struct Case {
    const char* name;
    std::vector<SourcedTranscriptSegment> utterances;  // the first is the target
    std::vector<ports::TranscriptionAudioFile> files;
    std::optional<SampleWindow> window;
  } cases[] = {
      {"ten free seconds give six from the start", {utt(2000, 12000)}, {mic_file}, SampleWindow{0, 1000, 6000}},
      {"first eight seconds overlapped give the last two",
       {utt(2000, 12000), utt(1000, 10000)}, {mic_file}, SampleWindow{0, 9000, 2000}},
      {"an overlap in the middle leaves the longer end", {utt(2000, 12000), utt(4000, 5000)}, {mic_file},
       SampleWindow{0, 5000, 6000}},
      {"another source does not shorten", {utt(2000, 12000), utt(1000, 11000, "x", TranscriptSource::file())},
       {mic_file}, SampleWindow{0, 1000, 6000}},
      {"1400 ms is too short", {utt(2000, 3400)}, {mic_file}, std::nullopt},
      {"exactly 1500 ms is enough", {utt(2000, 3500)}, {mic_file}, SampleWindow{0, 1000, 1500}},
      {"a free 1499 ms is not used", {utt(2000, 12000), utt(3499, 12000)}, {mic_file}, std::nullopt},
      {"fully overlapped has nothing", {utt(2000, 12000), utt(2000, 12000)}, {mic_file}, std::nullopt},
      {"the window is cut to the file", {utt(2000, 12000)}, {file(0, 4000)}, SampleWindow{0, 2000, 2000}},
      {"a later file with the end of the utterance", {utt(2000, 12000)}, {file(0, 2500), file(9000, 9000)},
       SampleWindow{1, 0, 3000}},
  };
  for (const auto& c : cases) {
    auto plan = sample_plan(c.utterances, 0, c.files);
    ASSERT_TRUE(plan.ok()) << c.name << ": " << plan.error().text();
    EXPECT_EQ(*plan, c.window) << c.name;
  }
}

TEST(SpeakerCorrectionRules, SamplePlanWithoutSavedTimingFails) {
  const std::vector<std::vector<ports::TranscriptionAudioFile>> no_coverage = {
      {},
      {file(0, 2000)},                      // ends exactly where the utterance starts
      {file(std::nullopt, 60000)},          // start unknown
      {file(0, std::nullopt)},              // duration unknown
      {file(0, 60000, "application:x")},    // another source
  };
  for (const auto& files : no_coverage) {
    auto plan = sample_plan({utt(2000, 12000)}, 0, files);
    ASSERT_FALSE(plan.ok());
    EXPECT_EQ(plan.error().text(), std::string("Speaker correction failed: ") + std::string(kNoSavedTiming));
  }
}

// Embeds a clip by looking up the window start its bytes carry.
ClipWindow clip_by_offset() {
  return [](const SampleWindow& w) -> Result<ports::RecordedAudio, std::string> {
    const std::string key = std::to_string(w.start_offset_ms);
    return ports::RecordedAudio{{key.begin(), key.end()}};
  };
}

// A unit vector with the given cosines to (1,0,0) and (0,1,0).
std::vector<float> with_cosines(float a, float b) { return {a, b, std::sqrt(1 - a * a - b * b)}; }

class IdentifyMatches : public ::testing::Test {
 protected:
  IdentifyMatches() { embedder_.single = {0, 0, 1}; }  // a clip no voice was given for

  // Ten-second utterances, one after another, each clipped from its own start.
  void add(std::string speaker, std::vector<float> vector, bool manual = false) {
    const std::uint64_t start = 10000 * utterances_.size();
    utterances_.push_back(utt(start, start + 10000, std::move(speaker)));
    manual_.push_back(manual);
    embedder_.by_audio[std::to_string(start)] = std::move(vector);
  }
  Result<std::vector<std::size_t>, ports::SpeakerCorrectionError> run() {
    return identify_matches(utterances_, manual_, 0, {file(0, 100000000)}, clip_by_offset(), embedder_, others_);
  }

  std::vector<SourcedTranscriptSegment> utterances_;
  std::vector<bool> manual_;
  test::FakeEmbedder embedder_;
  std::vector<domain::KnownSpeakerEmbedding> others_{{"bob", "m", {0, 1, 0}}};
};

TEST_F(IdentifyMatches, OnlyClearMatchesAmongUnidentifiedUnlockedUtterancesJoin) {
  add("UNKNOWN_1", {1, 0, 0});                        // the corrected one
  add("UNKNOWN_1", with_cosines(0.70f, 0.50f));       // margin 0.20: joins
  add("UNKNOWN_2", with_cosines(0.70f, 0.60f));       // margin 0.10: stays
  add("UNKNOWN_1", {1, 0, 0}, true);                  // assigned by hand: never relabelled
  add("carol", {1, 0, 0});                            // already identified
  add("UNKNOWN_3", with_cosines(0.60f, 0.0f));        // too far from the confirmed voice
  add("UNKNOWN_4", {1, 0, 0});                        // joins
  auto matches = run();
  ASSERT_TRUE(matches.ok()) << matches.error().text();
  EXPECT_EQ(*matches, (std::vector<std::size_t>{0, 1, 6}));
  EXPECT_EQ(embedder_.batch_sizes, (std::vector<std::size_t>{4}));
}

TEST_F(IdentifyMatches, CandidatesAreEmbeddedInBatchesOfSixtyFour) {
  add("UNKNOWN_1", {1, 0, 0});
  for (int i = 0; i < 70; ++i) add("UNKNOWN_2", {1, 0, 0});
  auto matches = run();
  ASSERT_TRUE(matches.ok()) << matches.error().text();
  EXPECT_EQ(matches->size(), 71u);
  EXPECT_EQ(embedder_.batch_sizes, (std::vector<std::size_t>{64, 6}));
}

TEST_F(IdentifyMatches, UnusableVoicesAndIncompatibleModelsFail) {
  struct Case {
    const char* name;
    std::vector<float> confirmed;
    std::vector<domain::KnownSpeakerEmbedding> others;
    bool drop_one;
    std::string error;
  } cases[] = {
      {"all zeros", {0, 0, 0}, {}, false, "The selected voice has no usable speaker embedding"},
      {"empty", {}, {}, false, "The selected voice has no usable speaker embedding"},
      {"other model", {1, 0, 0}, {{"bob", "n", {0, 1, 0}}}, false,
       "Registered voice models are incompatible; update their samples before matching"},
      {"other length", {1, 0, 0}, {{"bob", "m", {0, 1}}}, false,
       "Registered voice models are incompatible; update their samples before matching"},
      {"short reply", {1, 0, 0}, {}, true, "Incomplete speaker embedding response"},
  };
  for (const auto& c : cases) {
    utterances_.clear();
    manual_.clear();
    add("UNKNOWN_1", c.confirmed);
    add("UNKNOWN_2", {1, 0, 0});
    others_ = c.others;
    embedder_.drop_one = c.drop_one;
    auto matches = run();
    ASSERT_FALSE(matches.ok()) << c.name;
    EXPECT_EQ(matches.error().text(), "Speaker correction failed: " + c.error) << c.name;
  }

  // The corrected utterance itself needs an isolated sample.
  utterances_ = {utt(0, 1000)};
  manual_ = {false};
  auto none = run();
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().text(), std::string("Speaker correction failed: ") + std::string(kNoIsolatedSample));
}

}  // namespace
}  // namespace vd::usecase::correct_conversation_speaker

namespace vd::ports {
namespace {

TEST(SpeakerCorrectionRecords, EveryKeyIsRequiredAndNoOtherIsAccepted) {
  auto object = json::from_text<SpeakerCorrection>(
      R"({"source":"microphone","start_ms":1,"end_ms":2,"previous_speaker_id":"UNKNOWN_1","speaker_id":"alice"})");
  ASSERT_TRUE(object.ok());
  auto array = json::from_text<SpeakerCorrection>(R"(["microphone",1,2,"UNKNOWN_1","alice"])");
  ASSERT_TRUE(array.ok());
  EXPECT_EQ(*array, *object);
  EXPECT_EQ(object->target(), (SpeakerMatchTarget{"microphone", 1, 2, "UNKNOWN_1"}));
  for (const char* bad : {
           R"({"source":"microphone","start_ms":1,"end_ms":2,"previous_speaker_id":"u","speaker_id":"a","note":"x"})",
           R"({"source":"microphone","start_ms":1,"end_ms":2,"speaker_id":"a"})",
           R"({"source":"microphone","start_ms":-1,"end_ms":2,"previous_speaker_id":"u","speaker_id":"a"})",
       }) {
    EXPECT_FALSE(json::from_text<SpeakerCorrection>(bad).ok()) << bad;
  }
  EXPECT_FALSE(json::from_text<SpeakerMatchTarget>(R"({"source":"file","start_ms":1,"end_ms":2})").ok());
}

}  // namespace
}  // namespace vd::ports
