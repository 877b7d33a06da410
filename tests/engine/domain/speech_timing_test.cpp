#include "domain/speech_timing.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace vd::domain {
namespace {

TranscriptSegment segment(std::string text, uint64_t start_ms, uint64_t end_ms) {
  TranscriptSegment s;
  s.speaker_id = "UNKNOWN_2";
  s.speech_turn_joined = true;
  s.diarization = DiarizationEvidence{std::make_pair(std::string("turns-1"), uint64_t{4}), "mic", true};
  s.fixed_speech = FixedSpeech{{TimedTextPart{0, 1, 2, 3, true}}, {}, true, std::nullopt};
  s.start_ms = start_ms;
  s.end_ms = end_ms;
  s.text = std::move(text);
  return s;
}

TranscriptSegment on_device(std::string text, uint64_t start_ms, uint64_t end_ms) {
  TranscriptSegment s;
  s.text = std::move(text);
  s.start_ms = start_ms;
  s.end_ms = end_ms;
  return s;
}

// What the result says, segment by segment.
struct Shape {
  std::string text;
  uint64_t start_ms;
  uint64_t end_ms;
  bool verified;
  std::vector<TimedTextPart> parts;
  bool operator==(const Shape&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Shape& s) {
  os << "{\"" << s.text << "\" " << s.start_ms << "-" << s.end_ms << (s.verified ? " verified" : "") << " parts:";
  for (const auto& p : s.parts) os << " [" << p.start_byte << "," << p.end_byte << ")@" << p.start_ms << "-" << p.end_ms;
  return os << "}";
}

std::vector<Shape> shapes(const TranscriptSegment& input, const std::vector<TranscriptSegment>& result) {
  std::vector<Shape> out;
  std::string joined;
  for (const auto& r : result) {
    EXPECT_EQ(r.speaker_id, input.speaker_id);
    EXPECT_EQ(r.diarization, input.diarization);
    EXPECT_EQ(r.speech_turn_joined, input.speech_turn_joined);
    EXPECT_GE(r.start_ms, input.start_ms);
    EXPECT_LE(r.end_ms, input.end_ms);
    EXPECT_LE(r.start_ms, r.end_ms);
    joined += r.text;
    const auto& fs = r.fixed_speech.value_or(FixedSpeech{});
    out.push_back({r.text, r.start_ms, r.end_ms, fs.bounds_verified, fs.parts});
  }
  EXPECT_EQ(joined, input.text);
  return out;
}

TimedTextPart part(uint64_t b0, uint64_t b1, uint64_t t0, uint64_t t1) { return {b0, b1, t0, t1, true}; }

TEST(Retime, SplitsAndTimesSentences) {
  struct Case {
    const char* name;
    TranscriptSegment input;
    std::vector<TranscriptSegment> pieces;
    std::vector<Shape> want;
  };
  const std::string jp = "今日は晴れ。明日は雨。";
  const std::vector<Case> cases = {
      {"sentences 200 ms apart join one span",
       segment(jp, 0, 10000),
       {on_device("今日は晴れ", 1000, 3000), on_device("明日は雨", 3200, 6000)},
       {{jp, 1000, 6000, true, {part(0, 15, 1000, 3000), part(18, 30, 3200, 6000)}}}},
      {"sentences 700 ms apart stay apart",
       segment(jp, 0, 10000),
       {on_device("今日は晴れ", 1000, 3000), on_device("明日は雨", 3700, 6000)},
       {{"今日は晴れ。", 1000, 3000, true, {part(0, 15, 1000, 3000)}},
        {"明日は雨。", 3700, 6000, true, {part(0, 12, 3700, 6000)}}}},
      {"an unmatched sentence is untimed between its neighbours",
       segment("Good morning. Xyzzy plugh. See you.", 0, 10000),
       {on_device("good morning", 1000, 2000), on_device("see you", 5000, 6000)},
       {{"Good morning.", 1000, 2000, true, {part(0, 12, 1000, 2000)}},
        {" Xyzzy plugh.", 2000, 5000, false, {}},
        {" See you.", 5000, 6000, true, {part(1, 8, 5000, 6000)}}}},
      {"text before and after the timed sentence",
       segment("Well. Hello there. Ok", 0, 10000),
       {on_device("hello there", 2000, 3000)},
       {{"Well.", 0, 2000, false, {}},
        {" Hello there.", 2000, 3000, true, {part(1, 12, 2000, 3000)}},
        {" Ok", 3000, 10000, false, {}}}},
      {"a sentence that starts before the last timed one ends stays untimed",
       segment("Alpha beta. Gamma delta.", 0, 10000),
       {on_device("alpha beta", 1000, 3000), on_device("gamma delta", 2500, 4000)},
       {{"Alpha beta.", 1000, 3000, true, {part(0, 10, 1000, 3000)}}, {" Gamma delta.", 3000, 10000, false, {}}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shapes(c.input, retime(c.input, c.pieces)), c.want) << c.name;
  }
}

TEST(Retime, ReturnsTheSegmentUnchangedWhenNothingCanBeTimed) {
  const std::string jp = "今日は晴れ。明日は雨。";
  struct Case {
    const char* name;
    TranscriptSegment input;
    std::vector<TranscriptSegment> pieces;
  };
  const std::vector<Case> cases = {
      {"one piece holds both sentences", segment(jp, 0, 10000), {on_device("今日は晴れ明日は雨", 1000, 6000)}},
      {"pieces outside the segment or without duration",
       segment("Hello there.", 1000, 5000),
       {on_device("hello there", 500, 2000), on_device("hello there", 4000, 5001),
        on_device("hello there", 2000, 2000)}},
      {"no alphanumeric character", segment("。。！", 0, 1000), {on_device("。", 0, 500)}},
      {"empty text", segment("", 0, 1000), {on_device("a", 0, 500)}},
      {"no pieces", segment(jp, 0, 1000), {}},
  };
  for (const auto& c : cases) {
    const auto result = retime(c.input, c.pieces);
    ASSERT_EQ(result.size(), 1u) << c.name;
    EXPECT_EQ(result[0], c.input) << c.name;
  }
}

TEST(Retime, OverLongTextsAreLeftAlone) {
  const std::string filler(15990, 'k');  // with "Hello there." 16000 characters
  const auto pieces = std::vector<TranscriptSegment>{on_device("hello there", 0, 500)};
  EXPECT_EQ(retime(segment("Hello there. " + filler, 0, 1000), pieces).size(), 2u);
  EXPECT_EQ(retime(segment("Hello there. " + filler + "k", 0, 1000), pieces).size(), 1u);

  std::vector<TranscriptSegment> long_pieces = {on_device("hello there", 100, 200),
                                                on_device(std::string(24000 - 10, 'q'), 200, 300)};
  EXPECT_EQ(retime(segment("Hello there. Q", 0, 1000), long_pieces).size(), 2u);
  long_pieces[1].text += "q";
  EXPECT_EQ(retime(segment("Hello there. Q", 0, 1000), long_pieces).size(), 1u);
}

TEST(Piece, CopiesTheSegmentWithNewTextTimesAndFixedSpeech) {
  const auto source = segment("Hello there. Bye", 0, 9000);
  const auto verified = piece(source, 6, 12, 100, 900, true);
  EXPECT_EQ(verified.text, "there.");
  EXPECT_EQ(verified.speaker_id, source.speaker_id);
  EXPECT_EQ(verified.diarization, source.diarization);
  EXPECT_TRUE(verified.speech_turn_joined);
  EXPECT_EQ(verified.fixed_speech, (FixedSpeech{{part(0, 6, 100, 900)}, {}, true, std::nullopt}));

  const auto plain = piece(source, 12, 16, 900, 9000, false);
  EXPECT_EQ(plain.text, " Bye");
  EXPECT_EQ(plain.fixed_speech, FixedSpeech::empty());
  EXPECT_EQ(plain.start_ms, 900u);
  EXPECT_EQ(plain.end_ms, 9000u);
}

// Whether a capture's timing pass runs, from what earlier passes of the transcriber showed.
TEST(PlanTiming, RunsOnlyWhereTheRecognizerKeepsPaceAndCanFinish) {
  using P = TimingPlan;
  constexpr uint64_t kLimit = 300'000;
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  struct Case {
    const char* name;
    TimingInput input;
    TimingPlan expected;
  };
  const std::vector<Case> cases = {
      {"nothing to recognise", {0, std::nullopt, false, kLimit}, P::Skip},
      {"unknown pace, short capture runs as its own measure", {6'000, std::nullopt, false, kLimit}, P::Retime},
      {"unknown pace, just over a probe long", {kTimingProbeMs + 1, std::nullopt, false, kLimit}, P::Probe},
      {"unknown pace, exactly a probe long", {kTimingProbeMs, std::nullopt, false, kLimit}, P::Retime},
      {"unknown pace, long capture is probed first", {480'000, std::nullopt, false, kLimit}, P::Probe},
      {"a pace over no audio is no pace", {480'000, TimingPace{0, 0}, false, kLimit}, P::Probe},
      {"an earlier pass ran out of time", {5'000, TimingPace{20'000, 100}, true, kLimit}, P::Skip},
      {"twenty times real time", {480'000, TimingPace{20'000, 1'000}, false, kLimit}, P::Retime},
      {"exactly eight times real time", {480'000, TimingPace{20'000, 2'500}, false, kLimit}, P::Retime},
      {"a little slower than that", {480'000, TimingPace{20'000, 2'501}, false, kLimit}, P::Skip},
      {"slower than the audio", {480'000, TimingPace{20'000, 30'000}, false, kLimit}, P::Skip},
      {"slow even on a short capture", {2'000, TimingPace{4'000, 2'000}, false, kLimit}, P::Skip},
      {"fast, expected to take exactly half the limit", {1'500'000, TimingPace{20'000, 2'000}, false, kLimit},
       P::Retime},
      {"fast, but expected past half the limit", {1'500'010, TimingPace{20'000, 2'000}, false, kLimit}, P::Skip},
      {"huge figures do not overflow", {kMax, TimingPace{kMax, kMax / 10}, false, kLimit}, P::Skip},
      {"huge speech at a fast pace", {kMax, TimingPace{20'000, 1}, false, kLimit}, P::Skip},
  };
  for (const Case& c : cases) EXPECT_EQ(plan_timing(c.input), c.expected) << c.name;
}

TEST(PlanTiming, AMeasuringPassIsStoppedOnceItShowsTheRecognizerTooSlow) {
  struct Case {
    uint64_t audio_ms, limit_ms, expected;
  };
  const std::vector<Case> cases = {
      {20'000, 300'000, 2'500},      // what a recognizer keeping pace may take
      {4'000, 300'000, 1'000},       // but time to start
      {0, 300'000, 1'000},
      {3'600'000, 300'000, 300'000},  // and never past the limit of any pass
      {20'000, 500, 500},
  };
  for (const Case& c : cases) EXPECT_EQ(measuring_limit_ms(c.audio_ms, c.limit_ms), c.expected) << c.audio_ms;
}

}  // namespace
}  // namespace vd::domain
