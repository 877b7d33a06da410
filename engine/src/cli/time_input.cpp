#include "cli/time_input.hpp"

#include <chrono>

#include "cli/parser.hpp"
#include "common/time.hpp"
#include "platform/effects/effects.hpp"

namespace vd::cli::time_input {

namespace {

constexpr std::string_view kDatetimeHint = "use a timezone-qualified datetime, e.g. 2026-09-11T15:00:00+09:00";
constexpr std::string_view kDurationHint = "use a duration such as 30m, 1h, 10s or 500ms";
constexpr std::string_view kDurationRange = "duration must be positive and fit milliseconds";
constexpr std::string_view kOutOfRange = "out of range integral type conversion attempted";

bool digits(std::string_view s, size_t at, size_t n, unsigned& out) {
  if (at + n > s.size()) return false;
  out = 0;
  for (size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + static_cast<unsigned>(s[i] - '0');
  }
  return true;
}

}  // namespace

Result<uint64_t, std::string> parse_datetime(std::string_view s) {
  const auto bad = [] { return fail(std::string(kDatetimeHint)); };
  unsigned year, month, day, hour, minute, second;
  if (!digits(s, 0, 4, year) || s.size() < 20 || s[4] != '-' || !digits(s, 5, 2, month) || s[7] != '-' ||
      !digits(s, 8, 2, day))
    return bad();
  if (s[10] != 'T' && s[10] != 't' && s[10] != ' ') return bad();
  if (!digits(s, 11, 2, hour) || s[13] != ':' || !digits(s, 14, 2, minute) || s[16] != ':' ||
      !digits(s, 17, 2, second))
    return bad();
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 || minute > 59 ||
      second > 59)
    return bad();
  size_t i = 19;
  int64_t millis = 0;
  if (i < s.size() && s[i] == '.') {
    ++i;
    const size_t start = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      if (i - start < 3) millis = millis * 10 + (s[i] - '0');
      ++i;
    }
    if (i == start) return bad();
    for (size_t k = i - start; k < 3; ++k) millis *= 10;
  }
  if (i >= s.size()) return bad();
  int64_t offset_seconds = 0;
  if (s[i] == 'Z' || s[i] == 'z') {
    ++i;
  } else if (s[i] == '+' || s[i] == '-') {
    const int sign = s[i] == '-' ? -1 : 1;
    unsigned oh, om;
    if (!digits(s, i + 1, 2, oh) || i + 3 >= s.size() || s[i + 3] != ':' || !digits(s, i + 4, 2, om) || oh > 23 ||
        om > 59)
      return bad();
    offset_seconds = sign * static_cast<int64_t>(oh * 3600 + om * 60);
    i += 6;
  } else {
    return bad();
  }
  if (i != s.size()) return bad();
  const int64_t seconds = days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second - offset_seconds;
  if (seconds < 0) return fail(std::string("datetime precedes Unix epoch"));
  return static_cast<uint64_t>(seconds) * 1000 + static_cast<uint64_t>(millis);
}

Result<uint64_t, std::string> parse_duration(std::string_view t) {
  if (t.empty()) return fail(std::string(kDurationHint));
  uint64_t factor;
  std::string_view number;
  if (t.size() >= 2 && t.substr(t.size() - 2) == "ms") {
    factor = 1;
    number = t.substr(0, t.size() - 2);
  } else {
    switch (t.back()) {
      case 'h': factor = 3'600'000; break;
      case 's': factor = 1'000; break;
      case 'm': factor = 60'000; break;
      default: return fail(std::string(kDurationHint));
    }
    number = t.substr(0, t.size() - 1);
  }
  const auto n = parser::parse_u64(number);
  if (!n || *n == 0 || *n > UINT64_MAX / factor) return fail(std::string(kDurationRange));
  return *n * factor;
}

Result<uint64_t, std::string> parse_offset(std::string_view t) {
  if (t == "0s" || t == "0m" || t == "0h" || t == "0ms") return uint64_t{0};
  return parse_duration(t);
}

Result<Range, std::string> date_range_at_offset(std::string_view s, std::optional<std::string_view> timezone,
                                                std::optional<int64_t> local_offset_seconds) {
  const auto component = [](const char* name) {
    return fail("the '" + std::string(name) + "' component could not be parsed");
  };
  unsigned year, month, day;
  if (!digits(s, 0, 4, year)) return component("year");
  // A separator that is missing counts as one that is not "-".
  constexpr std::string_view kSeparator = "a character literal was not valid";
  if (s.size() < 5 || s[4] != '-') return fail(std::string(kSeparator));
  if (!digits(s, 5, 2, month) || month < 1 || month > 12) return component("month");
  if (s.size() < 8 || s[7] != '-') return fail(std::string(kSeparator));
  if (!digits(s, 8, 2, day) || day < 1 || day > 31) return component("day");
  if (s.size() > 10) return fail(std::string("unexpected trailing characters; the end of input was expected"));
  if (day > days_in_month(year, month)) return fail(std::string("day was not in range"));

  int64_t offset;
  if (timezone && (*timezone == "Z" || *timezone == "UTC")) {
    offset = 0;
  } else if (timezone) {
    const std::string_view z = *timezone;
    unsigned oh, om;
    if (z.size() != 6 || (z[0] != '+' && z[0] != '-') || !digits(z, 1, 2, oh) || z[3] != ':' ||
        !digits(z, 4, 2, om) || oh > 25 || om > 59)
      return fail(std::string("timezone must be UTC or an offset such as +09:00"));
    offset = (z[0] == '-' ? -1 : 1) * static_cast<int64_t>(oh * 3600 + om * 60);
  } else {
    if (!local_offset_seconds || *local_offset_seconds > kMaxUtcOffsetSeconds ||
        *local_offset_seconds < -kMaxUtcOffsetSeconds)
      return fail(std::string("cannot determine timezone; specify --timezone +09:00"));
    offset = *local_offset_seconds;
  }
  if (year == 9999 && month == 12 && day == 31) return fail(std::string("date is out of range"));
  const int64_t start = days_from_civil(year, month, day) * 86400 - offset;
  const int64_t end = start + 86400;
  if (start < 0 || end < 0) return fail(std::string(kOutOfRange));
  return Range{static_cast<uint64_t>(start) * 1000, static_cast<uint64_t>(end) * 1000};
}

Result<Range, std::string> date_range(std::string_view date, const std::optional<std::string>& timezone) {
  std::optional<int64_t> local;
  if (!timezone) local = utc_offset_seconds(platform::effects().wall_ms());
  std::optional<std::string_view> tz;
  if (timezone) tz = *timezone;
  return date_range_at_offset(date, tz, local);
}

Result<Range, std::string> TimeRangeArgs::resolve_at(uint64_t now) const {
  uint64_t start, end;
  if (last) {
    if (now < *last) return fail(std::string("range precedes Unix epoch"));
    start = now - *last;
    end = now;
  } else if (from && to) {
    start = *from;
    end = *to;
  } else if (from_unix_ms && to_unix_ms) {
    start = *from_unix_ms;
    end = *to_unix_ms;
  } else {
    return fail(std::string("specify --from/--to, --last, or --from-unix-ms/--to-unix-ms"));
  }
  if (start >= end) return fail(std::string("start must be before end"));
  return Range{start, end};
}

Result<Range, std::string> TimeRangeArgs::resolve() const {
  uint64_t now = 0;
  if (last) {
    const uint64_t ns = platform::effects().wall_ns();
    if (ns == 0) return fail(std::string(kOutOfRange));
    now = ns / 1'000'000ULL;
  }
  return resolve_at(now);
}

}  // namespace vd::cli::time_input
