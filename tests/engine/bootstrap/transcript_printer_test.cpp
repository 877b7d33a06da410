#include "bootstrap/transcript_printer.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <cstdint>
#include <optional>

namespace {

using vd::bootstrap::transcript_list_started_at;

TEST(TranscriptListStartedAt, LocalWallClockAtTheRunsOwnOffset) {
  // POSIX zone rule: no zone database needed.
  ::setenv("TZ", "EST5EDT,M3.2.0,M11.1.0", 1);
  ::tzset();
  struct Case {
    std::optional<std::uint64_t> unix_ms;
    const char* want;
  };
  const Case cases[] = {
      {1705320000000, "2024-01-15 07:00"},  // winter: EST
      {1719835200000, "2024-07-01 08:00"},  // summer: EDT
      {0, "1969-12-31 19:00"},              // west of the epoch: the day before it
      {253402300799999, "9999-12-31 18:59"},
      {253402300800000, "-"},
      {std::nullopt, "-"},
  };
  for (const auto& c : cases) EXPECT_EQ(transcript_list_started_at(c.unix_ms), c.want) << c.unix_ms.value_or(0);
  ::unsetenv("TZ");
  ::tzset();
}

}  // namespace
