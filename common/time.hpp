#pragma once
// Local time and instant arithmetic. Wall-clock instants are Unix milliseconds (uint64_t); the
// clocks themselves are read through the effects seam (platform/effects). Local time follows the
// process time zone (TZ, /etc/localtime).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vd {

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

// The widest UTC offset the system shows or accepts: +-25:59:59.
inline constexpr std::int64_t kMaxUtcOffsetSeconds = 25 * 3600 + 59 * 60 + 59;

// Empty when the instant cannot be represented as a calendar date.
std::optional<LocalTime> local_time(std::uint64_t unix_ms);
std::optional<std::int64_t> utc_offset_seconds(std::uint64_t unix_ms);

// Broken-down time of an instant seen at a fixed offset east of UTC (no time zone rules,
// `dst` false). Empty when the shifted instant falls outside the years 0000..9999.
std::optional<LocalTime> time_at_offset(std::uint64_t unix_ms, std::int64_t offset_seconds);

// `time` written by `pattern`: %Y the year (at least four digits), %m %d %H %M %S two-digit fields,
// %f the milliseconds (three digits), %a and %b English day and month abbreviations (whatever the
// process locale), %z the offset as +HHMM, %% a percent sign; "%-d" writes the day without a
// leading zero. Every other character stands as it is.
std::string format_time(const LocalTime& time, std::string_view pattern);

// A date of the proleptic Gregorian calendar.
struct CivilDate {
  std::int64_t year = 1970;
  unsigned month = 1;  // 1..12
  unsigned day = 1;    // 1..31
  bool operator==(const CivilDate&) const = default;
};

// Days since 1970-01-01 of a date, negative before it. The month must be 1..12 and the day
// 1..31; a day past the month's end counts on into the next month.
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day);
// The date that lies `days` days after 1970-01-01 (before it when negative).
CivilDate civil_from_days(std::int64_t days);
bool is_leap_year(std::int64_t year);
// 28..31; the month must be 1..12.
unsigned days_in_month(std::int64_t year, unsigned month);

// Arithmetic on milliseconds that clamps at 0 and UINT64_MAX instead of wrapping.
std::uint64_t saturating_add_ms(std::uint64_t a, std::uint64_t b);
std::uint64_t saturating_sub_ms(std::uint64_t a, std::uint64_t b);

}  // namespace vd
