#pragma once
// Capture windows: a recording is transcribed in fixed-length windows that follow each other
// with a fixed overlap. Pure arithmetic on exact durations.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"

namespace vd::domain {

// An exact duration: whole seconds plus nanoseconds (0..999,999,999), compared and added
// without rounding.
struct ExactDuration {
  static constexpr uint32_t kNanosPerSecond = 1'000'000'000;

  uint64_t seconds = 0;
  uint32_t nanos = 0;

  static ExactDuration from_seconds(uint64_t s) { return {s, 0}; }
  static ExactDuration from_millis(uint64_t ms) {
    return {ms / 1000, static_cast<uint32_t>(ms % 1000) * 1'000'000};
  }
  // Whole milliseconds, rounded down; saturates at the largest 64-bit value.
  uint64_t as_millis() const;

  // Empty when the sum does not fit.
  std::optional<ExactDuration> checked_add(ExactDuration other) const;
  // Empty when `other` is longer than this duration.
  std::optional<ExactDuration> checked_sub(ExactDuration other) const;

  auto operator<=>(const ExactDuration&) const = default;
};

// A broken precondition or an arithmetic overflow of the window layout.
struct CaptureError {
  std::string text;
  bool operator==(const CaptureError&) const = default;
};

struct CaptureRange {
  uint64_t index = 0;  // counted from 1
  ExactDuration start_offset;
  ExactDuration duration;

  // start_offset + duration; fails with "overflow when adding durations".
  Result<ExactDuration, CaptureError> end_offset() const;
  bool operator==(const CaptureRange&) const = default;
};

struct CapturePolicy {
  ExactDuration recording_duration;
  ExactDuration capture_duration;
  ExactDuration capture_overlap;  // must be smaller than capture_duration

  // The windows in order: full windows `capture_duration - capture_overlap` apart, and a
  // last window cut at the end of the recording (shorter than a full one, except with no
  // overlap and a recording that is a whole number of windows). Fails with "capture overlap
  // must be smaller than capture duration" for an overlap that is not smaller than the window.
  Result<std::vector<CaptureRange>, CaptureError> capture_ranges() const;
};

}  // namespace vd::domain
