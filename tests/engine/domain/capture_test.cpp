// Capture windows laid out over a recording.

#include "domain/capture.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <tuple>
#include <vector>

namespace {
using vd::domain::CapturePolicy;
using vd::domain::CaptureRange;
using vd::domain::ExactDuration;

ExactDuration secs(uint64_t s, uint32_t nanos = 0) { return {s, nanos}; }

// (index, start, length) with whole seconds.
using Window = std::tuple<uint64_t, uint64_t, uint64_t>;

std::vector<Window> windows(uint64_t recording, uint64_t window = 480, uint64_t overlap = 15) {
  auto r = CapturePolicy{secs(recording), secs(window), secs(overlap)}.capture_ranges();
  EXPECT_TRUE(r.ok());
  std::vector<Window> out;
  for (const CaptureRange& c : *r) {
    EXPECT_EQ(c.start_offset.nanos, 0u);
    EXPECT_EQ(c.duration.nanos, 0u);
    out.emplace_back(c.index, c.start_offset.seconds, c.duration.seconds);
  }
  return out;
}

TEST(CapturePolicy, WindowTableFor480SecondsWith15SecondOverlap) {
  const struct {
    uint64_t recording;
    std::vector<Window> expected;
  } table[] = {
      {0, {}},
      {100, {{1, 0, 100}}},
      {480, {{1, 0, 480}, {2, 465, 15}}},
      {944, {{1, 0, 480}, {2, 465, 479}}},
      {945, {{1, 0, 480}, {2, 465, 480}, {3, 930, 15}}},
      {1000, {{1, 0, 480}, {2, 465, 480}, {3, 930, 70}}},
  };
  for (const auto& row : table) EXPECT_EQ(windows(row.recording), row.expected) << row.recording << " s";
}

TEST(CapturePolicy, WindowCountAndLastWindowReachesTheEnd) {
  for (uint64_t t : {1u, 479u, 480u, 481u, 929u, 930u, 3600u, 7201u}) {
    const auto w = windows(t);
    const uint64_t expected = t < 480 ? 1 : (t - 480) / 465 + 2;
    EXPECT_EQ(w.size(), expected) << t;
    const auto& [index, start, length] = w.back();
    EXPECT_EQ(start + length, t);
    EXPECT_LT(length, 480u) << t;
  }
}

TEST(CapturePolicy, FractionalRecording) {
  auto r = CapturePolicy{secs(480, 500'000'000), secs(480), secs(15)}.capture_ranges();
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r->size(), 2u);
  EXPECT_EQ((*r)[0], (CaptureRange{1, secs(0), secs(480)}));
  EXPECT_EQ((*r)[1], (CaptureRange{2, secs(465), secs(15, 500'000'000)}));
  EXPECT_EQ(*(*r)[1].end_offset(), secs(480, 500'000'000));
}

TEST(CapturePolicy, FractionalWindowAndOverlap) {
  // Step 0.75 s, recording 2 s: starts 0, 0.75, 1.5; last window 0.5 s.
  auto r = CapturePolicy{secs(2), secs(1), secs(0, 250'000'000)}.capture_ranges();
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r->size(), 3u);
  EXPECT_EQ((*r)[1].start_offset, secs(0, 750'000'000));
  EXPECT_EQ((*r)[2].start_offset, secs(1, 500'000'000));
  EXPECT_EQ((*r)[2].duration, secs(0, 500'000'000));
  EXPECT_EQ(*(*r)[2].end_offset(), secs(2));
}

TEST(CapturePolicy, NoOverlapGivesBackToBackWindows) {
  EXPECT_EQ(windows(960, 480, 0), (std::vector<Window>{{1, 0, 480}, {2, 480, 480}}));
  EXPECT_EQ(windows(961, 480, 0), (std::vector<Window>{{1, 0, 480}, {2, 480, 480}, {3, 960, 1}}));
}

TEST(CapturePolicy, OverlapNotSmallerThanWindowIsRefused) {
  for (auto overlap : {secs(480), secs(481), secs(480, 1)}) {
    auto r = CapturePolicy{secs(1000), secs(480), overlap}.capture_ranges();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text, "capture overlap must be smaller than capture duration");
  }
}

TEST(CapturePolicy, OverflowIsAnErrorNotAWrap) {
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  const CaptureRange far{1, secs(kMax, 999'999'999), secs(0, 1)};
  ASSERT_FALSE(far.end_offset().ok());
  EXPECT_EQ(far.end_offset().error().text, "overflow when adding durations");
  EXPECT_EQ(*CaptureRange({1, secs(kMax - 1, 600'000'000), secs(0, 400'000'000)}).end_offset(), secs(kMax));

  // Windows near the largest duration still end exactly at the recording's end.
  auto r = CapturePolicy{secs(kMax, 999'999'999), secs(kMax / 2 + 1), secs(1)}.capture_ranges();
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r->size(), 3u);
  EXPECT_EQ(r->back().start_offset, secs(kMax - 1));
  EXPECT_EQ(*r->back().end_offset(), secs(kMax, 999'999'999));
}

TEST(ExactDuration, MillisecondConversions) {
  EXPECT_EQ(ExactDuration::from_millis(480'500), secs(480, 500'000'000));
  EXPECT_EQ(secs(480, 500'999'999).as_millis(), 480'500u);
  EXPECT_EQ(secs(std::numeric_limits<uint64_t>::max()).as_millis(), std::numeric_limits<uint64_t>::max());
  EXPECT_LT(secs(1, 5), secs(2));
  EXPECT_LT(secs(1, 5), secs(1, 6));
}

}  // namespace
