// Whether the recorder follows a request's sources, over recorder states and source entries,
// which recording folder a query names, and storage kept inside the profile in isolated builds.

#include <gtest/gtest.h>

#include "backend/recording/commands_recording.hpp"
#include "backend/core/table.hpp"
#include "config/profile.hpp"
#include "support/temp_dir.hpp"
#include "common/json.hpp"

namespace {

using namespace desktop::backend;
using vd::domain::PresetSettings;

PresetSettings settings(const std::string& text) {
  auto s = vd::json::from_text<PresetSettings>(text);
  EXPECT_TRUE(s.ok()) << text;
  return s.ok() ? *s : PresetSettings{};
}

// The microphone with echo cancellation against "org.ref", and the application "org.a".
const std::string kMicAndApp =
    R"({"pipeline":"default","keywords":[],"microphone":{"mode":"plain"},)"
    R"("applications":[{"bundle_id":"org.a","speaker":{"mode":"plain"}}],)"
    R"("microphone_echo_cancellation":{"reference_applications":["org.ref"]}})";
const std::string kNone = R"({"pipeline":"default","keywords":[],"microphone":null,"applications":[]})";

std::string status(const std::string& state, const std::string& mic, const std::string& app) {
  std::string sources;
  if (!mic.empty()) sources += R"({"source":{"source":"microphone"},"state":{"kind":")" + mic + R"("}})";
  if (!app.empty()) {
    if (!sources.empty()) sources += ",";
    sources += R"({"source":{"source":"application","bundle_id":"org.a"},"state":{"kind":")" + app + R"("}})";
  }
  return R"({"status":{"state":")" + state + R"(","sources":[)" + sources + "]}}";
}

TEST(FollowSources, RecorderStatesAndSourceEntries) {
  struct Case {
    std::string settings;
    std::string status;
    bool accepted;
  };
  const Case cases[] = {
      {kMicAndApp, status("active", "active", "active"), true},
      {kMicAndApp, status("degraded", "unavailable", "starting"), true},
      {kMicAndApp, status("starting", "active", "active"), true},
      {kMicAndApp, status("paused", "active", "active"), false},
      {kMicAndApp, status("shutting_down", "active", "active"), false},
      {kMicAndApp, status("active", "active", ""), false},        // the application is not recorded
      {kMicAndApp, status("active", "active", "stopped"), false},  // an entry in another state
      {kMicAndApp, R"({"status":{"sources":[]}})", false},         // no state
      {kMicAndApp, R"({"status":{"state":"active","sources":{}}})", false},
      {kMicAndApp, R"({"status":{"state":"active"}})", false},
      // The echo-cancellation reference is not expected; no selected source needs only a running recorder.
      {kNone, R"({"status":{"state":"active"}})", true},
      {kNone, R"({"status":{"state":"paused","sources":[]}})", false},
      {kNone, R"([])", false},
  };
  for (const Case& c : cases) {
    auto answer = vd::json::parse(c.status);
    ASSERT_TRUE(answer.ok()) << c.status;
    const auto r = validate_follow_sources(settings(c.settings), *answer);
    EXPECT_EQ(r.ok(), c.accepted) << c.settings << "\n" << c.status;
    if (!r.ok()) {
      EXPECT_EQ(r.error().display(), "Enable the selected sources in Recording settings and start recording.");
    }
  }
}

TEST(FollowSources, CoverageKeysListEachSourceOnce) {
  const PresetSettings s = settings(
      R"({"pipeline":"default","keywords":[],"microphone":{"mode":"plain"},)"
      R"("applications":[{"bundle_id":"org.a","speaker":{"mode":"plain"}}],)"
      R"("microphone_echo_cancellation":{"reference_applications":["org.b","org.a","org.c"]}})");
  EXPECT_EQ(vd::json::to_compact(coverage_sources(s)),
            R"([{"source":"microphone"},{"source":"application","bundle_id":"org.a"},)"
            R"({"source":"application","bundle_id":"org.b"},{"source":"application","bundle_id":"org.c"}])");
}

TEST(FollowSources, QueryRootPrefersTheExecutionRoot) {
  Context ctx("/nonexistent-state", Bundle{}, {});
  Connection c;
  c.cli_path = "/nonexistent-engine";
  c.recording_reference_root = "/reference";
  EXPECT_EQ(*query_recording_root(ctx, c), "/reference");
  c.recording_execution_root = "/execution";
  EXPECT_EQ(*query_recording_root(ctx, c), "/execution");
}

}  // namespace

// ---- storage kept inside the profile in isolated builds ----------------------------------

namespace {

using namespace desktop::backend;

class IsolatedStorage : public ::testing::Test {
 protected:
  IsolatedStorage() : ctx_(dir_.path() / "state", Bundle{"com.example.zozovezor.verification", {}}, {}) {
    auto made = vd::config::profile::initialize(profile_root());
    EXPECT_TRUE(made.ok()) << (made.ok() ? "" : made.error().text());
    std::filesystem::create_directories(profile_root() / "inside");
    std::filesystem::create_directories(dir_.path() / "outside");
    std::filesystem::create_symlink(dir_.path() / "outside", profile_root() / "escape");
    Connection c;
    c.cli_path = "/nonexistent-engine";  // no case below may reach the engine
    c.config_path = (profile_root() / "settings.json").string();
    c.managed = true;
    ctx_.set_connection(c);
  }
  std::filesystem::path profile_root() const { return dir_.path() / "profile"; }
  std::string failure(const std::string& args) {
    auto parsed = vd::json::parse(args);
    EXPECT_TRUE(parsed.ok()) << args;
    auto r = dispatch(ctx_, *find_command("storage_migration"), *parsed);
    EXPECT_FALSE(r.ok()) << args;
    return r.ok() ? "" : r.error().display();
  }

  vd::test::TempDir dir_;
  Context ctx_;
};

TEST_F(IsolatedStorage, DestinationsOutsideTheProfileAreRefusedBeforeTheEngine) {
  const std::string root = profile_root().string();
  const std::string outside = (dir_.path() / "outside").string();
  EXPECT_EQ(failure(R"({"action":"plan","target":"audio","parent":")" + outside + "\"}"),
            "Verification storage must remain inside its own profile.");
  // Through a link inside the profile, and by "..", is still outside.
  EXPECT_EQ(failure(R"({"action":"plan","target":"audio","parent":")" + root + "/escape\"}"),
            "Verification storage must remain inside its own profile.");
  EXPECT_EQ(failure(R"({"action":"plan","target":"audio","parent":")" + root + "/inside/../..\"}"),
            "Verification storage must remain inside its own profile.");
  // A sibling whose name merely starts with the profile's is outside.
  std::filesystem::create_directories(root + "-x");
  EXPECT_EQ(failure(R"({"action":"plan","target":"audio","parent":")" + root + "-x\"}"),
            "Verification storage must remain inside its own profile.");
  EXPECT_EQ(failure(R"({"action":"migrate","plan":{"destination":")" + outside + "/new\"}}"),
            "Verification storage must remain inside its own profile.");
  // Nothing to check.
  EXPECT_EQ(failure(R"({"action":"plan","target":"audio"})"), "Missing verification destination");
  EXPECT_EQ(failure(R"({"action":"x"})"), "Missing verification destination");
  EXPECT_EQ(failure(R"({"action":"migrate","plan":{"destination":5}})"), "Missing verification destination");
  // A folder that does not exist cannot be resolved.
  const std::string missing = failure(R"({"action":"plan","target":"audio","parent":")" + root + "/none\"}");
  EXPECT_NE(missing.find("No such file"), std::string::npos) << missing;
  // Inside the profile the check passes and the action decides.
  EXPECT_EQ(failure(R"({"action":"x","plan":{"destination":")" + root + "/inside/new\"}}"), "Unknown storage operation");
}

}  // namespace
