#pragma once
// Time expressions typed on the command line become absolute Unix milliseconds here, once.
// Everything behind the command line sees half-open ranges [start, end).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/result.hpp"

namespace vd::cli::time_input {

using Range = std::pair<uint64_t, uint64_t>;

// RFC 3339 date-time with a mandatory offset; fractions of a millisecond are truncated.
Result<uint64_t, std::string> parse_datetime(std::string_view text);
// A positive decimal count followed by ms, s, m or h.
Result<uint64_t, std::string> parse_duration(std::string_view text);
// As parse_duration, but exactly "0s", "0m", "0h" and "0ms" give zero.
Result<uint64_t, std::string> parse_offset(std::string_view text);

// The day `date` (YYYY-MM-DD) at the offset `timezone` ("Z", "UTC" or +HH:MM / -HH:MM),
// or at the current local offset when absent.
Result<Range, std::string> date_range(std::string_view date, const std::optional<std::string>& timezone);
// Same, with the local offset supplied by the caller (seconds east of UTC), for tests.
Result<Range, std::string> date_range_at_offset(std::string_view date, std::optional<std::string_view> timezone,
                                                std::optional<int64_t> local_offset_seconds);

struct TimeRangeArgs {
  std::optional<uint64_t> from_unix_ms;
  std::optional<uint64_t> to_unix_ms;
  std::optional<uint64_t> from;
  std::optional<uint64_t> to;
  std::optional<uint64_t> last;

  // First matching form wins: --last (against `now_unix_ms`), --from/--to, the Unix bounds.
  Result<Range, std::string> resolve_at(uint64_t now_unix_ms) const;
  // Reads the system clock when --last is set.
  Result<Range, std::string> resolve() const;
  bool operator==(const TimeRangeArgs&) const = default;
};

}  // namespace vd::cli::time_input
