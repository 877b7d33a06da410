#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <memory>

#include "adapters/performance/file_recorder.hpp"
#include "diagnostics/performance_maintenance.hpp"
#include "profile.hpp"

namespace vd::performance {
namespace {

using namespace std::chrono_literals;
using test::Profile;
namespace fs = std::filesystem;

// A fixed "now" and traces dated relative to it.
const auto kNow = std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000));

class Folder : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directory(dir()); }
  fs::path dir() const { return profile_.performance(); }

  // Writes a file named `name` with `first_line` and dates it `age` before `now_`.
  fs::path put(const std::string& name, std::chrono::seconds age,
               const std::string& first_line = test::kIdentificationLine) {
    const fs::path path = dir() / name;
    std::ofstream(path) << first_line << (first_line.empty() ? "" : "\n");
    const auto when = std::chrono::duration_cast<std::chrono::seconds>((now_ - age).time_since_epoch()).count();
    struct timespec times[2] = {{when, 0}, {when, 0}};
    EXPECT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    return path;
  }
  static std::string trace(int i) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "t%05d", i);
    return "trace-" + std::string(buf) + ".performance.jsonl";
  }
  // Traces 0..n-1, trace 0 the oldest; all younger than a day.
  void put_traces(int n) {
    for (int i = 0; i < n; ++i) put(trace(i), std::chrono::seconds(3600 + (n - i)));
  }
  std::vector<std::string> names() const { return profile_.entries(); }
  std::vector<std::string> traces_from(int first, int last) const {
    std::vector<std::string> out;
    for (int i = first; i <= last; ++i) out.push_back(trace(i));
    return out;
  }

  Profile profile_;
  std::chrono::system_clock::time_point now_ = kNow;
};

TEST_F(Folder, CountLimitKeepsTheNewest) {
  put_traces(20);
  auto left = cleanup(dir(), false, true, kNow);
  ASSERT_TRUE(left.ok());
  EXPECT_EQ(*left, 15u);
  EXPECT_EQ(names(), traces_from(5, 19));

  put_traces(20);
  left = cleanup(dir(), false, false, kNow);
  ASSERT_TRUE(left.ok());
  EXPECT_EQ(*left, 16u);
  EXPECT_EQ(names(), traces_from(4, 19));
}

TEST_F(Folder, LockedTracesStayAndStillCount) {
  put_traces(20);
  test::HeldLock a(dir() / trace(0)), b(dir() / trace(1)), c(dir() / trace(2));
  auto left = cleanup(dir(), false, false, kNow);
  ASSERT_TRUE(left.ok());
  EXPECT_EQ(*left, 16u);
  auto want = traces_from(0, 2);
  for (auto& n : traces_from(7, 19)) want.push_back(n);
  EXPECT_EQ(names(), want);
}

TEST_F(Folder, AgeLimitUsesTheGivenClock) {
  put(trace(1), kTraceMaxAge);            // exactly 7 days: goes
  put(trace(2), kTraceMaxAge + 3600s);    // older: goes
  put(trace(3), kTraceMaxAge - 1s);       // just younger: stays
  put(trace(4), -3600s);                  // in the future: never old
  {
    test::HeldLock live(put(trace(5), kTraceMaxAge + 60s));  // old but in use: stays
    auto left = cleanup(dir(), false, false, kNow);
    ASSERT_TRUE(left.ok());
    EXPECT_EQ(*left, 3u);
    EXPECT_EQ(names(), (std::vector<std::string>{trace(3), trace(4), trace(5)}));
  }
  // A week later by the same clock, the future trace is old too (and the lock is gone).
  auto left = cleanup(dir(), false, false, kNow + kTraceMaxAge + 3600s);
  ASSERT_TRUE(left.ok());
  EXPECT_EQ(*left, 0u);
}

TEST_F(Folder, OnlyRealTracesAreConsidered) {
  put(".performance-preparing-Ab3dE9", 0s);                         // half-created: goes at once
  put(".performance-preparing-000000", 0s, "");                     // empty: not a trace
  put(trace(1), 0s, R"({"format":"zozovezor-performance","kind":"metadata","schema_version":1,"span_id":1})");
  put(trace(2), kTraceMaxAge + 1s, "{not json");
  put("trace-abc.performance.jsonl", kTraceMaxAge + 1s);            // name too short
  put("trace-ab_cde.performance.jsonl", kTraceMaxAge + 1s);         // not alphanumeric
  put("notes.txt", kTraceMaxAge + 1s);
  fs::create_directory(dir() / trace(3));
  fs::create_symlink(put("target", kTraceMaxAge + 1s), dir() / trace(4));
  const auto before = names();
  auto left = cleanup(dir(), false, false, kNow);
  ASSERT_TRUE(left.ok());
  EXPECT_EQ(*left, 0u);
  auto after = before;
  std::erase(after, ".performance-preparing-Ab3dE9");
  EXPECT_EQ(names(), after);

  // Remove-all goes through the same selection.
  put(trace(5), 0s);
  test::HeldLock live(dir() / trace(5));
  left = cleanup(dir(), true, false, kNow);
  ASSERT_TRUE(left.ok());
  EXPECT_EQ(*left, 0u);
  EXPECT_EQ(names(), after);
}

TEST_F(Folder, MaintenanceFollowsConsent) {
  now_ = std::chrono::system_clock::now();  // the delivery pass dates traces by the real clock
  put_traces(18);
  test::HeldLock live(dir() / trace(0));
  maintain_performance(profile_.root());  // consent on: count limit only
  EXPECT_EQ(names().size(), 16u + 1u);    // 16 traces plus the folder lock
  {
    test::HeldLock busy_diagnostics((std::ofstream(profile_.root() / "diagnostics.lock"),
                                     profile_.root() / "diagnostics.lock"));
    profile_.set_consent(false, 0);
    maintain_performance(profile_.root());  // skipped while another holds diagnostics.lock
    EXPECT_EQ(names().size(), 17u);
  }
  maintain_performance(profile_.root());  // consent off: every trace, the live one included
  EXPECT_EQ(names(), std::vector<std::string>{".performance.lock"});

  put_traces(2);
  std::ofstream(profile_.settings_path()) << "{broken";
  maintain_performance(profile_.root());  // unreadable settings count as no consent
  EXPECT_EQ(names(), std::vector<std::string>{".performance.lock"});
}

TEST(Maintenance, FolderStates) {
  Profile p;
  EXPECT_TRUE(maintain_locked(p.root(), false).ok());  // no folder: nothing to do
  EXPECT_FALSE(fs::exists(p.performance()));

  std::ofstream(p.performance()) << "x";
  auto r = maintain_locked(p.root(), false);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text, "Invalid performance storage");

  fs::remove(p.performance());
  fs::create_directory(p.performance());
  std::ofstream(p.performance() / ".performance.lock");
  test::HeldLock held(p.performance() / ".performance.lock");
  EXPECT_FALSE(maintain_locked(p.root(), false).ok());
}

}  // namespace
}  // namespace vd::performance
