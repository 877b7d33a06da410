#include "common/time.hpp"

#include <time.h>

#include <chrono>
#include <limits>

namespace vd {

std::uint64_t now_unix_ms() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

std::uint64_t monotonic_ns() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000ULL + static_cast<std::uint64_t>(ts.tv_nsec);
}

std::uint64_t monotonic_ms() { return monotonic_ns() / 1'000'000ULL; }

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

std::uint64_t saturating_add_ms(std::uint64_t a, std::uint64_t b) {
  std::uint64_t sum = 0;
  return __builtin_add_overflow(a, b, &sum) ? std::numeric_limits<std::uint64_t>::max() : sum;
}

std::uint64_t saturating_sub_ms(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

}  // namespace vd
