#include "common/time.hpp"

#include <time.h>

#include <cstdio>
#include <limits>

namespace vd {

std::optional<LocalTime> local_time(std::uint64_t unix_ms) {
  const std::uint64_t secs = unix_ms / 1000;
  if (secs > static_cast<std::uint64_t>(std::numeric_limits<time_t>::max())) return std::nullopt;
  const time_t t = static_cast<time_t>(secs);
  struct tm tm {};
  if (::localtime_r(&t, &tm) == nullptr) return std::nullopt;
  LocalTime lt;
  lt.year = tm.tm_year + 1900;
  lt.month = tm.tm_mon + 1;
  lt.day = tm.tm_mday;
  lt.hour = tm.tm_hour;
  lt.minute = tm.tm_min;
  lt.second = tm.tm_sec;
  lt.millisecond = static_cast<int>(unix_ms % 1000);
  lt.weekday = tm.tm_wday;
  lt.year_day = tm.tm_yday;
  lt.dst = tm.tm_isdst > 0;
  lt.utc_offset_seconds = tm.tm_gmtoff;
  return lt;
}

std::optional<std::int64_t> utc_offset_seconds(std::uint64_t unix_ms) {
  auto lt = local_time(unix_ms);
  if (!lt) return std::nullopt;
  return lt->utc_offset_seconds;
}

// Howard Hinnant's algorithms: the calendar repeats every 400 years (an era of 146097 days), and
// counting years from March puts the leap day at the end of the year.
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day) {
  const std::int64_t y = year - (month <= 2 ? 1 : 0);
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);                       // 0..399
  const unsigned doy = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;  // 0..365
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;                  // 0..146096
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

CivilDate civil_from_days(std::int64_t days) {
  const std::int64_t z = days + 719468;  // days since 0000-03-01
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;  // March is 0
  const unsigned day = doy - (153 * mp + 2) / 5 + 1;
  const unsigned month = mp < 10 ? mp + 3 : mp - 9;
  return {static_cast<std::int64_t>(yoe) + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

bool is_leap_year(std::int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

unsigned days_in_month(std::int64_t year, unsigned month) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap_year(year) ? 29 : kDays[month - 1];
}

std::optional<LocalTime> time_at_offset(std::uint64_t unix_ms, std::int64_t offset_seconds) {
  // 0000-01-01T00:00:00Z is 62167219200 seconds before the epoch; 10000-01-01 is 253402300800 after.
  constexpr std::int64_t kFirst = -62167219200, kEnd = 253402300800;
  if (unix_ms / 1000 > static_cast<std::uint64_t>(kEnd) + 2 * 86400) return std::nullopt;
  const std::int64_t secs = static_cast<std::int64_t>(unix_ms / 1000) + offset_seconds;
  if (secs < kFirst || secs >= kEnd) return std::nullopt;
  std::int64_t days = secs / 86400, rem = secs % 86400;
  if (rem < 0) {
    rem += 86400;
    --days;
  }
  const CivilDate date = civil_from_days(days);
  LocalTime lt;
  lt.year = static_cast<int>(date.year);
  lt.month = static_cast<int>(date.month);
  lt.day = static_cast<int>(date.day);
  lt.hour = static_cast<int>(rem / 3600);
  lt.minute = static_cast<int>(rem % 3600 / 60);
  lt.second = static_cast<int>(rem % 60);
  lt.millisecond = static_cast<int>(unix_ms % 1000);
  lt.weekday = static_cast<int>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
  lt.year_day = static_cast<int>(days - days_from_civil(date.year, 1, 1));
  lt.utc_offset_seconds = offset_seconds;
  return lt;
}

std::string format_time(const LocalTime& time, std::string_view pattern) {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::string out;
  char buf[32];
  const auto two = [&](int value) {
    std::snprintf(buf, sizeof buf, "%02d", value);
    out += buf;
  };
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '%' || i + 1 == pattern.size()) {
      out += pattern[i];
      continue;
    }
    switch (pattern[++i]) {
      case 'Y':
        std::snprintf(buf, sizeof buf, "%04d", time.year);
        out += buf;
        break;
      case 'm': two(time.month); break;
      case 'd': two(time.day); break;
      case 'H': two(time.hour); break;
      case 'M': two(time.minute); break;
      case 'S': two(time.second); break;
      case 'f':
        std::snprintf(buf, sizeof buf, "%03d", time.millisecond);
        out += buf;
        break;
      case 'a': out += kDays[((time.weekday % 7) + 7) % 7]; break;
      case 'b': out += kMonths[((time.month - 1) % 12 + 12) % 12]; break;
      case 'z': {
        const std::int64_t offset = time.utc_offset_seconds;
        const std::int64_t magnitude = offset < 0 ? -offset : offset;
        std::snprintf(buf, sizeof buf, "%c%02lld%02lld", offset < 0 ? '-' : '+',
                      static_cast<long long>(magnitude / 3600), static_cast<long long>(magnitude % 3600 / 60));
        out += buf;
        break;
      }
      case '%': out += '%'; break;
      case '-':
        if (i + 1 < pattern.size() && pattern[i + 1] == 'd') {
          ++i;
          out += std::to_string(time.day);
          break;
        }
        out += "%-";
        break;
      default:
        out += '%';
        out += pattern[i];
    }
  }
  return out;
}

std::uint64_t saturating_add_ms(std::uint64_t a, std::uint64_t b) {
  std::uint64_t sum = 0;
  return __builtin_add_overflow(a, b, &sum) ? std::numeric_limits<std::uint64_t>::max() : sum;
}

std::uint64_t saturating_sub_ms(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

}  // namespace vd
