#pragma once
// Clocks and local time. Wall-clock instants are Unix milliseconds (uint64_t); durations come
// from the monotonic clock. Local time follows the process time zone (TZ, /etc/localtime).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vd {

std::uint64_t now_unix_ms();  // wall clock; 0 for instants before 1970
std::uint64_t now_unix_ns();  // the same in nanoseconds
// "<prefix>-<process id>-<wall clock in Unix nanoseconds, 0 before 1970>": an id that differs
// between processes and over time, for requests sent to outside services.
std::string process_time_id(std::string_view prefix);
std::uint64_t monotonic_ms();
std::uint64_t monotonic_ns();

// Broken-down local time of an instant.
struct LocalTime {
  int year = 1970;
  int month = 1;        // 1..12
  int day = 1;          // 1..31
  int hour = 0;         // 0..23
  int minute = 0;       // 0..59
  int second = 0;       // 0..60 (leap second)
  int millisecond = 0;  // 0..999
  int weekday = 4;      // 0 = Sunday
  int year_day = 0;     // 0..365
  bool dst = false;
  std::int64_t utc_offset_seconds = 0;  // east of UTC is positive
};

// Empty when the instant cannot be represented as a calendar date.
std::optional<LocalTime> local_time(std::uint64_t unix_ms);
std::optional<std::int64_t> utc_offset_seconds(std::uint64_t unix_ms);

// Broken-down time of an instant seen at a fixed offset east of UTC (no time zone rules,
// `dst` false). Empty when the shifted instant falls outside the years 0000..9999.
std::optional<LocalTime> time_at_offset(std::uint64_t unix_ms, std::int64_t offset_seconds);

// Arithmetic on milliseconds that clamps at 0 and UINT64_MAX instead of wrapping.
std::uint64_t saturating_add_ms(std::uint64_t a, std::uint64_t b);
std::uint64_t saturating_sub_ms(std::uint64_t a, std::uint64_t b);

}  // namespace vd
