#include "domain/asr_audio.hpp"

#include <algorithm>

namespace vd::domain {

namespace {
constexpr uint64_t kPadMs = 150;
constexpr uint64_t kMinGapMs = 2000;
}  // namespace

std::vector<TimeRange> asr_audio_ranges(const std::vector<DiarizationSegment>& segments,
                                        uint64_t start_ms, uint64_t end_ms) {
  std::vector<TimeRange> padded;
  padded.reserve(segments.size());
  for (const DiarizationSegment& s : segments) {
    if (s.end_ms <= s.start_ms) continue;
    const TimeRange r{std::max(start_ms, saturating_sub(s.start_ms, kPadMs)),
                      std::min(end_ms, saturating_add(s.end_ms, kPadMs))};
    if (r.end_ms <= r.start_ms) continue;
    padded.push_back(r);
  }
  std::sort(padded.begin(), padded.end(),
            [](const TimeRange& a, const TimeRange& b) { return a.start_ms < b.start_ms; });

  std::vector<TimeRange> merged;
  for (const TimeRange& r : padded) {
    if (!merged.empty() && r.start_ms <= merged.back().end_ms) {
      merged.back().end_ms = std::max(merged.back().end_ms, r.end_ms);
    } else {
      merged.push_back(r);
    }
  }
  if (merged.size() < 2) return {TimeRange{start_ms, end_ms}};

  std::vector<TimeRange> out;
  uint64_t current_start = start_ms;
  for (std::size_t i = 0; i + 1 < merged.size(); ++i) {
    // Merged ranges are disjoint and ascending, so the gap is positive.
    if (saturating_sub(merged[i + 1].start_ms, merged[i].end_ms) >= kMinGapMs) {
      out.push_back({current_start, merged[i].end_ms});
      current_start = merged[i + 1].start_ms;
    }
  }
  out.push_back({current_start, end_ms});
  return out;
}

}  // namespace vd::domain
