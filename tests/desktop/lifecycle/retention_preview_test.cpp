// How much recorded audio a shorter retention would delete, against a real recording index
// in a real profile: only chunks ending between the old and the new cut-off count, a period
// that is not shorter never opens the index, and the period's range is checked first.

#include <gtest/gtest.h>

#include <chrono>

#include "adapters/recording_store/sqlite_recording_store.hpp"
#include "backend/core/table.hpp"
#include "config/profile.hpp"
#include "config/settings.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace desktop::backend;

constexpr std::uint64_t kHour = 3'600'000;

std::uint64_t now_ms() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

class RetentionPreview : public ::testing::Test {
 protected:
  RetentionPreview() : ctx_(dir_.path() / "state", {}, {}) {
    const fs::path profile = dir_.path() / "profile";
    EXPECT_TRUE(vd::config::profile::initialize(profile).ok());
    auto settings = vd::config::Settings::read(profile / "settings.json");
    EXPECT_TRUE(settings.ok());
    settings->recording_root = (dir_.path() / "recordings").string();
    settings->recording_retention_hours = 72;
    EXPECT_TRUE(vd::config::profile::write_settings(profile, *settings).ok());
    Connection c;
    c.cli_path = "/nonexistent-engine";  // the preview never runs the engine
    c.config_path = (profile / "settings.json").string();
    c.managed = true;
    ctx_.set_connection(c);
  }

  void record(const char* id, std::uint64_t start, std::uint64_t end) {
    auto store = vd::adapters::SqliteRecordingStore::open(dir_.path() / "recordings");
    ASSERT_TRUE(store.ok()) << store.error().text();
    if (!session_) { ASSERT_TRUE(store->begin_session("s1", start).ok()); }
    session_ = true;
    ASSERT_TRUE(store->persist_finalized_chunk({id, "s1", vd::domain::RecordingSource::microphone(),
                                                std::string(id) + ".wav", start, end, 24000, 1, 16, 0,
                                                (end - start) * 24})
                    .ok()) << id;
  }

  Result<Answer> preview(const std::string& hours) {
    return dispatch(ctx_, *find_command("preview_retention_shortening"), *vd::json::parse(R"({"hours":)" + hours + "}"));
  }

  vd::test::TempDir dir_;
  Context ctx_;
  bool session_ = false;
};

TEST_F(RetentionPreview, CountsOnlyWhatTheShorterPeriodWouldRemove) {
  // Recorded chunks without their index: a shorter period must read the index and fails.
  fs::create_directories(dir_.path() / "recordings" / "chunks");
  auto missing = preview("24");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().display(), "failed to open recording index: recording index is missing");
  // A period that is not shorter answers 0 without opening the missing index.
  for (const char* hours : {"72", "720"}) {
    auto same = preview(hours);
    ASSERT_TRUE(same.ok()) << hours << ": " << same.error().display();
    EXPECT_EQ(same->to_compact(), "0");
  }

  const std::uint64_t now = now_ms();
  record("old", now - 100 * kHour, now - 99 * kHour);               // already past the stored period
  record("doomed", now - 48 * kHour, now - 48 * kHour + 90'000);    // between the cut-offs
  record("kept", now - 2 * kHour, now - 2 * kHour + 30'000);        // inside the new period
  auto answer = preview("24");
  ASSERT_TRUE(answer.ok()) << answer.error().display();
  EXPECT_EQ(answer->to_compact(), "90000");
}

TEST_F(RetentionPreview, RefusesPeriodsOutsideOneHourToThirtyDays) {
  for (const char* hours : {"0", "721"}) {
    auto answer = preview(hours);
    ASSERT_FALSE(answer.ok()) << hours;
    EXPECT_EQ(answer.error().display(), "Invalid recording retention period");
  }
  EXPECT_TRUE(preview("1").ok() || preview("1").error().display() != "Invalid recording retention period");
}

}  // namespace
