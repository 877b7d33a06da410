#pragma once
// Local drafts: splitting a span into recorded stretches and gaps, and keeping the segments
// recognised in a draft's audio that belong to the draft's own range.

#include <cstdint>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "domain/asr_audio.hpp"

namespace vd::domain {

// One timed text segment of a local draft; the text is kept exactly as recognised.
struct DraftSegment {
  uint64_t start_ms = 0;
  uint64_t end_ms = 0;
  std::string text;

  bool operator==(const DraftSegment&) const = default;
};

const json::RecordDesc& json_describe(json::Tag<DraftSegment>);

// One piece of a partitioned span: a recorded stretch, or a gap between them.
struct RecordedPiece {
  uint64_t start_ms = 0;
  uint64_t end_ms = 0;
  bool recorded = false;

  bool operator==(const RecordedPiece&) const = default;
};

// Pieces in time order covering [start_ms, end_ms) exactly (nothing for an empty span).
std::vector<RecordedPiece> partition_recorded(uint64_t start_ms, uint64_t end_ms,
                                              std::vector<TimeRange> recorded);

// Shifts the segments by offset_ms and keeps, in order, those whose midpoint lies in
// [owned_start_ms, owned_end_ms); inverted, blank or overflowing segments are dropped.
std::vector<DraftSegment> owned_segments(std::vector<DraftSegment> segments, uint64_t offset_ms,
                                         uint64_t owned_start_ms, uint64_t owned_end_ms);

}  // namespace vd::domain
