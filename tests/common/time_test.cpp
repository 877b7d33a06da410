#include "common/time.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace vd {
namespace {

// Switches the process time zone for one test. POSIX rules need no zone database.
class LocalTimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* tz = ::getenv("TZ")) saved_ = tz;
  }
  void TearDown() override {
    if (saved_) {
      ::setenv("TZ", saved_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }
  static void use_zone(const char* tz) {
    ::setenv("TZ", tz, 1);
    ::tzset();
  }

 private:
  std::optional<std::string> saved_;
};

TEST_F(LocalTimeTest, BrokenDownTimeAndOffset) {
  struct Case {
    const char* tz;
    std::uint64_t unix_ms;
    int year, month, day, hour, minute, second, millisecond, weekday;
    bool dst;
    std::int64_t offset;
  };
  const char* kNewYork = "EST5EDT,M3.2.0,M11.1.0";
  const Case cases[] = {
      {"UTC0", 0, 1970, 1, 1, 0, 0, 0, 0, 4, false, 0},
      {"JST-9", 1700000000123, 2023, 11, 15, 7, 13, 20, 123, 3, false, 32400},
      {"IST-5:30", 1700000000123, 2023, 11, 15, 3, 43, 20, 123, 3, false, 19800},
      {kNewYork, 1705320000000, 2024, 1, 15, 7, 0, 0, 0, 1, false, -18000},
      {kNewYork, 1719835200000, 2024, 7, 1, 8, 0, 0, 0, 1, true, -14400},
      // The spring-forward instant: 01:59:59.999 EST is followed by 03:00:00.000 EDT.
      {kNewYork, 1710053999999, 2024, 3, 10, 1, 59, 59, 999, 0, false, -18000},
      {kNewYork, 1710054000000, 2024, 3, 10, 3, 0, 0, 0, 0, true, -14400},
  };
  for (const auto& c : cases) {
    use_zone(c.tz);
    auto lt = local_time(c.unix_ms);
    ASSERT_TRUE(lt.has_value()) << c.tz << " " << c.unix_ms;
    EXPECT_EQ(lt->year, c.year);
    EXPECT_EQ(lt->month, c.month);
    EXPECT_EQ(lt->day, c.day);
    EXPECT_EQ(lt->hour, c.hour);
    EXPECT_EQ(lt->minute, c.minute);
    EXPECT_EQ(lt->second, c.second);
    EXPECT_EQ(lt->millisecond, c.millisecond);
    EXPECT_EQ(lt->weekday, c.weekday);
    EXPECT_EQ(lt->dst, c.dst) << c.tz << " " << c.unix_ms;
    EXPECT_EQ(lt->utc_offset_seconds, c.offset) << c.tz << " " << c.unix_ms;
    EXPECT_EQ(utc_offset_seconds(c.unix_ms), c.offset);
  }
}

TEST(CivilDate, KnownDaysBothWays) {
  struct Case {
    std::int64_t year;
    unsigned month, day;
    std::int64_t days;
  };
  const Case cases[] = {
      {1970, 1, 1, 0},          {1969, 12, 31, -1},     {2000, 2, 29, 11016},      {2000, 3, 1, 11017},
      {1900, 2, 28, -25509},    {1900, 3, 1, -25508},   {2100, 2, 28, 47540},      {2100, 3, 1, 47541},
      {2024, 2, 29, 19782},     {1600, 2, 29, -135081}, {2038, 1, 19, 24855},      {1, 1, 1, -719162},
      {0, 1, 1, -719528},       {-1, 12, 31, -719529},  {9999, 12, 31, 2932896},   {10000, 1, 1, 2932897},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(days_from_civil(c.year, c.month, c.day), c.days) << c.year << "-" << c.month << "-" << c.day;
    EXPECT_EQ(civil_from_days(c.days), (CivilDate{c.year, c.month, c.day})) << c.days;
  }
}

TEST(CivilDate, MonthLengthsAndLeapYears) {
  struct Case {
    std::int64_t year;
    unsigned month, days;
  };
  const Case cases[] = {{2023, 2, 28}, {2024, 2, 29}, {1900, 2, 28}, {2000, 2, 29}, {2100, 2, 28}, {0, 2, 29},
                        {-4, 2, 29},   {-100, 2, 28}, {2023, 1, 31}, {2023, 4, 30}, {2024, 12, 31}, {2024, 3, 31}};
  for (const auto& c : cases) {
    EXPECT_EQ(days_in_month(c.year, c.month), c.days) << c.year << "-" << c.month;
    if (c.month == 2) {
      EXPECT_EQ(is_leap_year(c.year), c.days == 29) << c.year;
    }
  }
}

// Every day from 1000 BC to past the year 10000, counted one at a time against a calendar kept
// by hand.
TEST(CivilDate, AgreesWithPlainDayCountingEveryDay) {
  constexpr unsigned kLengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const auto leap = [](std::int64_t y) { return y % 400 == 0 || (y % 4 == 0 && y % 100 != 0); };
  CivilDate date{-1000, 1, 1};
  std::int64_t days = -1084770;
  for (; date.year <= 10001; ++days) {
    ASSERT_EQ(days_from_civil(date.year, date.month, date.day), days) << date.year << "-" << date.month << "-" << date.day;
    ASSERT_EQ(civil_from_days(days), date) << days;
    const unsigned length = date.month == 2 && leap(date.year) ? 29 : kLengths[date.month - 1];
    if (++date.day > length) {
      date.day = 1;
      if (++date.month > 12) {
        date.month = 1;
        ++date.year;
      }
    }
  }
  EXPECT_EQ(days_from_civil(10002, 1, 1), days);
}

TEST(TimeAtOffset, DateWeekdayAndDayOfYear) {
  struct Case {
    std::uint64_t unix_ms;
    std::int64_t offset;
    int year, month, day, hour, weekday, year_day;
  };
  const Case cases[] = {
      {1735687800000, 0, 2024, 12, 31, 23, 2, 365},      // the last day of a leap year
      {1735687800000, 3600, 2025, 1, 1, 0, 3, 0},        // the offset carries it into the next year
      {1677628800000, 0, 2023, 3, 1, 0, 3, 59},          // March 1st of a common year
      {0, -4 * 3600, 1969, 12, 31, 20, 3, 364},          // west of the epoch
  };
  for (const auto& c : cases) {
    const auto t = time_at_offset(c.unix_ms, c.offset);
    ASSERT_TRUE(t.has_value()) << c.unix_ms;
    EXPECT_EQ((std::array{t->year, t->month, t->day, t->hour, t->weekday, t->year_day}),
              (std::array{c.year, c.month, c.day, c.hour, c.weekday, c.year_day}))
        << c.unix_ms << " at " << c.offset;
  }
}

TEST(SaturatingMs, ClampsInsteadOfWrapping) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    std::uint64_t a, b, sum, difference;
  };
  const Case cases[] = {
      {5, 3, 8, 2},
      {3, 5, 8, 0},
      {0, 0, 0, 0},
      {kMax, 1, kMax, kMax - 1},
      {kMax - 1, 1, kMax, kMax - 2},
      {kMax, kMax, kMax, 0},
      {1, kMax, kMax, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(saturating_add_ms(c.a, c.b), c.sum) << c.a << " + " << c.b;
    EXPECT_EQ(saturating_sub_ms(c.a, c.b), c.difference) << c.a << " - " << c.b;
  }
}

// One table for instants written at a fixed offset (west of the epoch included) and in a zone
// with daylight saving at both of its changes.
TEST_F(LocalTimeTest, FormatTimeWritesTheFieldsOfThePattern) {
  struct Case {
    const char* tz;  // nullptr: at `offset`, without zone rules
    std::uint64_t unix_ms;
    std::int64_t offset;
    const char* pattern;
    const char* want;
  };
  const char* kNewYork = "EST5EDT,M3.2.0,M11.1.0";
  const char* kRunId = "%Y%m%dT%H%M%S_%f%z";
  const Case cases[] = {
      {nullptr, 0, 0, "%Y-%m-%dT%H:%M:%SZ", "1970-01-01T00:00:00Z"},
      {nullptr, 0, -5 * 3600, "%Y-%m-%d %H:%M:%S %z", "1969-12-31 19:00:00 -0500"},
      {nullptr, 999, -kMaxUtcOffsetSeconds, kRunId, "19691230T220001_999-2559"},
      {nullptr, 0, kMaxUtcOffsetSeconds, kRunId, "19700102T015959_000+2559"},
      {nullptr, 1709210103007, -(3 * 3600 + 1800), kRunId, "20240229T090503_007-0330"},
      {nullptr, 1709199303007, -1830, kRunId, "20240229T090433_007-0030"},  // offset seconds are not written
      {nullptr, 253402300799999, 0, "%Y%m%dT%H%M%SZ", "99991231T235959Z"},
      {nullptr, 1733321181000, 0, "%a %b %-d %H:%M:%S %Y", "Wed Dec 4 14:06:21 2024"},
      {nullptr, 1733321181000, 0, "%d%%%q%", "04%%q%"},
      // Spring forward: 01:59:59.999 EST is followed by 03:00:00.000 EDT.
      {kNewYork, 1710053999999, 0, "%Y-%m-%d %H:%M:%S.%f %z", "2024-03-10 01:59:59.999 -0500"},
      {kNewYork, 1710054000000, 0, "%Y-%m-%d %H:%M:%S.%f %z", "2024-03-10 03:00:00.000 -0400"},
      // Fall back: the hour from 01:00 is seen twice, first in EDT, then in EST.
      {kNewYork, 1730613599999, 0, "%Y-%m-%d %H:%M:%S.%f %z", "2024-11-03 01:59:59.999 -0400"},
      {kNewYork, 1730613600000, 0, "%Y-%m-%d %H:%M:%S.%f %z", "2024-11-03 01:00:00.000 -0500"},
  };
  for (const auto& c : cases) {
    std::optional<LocalTime> t;
    if (c.tz) {
      use_zone(c.tz);
      t = local_time(c.unix_ms);
    } else {
      t = time_at_offset(c.unix_ms, c.offset);
    }
    ASSERT_TRUE(t.has_value()) << c.unix_ms;
    EXPECT_EQ(format_time(*t, c.pattern), c.want) << c.unix_ms << " " << c.pattern;
  }
  // No four-digit year past 9999: there is no time to write.
  EXPECT_FALSE(time_at_offset(253402300800000, 0).has_value());
  EXPECT_FALSE(time_at_offset(253402300799999, 1).has_value());
}

}  // namespace
}  // namespace vd
