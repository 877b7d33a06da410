#include <gtest/gtest.h>

#include "cli/time_input.hpp"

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

  TimeRangeArgs last;
  last.last = 1800000;
  EXPECT_EQ(last.resolve_at(10000000).value(), (Range{8200000, 10000000}));
  EXPECT_EQ(last.resolve_at(5).error(), "range precedes Unix epoch");
}

}  // namespace
}  // namespace vd::cli::time_input
