#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "cli/time_input.hpp"
#include "support/fake_effects.hpp"

namespace vd::cli::time_input {
namespace {

TEST(TimeInput, Durations) {
  const std::vector<std::pair<std::string, uint64_t>> ok = {
      {"500ms", 500}, {"5m", 300000}, {"1h", 3600000}, {"+10s", 10000}, {"18446744073709551615ms", UINT64_MAX}};
  for (const auto& [t, v] : ok) EXPECT_EQ(parse_duration(t).value(), v) << t;
  for (std::string t : {"-10s", "1.5h", "ms", "h", "18446744073709551615s", "0m", "0ms"})
    EXPECT_EQ(parse_duration(t).error(), "duration must be positive and fit milliseconds") << t;
  for (std::string t : {"10", "10M", "1H", ""})
    EXPECT_EQ(parse_duration(t).error(), "use a duration such as 30m, 1h, 10s or 500ms") << t;
  EXPECT_EQ(parse_offset("0s").value(), 0u);
  EXPECT_FALSE(parse_offset("00m").ok());
}

TEST(TimeInput, Datetimes) {
  EXPECT_EQ(parse_datetime("2026-09-11T15:00:00.9999+09:00").value(), 1789106400999u);
  EXPECT_EQ(parse_datetime("1970-01-01T00:00:00Z").value(), 0u);
  EXPECT_EQ(parse_datetime("1969-12-31T23:59:59Z").error(), "datetime precedes Unix epoch");
  EXPECT_EQ(parse_datetime("2026-09-11T15:00:00").error(), "use a timezone-qualified datetime, e.g. 2026-09-11T15:00:00+09:00");
  EXPECT_FALSE(parse_datetime("2026-02-30T00:00:00Z").ok());
}

TEST(TimeInput, DatesAndRanges) {
  EXPECT_EQ(date_range_at_offset("2026-09-11", "+09:00", std::nullopt).value(), (Range{1789052400000, 1789138800000}));
  EXPECT_EQ(date_range_at_offset("2026-09-11", "UTC", std::nullopt).value(), (Range{1789084800000, 1789171200000}));
  EXPECT_EQ(date_range_at_offset("2026-09-11", std::nullopt, 0).value(), (Range{1789084800000, 1789171200000}));
  EXPECT_EQ(date_range_at_offset("2026-9-11", "Z", std::nullopt).error(), "the 'month' component could not be parsed");
  EXPECT_EQ(date_range_at_offset("2026-02-30", "Z", std::nullopt).error(), "day was not in range");
  EXPECT_EQ(date_range_at_offset("2026-09-11x", "Z", std::nullopt).error(),
            "unexpected trailing characters; the end of input was expected");
  for (std::string tz : {"09:00", "+9:00", "utc", "+09:00 "})
    EXPECT_EQ(date_range_at_offset("2026-09-11", tz, std::nullopt).error(), "timezone must be UTC or an offset such as +09:00");
  EXPECT_EQ(date_range_at_offset("1970-01-01", "+09:00", std::nullopt).error(), "out of range integral type conversion attempted");
  EXPECT_EQ(date_range_at_offset("9999-12-31", "Z", std::nullopt).error(), "date is out of range");
  EXPECT_EQ(date_range_at_offset("2026-09-11", std::nullopt, std::nullopt).error(),
            "cannot determine timezone; specify --timezone +09:00");

  EXPECT_EQ(date_range_at_offset("2026", "Z", std::nullopt).error(), "a character literal was not valid");
  EXPECT_EQ(date_range_at_offset("2026-09", "Z", std::nullopt).error(), "a character literal was not valid");
  EXPECT_EQ(date_range_at_offset("202", "Z", std::nullopt).error(), "the 'year' component could not be parsed");
  EXPECT_EQ(date_range_at_offset("2026-09-", "Z", std::nullopt).error(), "the 'day' component could not be parsed");

  TimeRangeArgs last;
  last.last = 1800000;
  EXPECT_EQ(last.resolve_at(10000000).value(), (Range{8200000, 10000000}));
  EXPECT_EQ(last.resolve_at(5).error(), "range precedes Unix epoch");
}

// Sets TZ for one test and restores it afterwards.
class LocalZone {
 public:
  explicit LocalZone(const char* zone) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~LocalZone() {
    if (old_) ::setenv("TZ", old_->c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
  }

 private:
  std::optional<std::string> old_;
};

TEST(TimeInput, DateWithoutTimezoneUsesTheLocalOffsetOfNow) {
  // The offset in effect now, with seconds, within +-25:59:59.
  constexpr int64_t kLimit = 25 * 3600 + 59 * 60 + 59;
  EXPECT_EQ(date_range_at_offset("2026-09-11", std::nullopt, kLimit).value().first, (1789084800 - kLimit) * 1000u);
  EXPECT_TRUE(date_range_at_offset("2026-09-11", std::nullopt, -kLimit).ok());
  for (int64_t outside : {kLimit + 1, -kLimit - 1})
    EXPECT_EQ(date_range_at_offset("2026-09-11", std::nullopt, outside).error(),
              "cannot determine timezone; specify --timezone +09:00");
  {
    LocalZone zone("<+0530>-5:30");
    EXPECT_EQ(date_range("2026-09-11", std::nullopt).value(), date_range("2026-09-11", "+05:30").value());
  }
  {
    // With daylight saving, a winter and a summer date both use one offset: the one in effect at
    // the effects' wall clock.
    LocalZone zone("EST5EDT,M3.2.0,M11.1.0");
    const uint64_t utc_start = date_range("2026-01-15", "UTC").value().first;
    const uint64_t utc_summer_start = date_range("2026-07-15", "UTC").value().first;
    for (const auto& [now, offset_hours] : {std::pair<uint64_t, uint64_t>{1768478400000, 5},  // 2026-01-15, EST
                                           {1784116800000, 4}}) {                            // 2026-07-15, EDT
      test::FakeEffects fake(now);
      platform::ScopedEffects scoped(fake);
      EXPECT_EQ(date_range("2026-01-15", std::nullopt).value().first, utc_start + offset_hours * 3600000) << now;
      EXPECT_EQ(date_range("2026-07-15", std::nullopt).value().first, utc_summer_start + offset_hours * 3600000)
          << now;
    }
  }
}

}  // namespace
}  // namespace vd::cli::time_input
