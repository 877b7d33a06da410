// scripts/uninstall against an installation made by hand: a manifest and one program of the
// bundle that is still running and does not quit when asked.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/files.hpp"
#include "support/background_process.hpp"
#include "support/eventually.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

// Stopped while it waits for the bundle's programs to quit, the uninstall exits 130, says that it
// removed nothing, and has removed nothing.
TEST(Uninstall, StopWhileWaitingForTheProgramsExits130AndRemovesNothing) {
  vd::test::TempDir dir;
  const fs::path prefix = dir / "prefix";
  const fs::path program = prefix / "lib/zozovezor/Zozovezor.app/Contents/MacOS/stubborn";
  fs::create_directories(program.parent_path());
  fs::copy_file("/bin/bash", program);
  std::ofstream(prefix / "lib/zozovezor/install-manifest.txt") << "lib/zozovezor/Zozovezor.app/Contents/MacOS/stubborn\n";
  const fs::path asked = dir / "asked";
  // Notes each SIGTERM and keeps running.
  vd::test::BackgroundProcess stubborn(
      {program.string(), "-c", "trap 'echo term >> \"$0\"' TERM; while :; do sleep 0.1; done", asked.string()},
      {"PATH=/usr/bin:/bin"}, std::chrono::seconds(400), SIGKILL);
  ASSERT_TRUE(stubborn.started());
  ASSERT_TRUE(vd::test::eventually([&] {
    std::error_code ec;
    return fs::read_symlink("/proc/" + std::to_string(stubborn.pid()) + "/exe", ec) == program;
  }));

  vd::test::BackgroundProcess uninstall({VD_SOURCE_DIR "/scripts/uninstall", prefix.string()}, {"PATH=/usr/bin:/bin"});
  ASSERT_TRUE(vd::test::eventually([&] { return vd::read_file(asked).value_or("").starts_with("term"); },
                                   std::chrono::seconds(60)));
  uninstall.signal(SIGTERM);
  const vd::SubprocessResult& r = uninstall.finish();
  EXPECT_TRUE(r.exited) << r.status_text();
  EXPECT_EQ(r.exit_code, 130);
  EXPECT_NE(r.stderr_data.find("Stopped: nothing was removed."), std::string::npos) << r.stderr_data;
  EXPECT_TRUE(fs::is_regular_file(program));
  EXPECT_TRUE(fs::is_regular_file(prefix / "lib/zozovezor/install-manifest.txt"));
}

}  // namespace
