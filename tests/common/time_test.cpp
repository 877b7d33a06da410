#include "common/time.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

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

}  // namespace
}  // namespace vd
