#pragma once
// Fixed speech: which stretches of a segment's text have pinned times, whether the segment's
// own bounds were verified, and the speech turn it relates to. Times share the base of the
// segment that holds the record; byte offsets point into that segment's UTF-8 text.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "domain/source.hpp"

namespace vd::domain {

// `a + b`, or the largest value when the sum would not fit.
constexpr uint64_t saturating_add(uint64_t a, uint64_t b) {
  return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}
// `a - b`, or 0 when `b` is larger.
constexpr uint64_t saturating_sub(uint64_t a, uint64_t b) { return a > b ? a - b : 0; }

struct TimedTextPart {
  uint64_t start_byte = 0;
  uint64_t end_byte = 0;
  uint64_t start_ms = 0;
  uint64_t end_ms = 0;
  bool bounds_verified = false;

  bool operator==(const TimedTextPart&) const = default;
};

struct TurnReference {
  TranscriptSource source;
  std::string speaker_id;
  uint64_t start_ms = 0;
  uint64_t end_ms = 0;

  bool operator==(const TurnReference&) const = default;
};

struct FixedSpeech {
  std::vector<TimedTextPart> parts;
  std::vector<TimedTextPart> anchors;
  bool bounds_verified = false;
  std::optional<TurnReference> related_to;

  // The marker of a segment whose stretches carry no times.
  static FixedSpeech empty() { return FixedSpeech{}; }

  // A copy with every time moved `offset_ms` later, saturating at the largest value.
  FixedSpeech shifted(uint64_t offset_ms) const;

  bool operator==(const FixedSpeech&) const = default;
};

const json::RecordDesc& json_describe(json::Tag<TimedTextPart>);
const json::RecordDesc& json_describe(json::Tag<TurnReference>);
const json::RecordDesc& json_describe(json::Tag<FixedSpeech>);

}  // namespace vd::domain
