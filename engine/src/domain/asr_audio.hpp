#pragma once
// Which stretches of one speech turn's audio go to speech recognition: the whole turn, with
// only the long inner silences between padded diarized speech cut out.

#include <cstdint>
#include <vector>

#include "domain/speech.hpp"

namespace vd::domain {

// A half-open millisecond range [start_ms, end_ms).
struct TimeRange {
  uint64_t start_ms = 0;
  uint64_t end_ms = 0;

  bool operator==(const TimeRange&) const = default;
};

// At least one range, ascending and disjoint, from start_ms to end_ms. Every diarization
// segment counts as speech, whatever its speaker.
std::vector<TimeRange> asr_audio_ranges(const std::vector<DiarizationSegment>& segments,
                                        uint64_t start_ms, uint64_t end_ms);

}  // namespace vd::domain
