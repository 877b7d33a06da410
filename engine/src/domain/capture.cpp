#include "domain/capture.hpp"

#include <limits>

namespace vd::domain {

namespace {
constexpr std::string_view kOverlapTooLong = "capture overlap must be smaller than capture duration";
constexpr std::string_view kOverflow = "overflow when adding durations";
}  // namespace

uint64_t ExactDuration::as_millis() const {
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  const uint64_t extra = nanos / 1'000'000;
  if (seconds > (kMax - extra) / 1000) return kMax;
  return seconds * 1000 + extra;
}

std::optional<ExactDuration> ExactDuration::checked_add(ExactDuration other) const {
  uint64_t s = 0;
  if (__builtin_add_overflow(seconds, other.seconds, &s)) return std::nullopt;
  uint32_t n = nanos + other.nanos;  // both below 10^9, so the sum fits
  if (n >= kNanosPerSecond) {
    n -= kNanosPerSecond;
    if (__builtin_add_overflow(s, uint64_t{1}, &s)) return std::nullopt;
  }
  return ExactDuration{s, n};
}

std::optional<ExactDuration> ExactDuration::checked_sub(ExactDuration other) const {
  if (*this < other) return std::nullopt;
  uint64_t s = seconds - other.seconds;
  uint32_t n = nanos;
  if (n < other.nanos) {
    n += kNanosPerSecond;
    --s;  // this >= other guarantees a whole second to borrow
  }
  return ExactDuration{s, n - other.nanos};
}

Result<ExactDuration, CaptureError> CaptureRange::end_offset() const {
  auto end = start_offset.checked_add(duration);
  if (!end) return fail(CaptureError{std::string(kOverflow)});
  return *end;
}

Result<std::vector<CaptureRange>, CaptureError> CapturePolicy::capture_ranges() const {
  if (capture_overlap >= capture_duration) return fail(CaptureError{std::string(kOverlapTooLong)});
  const ExactDuration step = *capture_duration.checked_sub(capture_overlap);
  std::vector<CaptureRange> ranges;
  ExactDuration start;
  uint64_t index = 1;
  while (start < recording_duration) {
    const ExactDuration remainder = *recording_duration.checked_sub(start);
    const ExactDuration length = capture_duration < remainder ? capture_duration : remainder;
    ranges.push_back(CaptureRange{index, start, length});
    if (length < capture_duration) break;
    auto next = start.checked_add(step);
    if (!next) return fail(CaptureError{std::string(kOverflow)});
    start = *next;
    ++index;
  }
  return ranges;
}

}  // namespace vd::domain
