// The capture merger's push at 15, 30 and 60 s overlaps of Japanese speech: a matching
// overlap (the usual case) and a non-matching one (every candidate of the search evaluated).

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "domain/merge.hpp"

namespace {

using vd::domain::CapturedTranscript;
using vd::domain::CaptureMerger;
using vd::domain::MergedTranscriptSegment;
using vd::domain::TranscriptMergePolicy;

const char* const kSentences[] = {
    "今日は来期の予算について確認したいと思います。",
    "まず営業部から売上の見通しを説明してもらえますか。",
    "はい、第三四半期は前年比でおよそ十二パーセント増える見込みです。",
    "ただ、新製品の発売が一か月ほど遅れる可能性があります。",
    "その場合、広告費の配分を見直す必要がありますね。",
    "開発チームの人員は今のままで足りますか。",
    "正直に言うと、テストの工程がかなり厳しい状況です。",
    "では、来週までに詳しいスケジュールを共有してください。",
};
const char* const kOtherSentences[] = {
    "週末は家族で温泉に行ってきました。",
    "天気が良かったので山の景色がとてもきれいでした。",
    "帰りの電車がかなり混んでいて大変でした。",
    "お土産に地元のお菓子を買ってきたので皆さんでどうぞ。",
};

constexpr uint64_t kSegmentMs = 5000;  // one sentence per five seconds, about 5-6 characters a second

// Segments of consecutive sentences covering [start, start + count * kSegmentMs).
std::vector<MergedTranscriptSegment> speech(uint64_t start, std::size_t first_sentence, std::size_t count,
                                            bool other_topic) {
  std::vector<MergedTranscriptSegment> out;
  for (std::size_t i = 0; i < count; ++i) {
    MergedTranscriptSegment s;
    s.speaker_id = (first_sentence + i) % 3 == 0 ? "UNKNOWN_2" : "UNKNOWN_1";
    s.start_ms = start + i * kSegmentMs;
    s.end_ms = s.start_ms + kSegmentMs;
    s.text = other_topic ? kOtherSentences[(first_sentence + i) % 4] : kSentences[(first_sentence + i) % 8];
    out.push_back(std::move(s));
  }
  return out;
}

// Pushes `next` onto a fresh merger holding `pending` in each iteration; the run is marked in
// error when the overlap's acceptance is not what `matching` expects.
void push_each_iteration(benchmark::State& state, const std::vector<MergedTranscriptSegment>& pending,
                         const CapturedTranscript& next, bool matching) {
  std::size_t accepted = 0;
  for (auto _ : state) {
    CaptureMerger merger(TranscriptMergePolicy{});
    merger.segments = pending;
    auto batch = merger.push_capture(next);
    accepted += std::holds_alternative<vd::domain::MergeAuditOutcome::Accepted>(batch.audit_entries.at(0).outcome.value);
    benchmark::DoNotOptimize(batch);
  }
  if (matching != (static_cast<benchmark::IterationCount>(accepted) == state.iterations())) state.SkipWithError("unexpected merge outcome");
}

void BM_PushCapture(benchmark::State& state) {
  const uint64_t overlap_s = static_cast<uint64_t>(state.range(0));
  const bool matching = state.range(1) != 0;
  const std::size_t overlap_segments = overlap_s * 1000 / kSegmentMs;
  constexpr std::size_t kCaptureSegments = 24;  // 120 s captures

  // Pending material: one capture of 120 s. The next capture starts `overlap_s` before its end
  // and repeats the same speech there (or, when not matching, different words).
  const auto pending = speech(0, 0, kCaptureSegments, false);
  const uint64_t next_start = kCaptureSegments * kSegmentMs - overlap_s * 1000;
  CapturedTranscript next;
  next.capture_index = 1;
  next.start_ms = next_start;
  next.end_ms = next_start + kCaptureSegments * kSegmentMs;
  next.segments = speech(next_start, kCaptureSegments - overlap_segments, overlap_segments, !matching);
  if (matching) next.segments.front().text.replace(0, 3, "え、");  // a small recognition difference
  const auto after = speech(next_start + overlap_s * 1000, kCaptureSegments, kCaptureSegments - overlap_segments, false);
  next.segments.insert(next.segments.end(), after.begin(), after.end());

  push_each_iteration(state, pending, next, matching);
}
BENCHMARK(BM_PushCapture)
    ->ArgNames({"overlap_s", "matching"})
    ->ArgsProduct({{15, 30, 60}, {1, 0}})
    ->Unit(benchmark::kMillisecond);

// Speech without a long pause on both sides of the join: each 480 s capture is one speech
// range, so each side's overlap segment runs on far past the 15 s window.
void BM_PushCaptureOneSpeechRange(benchmark::State& state) {
  const bool matching = state.range(0) != 0;
  constexpr std::size_t kRangeSentences = 96;  // 480 s
  constexpr std::size_t kOverlapSentences = 3;  // 15 s
  auto range = [](uint64_t start, std::size_t first_sentence) {
    MergedTranscriptSegment s;
    s.speaker_id = "UNLABELED";
    s.start_ms = start;
    s.end_ms = start + kRangeSentences * kSegmentMs;
    for (const auto& part : speech(start, first_sentence, kRangeSentences, false)) s.text += part.text;
    return s;
  };
  const std::vector<MergedTranscriptSegment> pending{range(0, 0)};
  CapturedTranscript next;
  next.capture_index = 1;
  next.start_ms = (kRangeSentences - kOverlapSentences) * kSegmentMs;
  next.end_ms = next.start_ms + kRangeSentences * kSegmentMs;
  next.segments = {range(next.start_ms, kRangeSentences - kOverlapSentences)};
  if (!matching) {
    next.segments.front().text = std::string(kOtherSentences[1]) + kOtherSentences[2] + kOtherSentences[3];
  }

  push_each_iteration(state, pending, next, matching);
}
BENCHMARK(BM_PushCaptureOneSpeechRange)->ArgName("matching")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
