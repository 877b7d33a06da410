// Start-up with the real engine in the bundle's resources: which connection the desktop ends up
// with, the reference-recordings option, and the ready file.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "backend/core/context.hpp"
#include "backend/core/json_files.hpp"
#include "backend/setup/startup.hpp"
#include "common/file_lock.hpp"
#include "diagnostics/report.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace desktop::backend;

class StartUp : public ::testing::Test {
 protected:
  StartUp() {
    fs::create_directories(resources());
    fs::create_symlink(VD_ENGINE_BINARY, resources() / "viduza-dazo");
  }
  fs::path home() const { return dir_.path(); }
  fs::path resources() const { return home() / "Resources"; }
  fs::path state() const { return home() / "state"; }

  Context context(std::vector<std::string> extra = {}) {
    std::vector<std::string> env{"HOME=" + home().string(), "XDG_DATA_HOME=" + (home() / "data").string(),
                                 "PATH=/usr/bin:/bin", "VIDUZA_DAZO_DESKTOP_STATE_DIR=" + state().string()};
    env.insert(env.end(), extra.begin(), extra.end());
    return Context(state(), Bundle{kBundleIdentifier, resources()}, env);
  }

  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  vd::test::TempDir dir_;
};

TEST_F(StartUp, AStoredUnmanagedConnectionSurvivesAndAManagedOneIsMadeAnew) {
  const fs::path dotenv = home() / "dev.env";
  std::ofstream(dotenv) << "X=1\n";
  fs::create_directories(state());
  std::ofstream(state() / "connection.json")
      << R"({"cli_path":")" << (resources() / "viduza-dazo").string() << R"(","dotenv_path":")" << dotenv.string() << "\"}";
  Context unmanaged = context();
  ASSERT_TRUE(setup(unmanaged, {}).ok());
  ASSERT_TRUE(unmanaged.connection());
  EXPECT_FALSE(unmanaged.connection()->managed);
  EXPECT_EQ(unmanaged.connection()->config_path, dotenv.string());
  EXPECT_EQ(unmanaged.connection()->working_directory, (state() / "execution").string());
  EXPECT_NE(read(state() / "connection.json").find("\"config_path\": \"" + dotenv.string()), std::string::npos);

  std::ofstream(state() / "connection.json")
      << R"({"managed":true,"cli_path":"/gone/viduza-dazo","config_path":"/old/settings.json"})";
  Context managed = context();
  auto made = setup(managed, {});
  ASSERT_TRUE(made.ok()) << made.error().display();
  EXPECT_TRUE(managed.connection()->managed);
  EXPECT_EQ(managed.connection()->config_path, (home() / "data/zozovezor/settings.json").string());
  EXPECT_EQ(managed.connection()->cli_path, (resources() / "viduza-dazo").string());
}

TEST_F(StartUp, ReferenceRecordingsNeedAnIsolatedBuildAndAFolder) {
  Context ctx = context();
  EXPECT_EQ(setup(ctx, {"--verification-recordings"}).error().display(), "Missing recording reference path");
  fs::create_directories(home() / "refs");
  std::ofstream(home() / "refs" / "index.sqlite3") << "";
  EXPECT_EQ(setup(ctx, {"--verification-recordings", (home() / "refs").string()}).error().display(),
            "Recording references require an isolated distribution bundle.");
  EXPECT_FALSE(ctx.connection()) << "a failed start-up registers nothing";
}

TEST_F(StartUp, TheReadyFileIsCreatedOnce) {
  const fs::path ready = home() / "ready";
  Context first = context({"VIDUZA_DAZO_DESKTOP_READY_FILE=" + ready.string()});
  bool shell_services = false;
  auto r = setup(first, {}, [&] {
    shell_services = true;
    EXPECT_FALSE(fs::exists(ready)) << "the ready file comes once start-up has finished";
  });
  ASSERT_TRUE(r.ok()) << r.error().display();
  EXPECT_TRUE(shell_services);
  EXPECT_EQ(read(ready), "ready");
  // A new installation has accepted no terms: nothing of theirs started (the watcher's launch
  // would have made the calendar folder before setup returned).
  EXPECT_FALSE(fs::exists(state() / "calendar"));
  struct stat st {};
  ASSERT_EQ(::stat(state().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  Context second = context({"VIDUZA_DAZO_DESKTOP_READY_FILE=" + ready.string()});
  EXPECT_FALSE(setup(second, {}).ok()) << "an existing ready file ends start-up";
}

// Terms accepted in an earlier run: start-up starts the engine diagnostics of the managed
// profile and the calendar watcher, then writes the ready file.
TEST_F(StartUp, AcceptedTermsStartDiagnosticsAndTheCalendarWatcherBeforeTheReadyFile) {
  fs::create_directories(state());
  std::ofstream(state() / "service-terms.json") << R"({"version":"2026-11-20","acceptedAt":1760000000})";
  const bool diagnostics_unstarted = !vd::diagnostics::root().has_value();
  const fs::path ready = home() / "ready";
  Context ctx = context({"VIDUZA_DAZO_DESKTOP_READY_FILE=" + ready.string()});
  auto r = setup(ctx, {}, [&] { EXPECT_FALSE(fs::exists(state() / "calendar")) << "after the shell's services"; });
  ASSERT_TRUE(r.ok()) << r.error().display();
  EXPECT_EQ(read(ready), "ready");
  const fs::path profile = home() / "data/zozovezor";
  if (diagnostics_unstarted) {
    ASSERT_TRUE(vd::diagnostics::root().has_value());
    EXPECT_EQ(*vd::diagnostics::root(), profile);
  }
  // The engine's watcher names itself in the calendar folder once it runs.
  const fs::path owner = state() / "calendar" / "watch-owner.json";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!fs::exists(owner) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(fs::exists(owner));
  const auto named = vd::json::parse(read(owner));
  ASSERT_TRUE(named.ok()) << read(owner);
  ASSERT_NE(named->find("pid"), nullptr) << read(owner);
  EXPECT_NE(named->find("pid")->to_compact(), std::to_string(::getpid()));
}

// A verification build holds its profile's development usage lock for as long as it runs, so
// the profile is not refreshed under it.
TEST_F(StartUp, AVerificationBuildHoldsItsProfilesUsageLock) {
  const fs::path dev = home() / "checkout" / ".dev";
  std::ofstream(resources() / "verification-profile.json") << vd::json::Value((dev / "profile").string()).to_compact();
  std::ofstream(resources() / "runtime-release.json") << "{}";
  const auto busy = [&] {
    bool held = false;
    auto lock = vd::FileLock::try_lock_exclusive(dev / "profile-use.lock", held);
    EXPECT_TRUE(lock.ok());
    return held;
  };
  {
    Context ctx(dev / "profile" / "desktop-state", Bundle{"com.vuradizozez.viduza-dazo.desktop.dev-0123456789", resources()},
                {"HOME=" + home().string(), "PATH=/usr/bin:/bin"});
    auto r = setup(ctx, {});
    ASSERT_TRUE(r.ok()) << r.error().display();
    EXPECT_EQ(ctx.connection()->config_path, (dev / "profile" / "settings.json").string());
    EXPECT_TRUE(busy()) << "held while the desktop runs";
  }
  EXPECT_FALSE(busy()) << "released with the desktop";

  // While the profile is being refreshed, start-up does not begin.
  bool held = false;
  auto refresh = vd::FileLock::try_lock_exclusive(dev / "profile-use.lock", held);
  ASSERT_TRUE(refresh.ok() && !held);
  Context ctx(dev / "profile" / "desktop-state", Bundle{"com.vuradizozez.viduza-dazo.desktop.dev-0123456789", resources()},
              {"HOME=" + home().string(), "PATH=/usr/bin:/bin"});
  auto refused = setup(ctx, {});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().display(), "Invalid desktop profile: development data is being refreshed; retry after initialization");
}

}  // namespace
