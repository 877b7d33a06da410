#include "domain/local_draft.hpp"

#include <algorithm>

#include "common/text.hpp"

namespace vd::domain {

const json::RecordDesc& json_describe(json::Tag<DraftSegment>) {
  static const auto d = json::record<DraftSegment>("DraftSegment", json::Unknown::Ignore,
                                                   {
                                                       json::field<&DraftSegment::start_ms>("start_ms"),
                                                       json::field<&DraftSegment::end_ms>("end_ms"),
                                                       json::field<&DraftSegment::text>("text"),
                                                   });
  return d;
}

std::vector<RecordedPiece> partition_recorded(uint64_t start_ms, uint64_t end_ms,
                                              std::vector<TimeRange> recorded) {
  std::stable_sort(recorded.begin(), recorded.end(),
                   [](const TimeRange& a, const TimeRange& b) { return a.start_ms < b.start_ms; });
  std::vector<TimeRange> merged;
  for (const TimeRange& r : recorded) {
    const uint64_t s = std::max(r.start_ms, start_ms);
    const uint64_t e = std::min(r.end_ms, end_ms);
    if (s >= e) continue;
    if (!merged.empty() && s <= merged.back().end_ms) {
      merged.back().end_ms = std::max(merged.back().end_ms, e);
    } else {
      merged.push_back({s, e});
    }
  }

  std::vector<RecordedPiece> pieces;
  uint64_t cursor = start_ms;
  for (const TimeRange& r : merged) {
    if (cursor < r.start_ms) pieces.push_back({cursor, r.start_ms, false});
    pieces.push_back({r.start_ms, r.end_ms, true});
    cursor = r.end_ms;
  }
  if (cursor < end_ms) pieces.push_back({cursor, end_ms, false});
  return pieces;
}

std::vector<DraftSegment> owned_segments(std::vector<DraftSegment> segments, uint64_t offset_ms,
                                         uint64_t owned_start_ms, uint64_t owned_end_ms) {
  auto keep = [&](DraftSegment& s) {
    if (s.end_ms < s.start_ms) return false;
    if (trim_white_space(s.text).empty()) return false;
    if (s.start_ms > UINT64_MAX - offset_ms || s.end_ms > UINT64_MAX - offset_ms) return false;
    const uint64_t start = s.start_ms + offset_ms;
    // start + (end - start) / 2 <= end + offset, so it cannot overflow.
    const uint64_t midpoint = start + (s.end_ms - s.start_ms) / 2;
    if (midpoint < owned_start_ms || midpoint >= owned_end_ms) return false;
    s.start_ms = start;
    s.end_ms += offset_ms;
    return true;
  };
  std::size_t kept = 0;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (keep(segments[i])) {
      if (kept != i) segments[kept] = std::move(segments[i]);
      ++kept;
    }
  }
  segments.erase(segments.begin() + static_cast<std::ptrdiff_t>(kept), segments.end());
  return segments;
}

}  // namespace vd::domain
