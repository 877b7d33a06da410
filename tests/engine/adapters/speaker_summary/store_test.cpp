// Person-summary files on a real folder: state files by id hash, the opt-in, the daily-limit
// deadline and the locks that keep processes apart.

#include "adapters/speaker_summary/store.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "support/temp_dir.hpp"

namespace vd::adapters::speaker_summary {
namespace {

namespace fs = std::filesystem;

class SummaryStore : public ::testing::Test {
 protected:
  Roots roots() const { return {dir_.path() / "text", dir_.path() / "audio"}; }
  fs::path folder() const { return directory(roots().storage_root); }
  void put(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
  }
  static std::string text_of(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  test::TempDir dir_;
};

TEST_F(SummaryStore, StateFilesAreNamedByIdHash) {
  const fs::path alex = path(roots().storage_root, "alex");
  EXPECT_EQ(alex, folder() / "4135aa9dc1b842a653dea846903ddb95bfb8c5a10c504a7fa16e10bc31d1fdf0.json");
  EXPECT_NE(alex, path(roots().storage_root, "Alex"));
}

TEST_F(SummaryStore, StateSavesAndLoads) {
  const fs::path file = path(roots().storage_root, "alex");
  auto missing = load(file);
  ASSERT_TRUE(missing);
  EXPECT_EQ(*missing, State{});

  State s;
  s.enabled = true;
  s.next_check_ms = 5;
  s.generated_at_ms = 4;
  s.fingerprint = "f";
  s.summary = usecase::speaker_summary::Summary{{{"about", "Runs the team", {0}}}};
  s.error = "person_summary_pending";
  s.stale = true;
  {
    auto guard = lock(file);
    ASSERT_TRUE(guard);
    ASSERT_TRUE(save(file, s));
  }
  EXPECT_EQ(*load(file), s);
  EXPECT_EQ(text_of(file).rfind(R"({"version":1,"state":{"enabled":true,"next_check_ms":5,"generated_at_ms":4,)", 0), 0u);
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(fs::exists(folder() / (file.stem().string() + ".lock")));
}

TEST_F(SummaryStore, StateFilesOfOtherVersionsOrShapes) {
  const fs::path file = path(roots().storage_root, "alex");
  // An older client wrote neither the policy nor the flags.
  put(file, R"({"version":1,"state":{"enabled":true,"next_check_ms":42,"fingerprint":"f","evidence":[]}})");
  auto old = load(file);
  ASSERT_TRUE(old);
  EXPECT_EQ(old->next_check_ms, 42u);
  EXPECT_EQ(old->generation_policy, "");
  EXPECT_FALSE(old->stale);
  EXPECT_FALSE(old->updating);

  struct Case {
    const char* text;
    const char* code;
  };
  const Case cases[] = {
      {R"({"version":2,"state":{}})", "person_summary_version_unsupported"},
      {R"({"version":1.0,"state":{}})", "person_summary_version_unsupported"},
      {R"({"state":{}})", "person_summary_version_unsupported"},
      {R"({"version":1,"state":{"enabled":true}})", "person_summary_invalid_data"},
      {"{", "person_summary_invalid_data"},
  };
  for (const auto& c : cases) {
    put(file, c.text);
    auto r = load(file);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().text(), c.code) << c.text;
  }
}

TEST_F(SummaryStore, OptInFailsClosed) {
  EXPECT_EQ(*enabled(roots()), false);
  ASSERT_TRUE(configure(roots(), true));
  EXPECT_EQ(*enabled(roots()), true);
  EXPECT_EQ(text_of(settings_path(roots().storage_root)), R"({"enabled":true})");

  put(settings_path(roots().storage_root), R"({"enabled":false,"theme":"dark"})");
  EXPECT_EQ(*enabled(roots()), false);
  for (const char* broken : {"{}", R"({"enabled":true,"enabled":false})", "[", R"({"enabled":"yes"})"}) {
    put(settings_path(roots().storage_root), broken);
    auto r = enabled(roots());
    ASSERT_FALSE(r) << broken;
    EXPECT_EQ(r.error().text(), "person_summary_invalid_data") << broken;
  }
}

TEST_F(SummaryStore, HeldLocksAreBusyAtOnce) {
  const fs::path alex = path(roots().storage_root, "alex");
  auto held = lock(alex);
  ASSERT_TRUE(held);
  auto second = lock(alex);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().text(), "person_summary_busy");
  // Another person's lock and the opt-in are not affected.
  EXPECT_TRUE(lock(path(roots().storage_root, "bo")));
  EXPECT_TRUE(configure(roots(), false));

  auto settings = lock(settings_path(roots().storage_root));
  ASSERT_TRUE(settings);
  EXPECT_EQ(configure(roots(), true).error().text(), "person_summary_busy");
  EXPECT_EQ(*enabled(roots()), false);
}

TEST_F(SummaryStore, DailyLimitDeadline) {
  const fs::path file = daily_limit_path(roots().storage_root);
  EXPECT_EQ(*read_cooldown(file), 0u);
  fs::create_directories(folder());
  ASSERT_TRUE(save_cooldown(file, 1700000000123));
  EXPECT_EQ(text_of(file), "1700000000123");
  EXPECT_EQ(*read_cooldown(file), 1700000000123u);
  for (const char* broken : {"-5", "1.5", "soon", ""}) {
    put(file, broken);
    EXPECT_EQ(read_cooldown(file).error().text(), "person_summary_invalid_data") << broken;
  }
}

TEST_F(SummaryStore, RegisteredSpeakers) {
  put(roots().audio_root / "speakers" / "alex.wav", "RIFF");
  EXPECT_TRUE(registered(roots(), "alex"));
  EXPECT_EQ(registered(roots(), "Alex").error().text(), "person_summary_speaker_not_found");
  put(roots().storage_root / "speakers" / "names.json", "[");
  EXPECT_EQ(registered(roots(), "alex").error().text(), "person_summary_speakers_unavailable");
}

}  // namespace
}  // namespace vd::adapters::speaker_summary
