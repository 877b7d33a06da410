// Unknown-speaker candidates: which voices are tracked, where an isolated sample can lie, and
// which samples of a run are proposed, in what order, with which preview names.

#include "application/usecase/speaker_candidates.hpp"

#include <gtest/gtest.h>

#include <map>

#include "support/fake_candidate_store.hpp"
#include "support/fake_clipper.hpp"

namespace vd::usecase {
namespace {

using ports::StoredSpeakerCandidateCapture;
using Range = std::pair<std::uint64_t, std::uint64_t>;

TEST(TrackedUnknown, OnlyPlainUnknownLabelsAreTracked) {
  const std::vector<std::pair<std::string, std::optional<std::uint64_t>>> cases = {
      {"UNKNOWN", 0},          {"UNKNOWN_7", 7},          {"UNKNOWN_07", std::nullopt}, {"UNKNOWN_+7", std::nullopt},
      {"UNKNOWN_0", std::nullopt}, {"UNKNOWN_", std::nullopt}, {"SPEAKER_1", std::nullopt},
      {"UNKNOWN_18446744073709551616", std::nullopt},
  };
  for (const auto& [label, number] : cases) EXPECT_EQ(tracked_unknown_number(label), number) << label;
}

TEST(IsolatedSample, TheSampleLiesAtAnEndOfTheSegmentAwayFromOtherVoices) {
  struct Case {
    const char* name;
    std::vector<Range> others;
    std::uint64_t duration;
    std::optional<IsolatedSample> expected;
  };
  const std::vector<Case> cases = {
      {"alone", {}, 6000, IsolatedSample{10000, 10000, 20000}},
      {"overlapped at the start", {{9000, 11000}}, 6000, IsolatedSample{14000, 11000, 20000}},
      {"touching is not overlapping", {{8000, 10000}, {20000, 21000}}, 6000, IsolatedSample{10000, 10000, 20000}},
      {"split in the middle", {{13000, 15000}}, 6000, std::nullopt},
      {"equal stretches: the smaller default start", {{13500, 16500}}, 3000,
       IsolatedSample{10000, 10000, 13500}},
      {"covered", {{0, 30000}}, 1, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isolated_sample_start(10000, 20000, c.others, c.duration), c.expected) << c.name;
  }
  EXPECT_EQ(isolated_sample_start(10000, 15000, {}, 6000), std::nullopt);  // shorter than the sample
}

domain::TranscriptSegment segment(std::string speaker, std::uint64_t start, std::uint64_t end, std::string text) {
  domain::TranscriptSegment s;
  s.speaker_id = std::move(speaker);
  s.start_ms = start;
  s.end_ms = end;
  s.text = std::move(text);
  return s;
}

StoredSpeakerCandidateCapture candidate_capture(std::uint64_t index, std::uint64_t start,
                                                std::vector<domain::TranscriptSegment> segments,
                                                domain::TranscriptSource source = domain::TranscriptSource::microphone()) {
  return StoredSpeakerCandidateCapture{"/audio/" + std::to_string(index) + ".wav", std::move(segments), source, index,
                                       start};
}

constexpr auto kSix = std::chrono::seconds(6);

TEST(SuggestSamples, UpToThreePerVoiceNearestFirstWithPreviewNames) {
  test::FakeCandidateStore store;
  // Four isolated stretches of UNKNOWN_2 in capture 3 (starting 100 s into the run), one of
  // UNKNOWN, and a registered speaker who never counts as a candidate.
  store.captures = {
      candidate_capture(3, 100000,
              {segment("UNKNOWN_2", 0, 8000, "one"), segment("Ann", 8000, 9000, "hm"),
               segment("UNKNOWN_2", 9000, 20000, "a much longer utterance"), segment("UNKNOWN_2", 21000, 28000, "three"),
               segment("UNKNOWN_2", 30000, 37000, "four"), segment("UNKNOWN", 40000, 47000, "other voice")}),
      candidate_capture(1, 0, {segment("UNKNOWN_07", 0, 9000, "never proposed")}, domain::TranscriptSource::file()),
  };
  test::FakeClipper clipper;
  auto texts = [](const std::vector<UnknownSpeakerSampleCandidate>& list) {
    std::vector<std::string> out;
    for (const auto& c : list) out.push_back(c.text);
    return out;
  };
  // Without a moment: the longest isolated stretches first, the longer text on a tie.
  auto plain = suggest_unknown_speaker_samples_near("run", std::nullopt, kSix, store, clipper);
  ASSERT_TRUE(plain.ok()) << plain.error().text();
  EXPECT_EQ(texts(*plain), (std::vector<std::string>{"other voice", "a much longer utterance", "one", "three"}));
  const auto& longer = (*plain)[1];
  EXPECT_EQ(longer.sample_start_ms, 9000u);  // "hm" ends where it starts: touching only
  EXPECT_EQ(longer.adjustable_start_ms, 9000u);
  EXPECT_EQ(longer.adjustable_end_ms, 20000u);
  EXPECT_EQ(longer.capture_start_ms, 100000u);
  EXPECT_EQ(longer.preview_path, "/previews/run/microphone-unknown-2-000003-9000.wav");
  EXPECT_EQ(store.stems.front(), "microphone-unknown-0-000003-40000");
  EXPECT_EQ(clipper.clips[1], std::make_pair(std::uint64_t{9000}, std::uint64_t{6000}));

  // Near a moment inside "four", the nearest segments come first.
  auto near = suggest_unknown_speaker_samples_near("run", 100000 + 31000, kSix, store, clipper);
  ASSERT_TRUE(near.ok());
  EXPECT_EQ(texts(*near), (std::vector<std::string>{"other voice", "four", "three", "a much longer utterance"}));
}

TEST(SuggestSamples, TheFirstStoreFailureEndsTheCall) {
  test::FakeCandidateStore store;
  store.captures = {candidate_capture(1, 0, {segment("UNKNOWN", 0, 9000, "x")})};
  store.write_error = ports::SpeakerCandidateStoreError{ports::SpeakerCandidateStoreError::Kind::WritePreview, "disk"};
  test::FakeClipper clipper;
  auto r = suggest_unknown_speaker_samples_near("run", std::nullopt, kSix, store, clipper);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "speaker candidate storage failed: failed to write speaker preview: disk");
}

TEST(ClipSample, OnlyASampleInsideAnIsolatedStretchOfAnUnknownVoiceIsCut) {
  test::FakeCandidateStore store;
  // Capture 1 starts 10 s into the run: UNKNOWN_1 alone from 10 s to 20 s, then Ann over its
  // last two seconds; capture 2 holds a longer stretch of UNKNOWN_1.
  store.captures = {candidate_capture(1, 10000, {segment("UNKNOWN_1", 0, 10000, "a"), segment("Ann", 8000, 12000, "b")}),
                    candidate_capture(2, 30000, {segment("UNKNOWN_1", 0, 12000, "c")})};
  struct Case {
    const char* name;
    std::uint64_t start;  // in run
    std::optional<SampleAnchor> anchor;
    std::optional<std::pair<std::uint64_t, std::uint64_t>> cut;  // capture index, start in capture
  };
  const std::vector<Case> cases = {
      {"inside the isolated start", 10000, std::nullopt, std::pair<std::uint64_t, std::uint64_t>{1, 0}},
      {"reaching into another voice", 13000, std::nullopt, std::nullopt},
      {"the longer stretch's capture", 31000, std::nullopt, std::pair<std::uint64_t, std::uint64_t>{2, 1000}},
      {"the anchor's capture and default start", 10000, SampleAnchor{1, 10000},
       std::pair<std::uint64_t, std::uint64_t>{1, 0}},
      {"an anchor whose default start moved", 10000, SampleAnchor{1, 11000}, std::nullopt},
      {"an anchor of another capture", 10000, SampleAnchor{2, 10000}, std::nullopt},
  };
  for (const auto& c : cases) {
    test::FakeClipper clipper;
    auto r = clip_unknown_speaker_sample("R", domain::TranscriptSource::microphone(), c.start, kSix, c.anchor, store,
                                         clipper);
    ASSERT_TRUE(r.ok()) << c.name;
    ASSERT_EQ(r->has_value(), c.cut.has_value()) << c.name;
    if (!c.cut) {
      EXPECT_TRUE(clipper.clips.empty()) << c.name;
      continue;
    }
    EXPECT_EQ((*r)->window.capture_index, c.cut->first) << c.name;
    EXPECT_EQ(clipper.clips, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{c.cut->second, 6000}})) << c.name;
  }
  EXPECT_FALSE(resolve_unknown_speaker_sample_window(store.captures, domain::TranscriptSource::microphone(), 10000, 0,
                                                     std::nullopt));
}

}  // namespace
}  // namespace vd::usecase
