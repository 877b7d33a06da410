// The real file replacement behind the effects: exact modes whatever the umask, failures that
// keep the old file and leave no temporary, and the sweep of temporaries of killed writers.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <string>
#include <vector>

#include "common/files.hpp"
#include "platform/effects/effects.hpp"
#include "support/file_modes.hpp"
#include "support/temp_dir.hpp"

namespace vd::platform {
namespace {

namespace fs = std::filesystem;

Result<void, FileError> replace(const fs::path& p, std::string_view bytes, mode_t mode = kPrivateFileMode) {
  ReplaceOptions options;
  options.mode = mode;
  return RealEffects().replace_file(p, bytes, options);
}

using test::entries;
using test::mode_of;
using test::UmaskGuard;

// Runs each case under a restrictive and a permissive umask: modes must not depend on it.
class ReplaceUnderUmask : public ::testing::TestWithParam<mode_t> {
 protected:
  test::TempDir dir_;
};

INSTANTIATE_TEST_SUITE_P(Umasks, ReplaceUnderUmask, ::testing::Values(mode_t{077}, mode_t{0}, mode_t{027}));

class ReplaceFileTest : public ::testing::Test {
 protected:
  test::TempDir dir_;
};

TEST_P(ReplaceUnderUmask, SetsExactModeAndReplacesContent) {
  UmaskGuard mask(GetParam());
  const fs::path target = dir_.path() / "settings.json";

  ASSERT_TRUE(replace(target, "first").ok());
  EXPECT_EQ(mode_of(target), 0600u);
  EXPECT_EQ(*read_file(target), "first");

  ASSERT_TRUE(replace(target, std::string("sec\0ond", 7), 0644).ok());
  EXPECT_EQ(mode_of(target), 0644u);
  EXPECT_EQ(*read_file(target), std::string("sec\0ond", 7));

  ASSERT_TRUE(replace(target, "").ok());
  EXPECT_EQ(mode_of(target), 0600u);
  EXPECT_EQ(*read_file(target), "");

  EXPECT_EQ(entries(dir_.path()), std::vector<std::string>{"settings.json"}) << "temporary file left behind";
}

TEST_F(ReplaceFileTest, FailedWriteLeavesOldFileIntact) {
  const fs::path target = dir_.path() / "index.json";
  ASSERT_TRUE(replace(target, "old content").ok());

  // A file size limit makes the write itself fail part way (EFBIG), even for root.
  struct rlimit old_limit {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old_limit;
  small.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto r = replace(target, std::string(64 * 1024, 'x'));
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  ::signal(SIGXFSZ, old_handler);

  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code, EFBIG);
  EXPECT_EQ(r.error().text, "write: " + target.string() + ": File too large");
  EXPECT_EQ(*read_file(target), "old content");
  EXPECT_EQ(entries(dir_.path()), std::vector<std::string>{"index.json"});
}

TEST_F(ReplaceFileTest, FailedRenameRemovesTemporaryFile) {
  const fs::path target = dir_.path() / "taken";
  ASSERT_TRUE(ensure_private_dir(target / "child").ok());
  auto r = replace(target, "data");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code, EISDIR);
  EXPECT_TRUE(fs::is_directory(target / "child"));
  EXPECT_EQ(entries(dir_.path()), std::vector<std::string>{"taken"});
}

// The writer's failures keep their kinds when passed up as the engine's error.
TEST_F(ReplaceFileTest, FailuresBecomeEngineErrorsWithTheirKind) {
  auto write_through = [](const fs::path& p, ReplaceOptions options) -> Result<void, Error> {
    VD_TRY(RealEffects().replace_file(p, "x", options));
    return {};
  };
  ReplaceOptions abandon;
  abandon.commit_if = [] { return false; };
  auto w = write_through(dir_.path() / "kept", abandon);
  ASSERT_FALSE(w.ok());
  EXPECT_EQ(w.error().kind, ErrorKind::cancelled);
  EXPECT_FALSE(fs::exists(dir_.path() / "kept"));

  auto d = write_through(dir_.path(), ReplaceOptions{});
  ASSERT_FALSE(d.ok());
  EXPECT_EQ(d.error().kind, ErrorKind::failed);
  EXPECT_FALSE(d.error().text.empty());
}

TEST_F(ReplaceFileTest, AMissingFolderFailsWithErrnoAndDisplayText) {
  const fs::path missing = dir_.path() / "nope" / "file";
  auto w = replace(missing, "x");
  ASSERT_FALSE(w.ok());
  EXPECT_EQ(w.error().code, ENOENT);
  EXPECT_EQ(w.error().text, "create: " + missing.string() + ": No such file or directory");
}

// A process id that is certainly not running: a child that has exited and been reaped.
pid_t gone_pid() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  return child;
}

TEST_F(ReplaceFileTest, NextWriteRemovesTemporariesOfKilledWritersOnly) {
  const fs::path target = dir_.path() / "settings.json";
  const std::string dead = std::to_string(gone_pid());
  const std::string alive = std::to_string(::getppid());
  const auto touch = [&](const std::string& name) {
    ASSERT_TRUE(replace(dir_.path() / name, "x").ok());
  };
  // Left by killed writers of this target: removed.
  touch(".settings.json.tmp-" + dead + "-0-a1b2-0");
  touch(".settings.json.tmp-" + dead + "-1f-ffffff-15");
  touch(".settings.json.tmp-" + alive + "-2-3-0");  // a live writer, but older than any write
  const timespec old_times[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir_.path() / (".settings.json.tmp-" + alive + "-2-3-0")).c_str(), old_times, 0), 0);
  // Kept: a live writer's recent file, near misses of the form, other targets, non-files.
  const std::vector<std::string> kept = {
      ".settings.json.tmp-" + alive + "-4-5-0",
      ".settings.json.tmp-" + dead + "-0-a1b2",
      ".settings.json.tmp-" + dead + "-0-a1b2-0x",
      ".settings.json.tmp-" + dead + "-0-A1B2-0",
      ".settings.json.tmp--0-a1b2-0",
      "settings.json.tmp-" + dead + "-0-a1b2-0",
      ".other.json.tmp-" + dead + "-0-a1b2-0",
      ".settings.json.tmp-" + dead + "-9-9-9-link",
  };
  for (const auto& name : kept) touch(name);
  ASSERT_EQ(::symlink("settings.json", (dir_.path() / (".settings.json.tmp-" + dead + "-7-7-7")).c_str()), 0);
  ASSERT_TRUE(ensure_private_dir(dir_.path() / (".settings.json.tmp-" + dead + "-8-8-8")).ok());

  ASSERT_TRUE(replace(target, "{}").ok());
  std::vector<std::string> expected = kept;
  expected.push_back(".settings.json.tmp-" + dead + "-7-7-7");
  expected.push_back(".settings.json.tmp-" + dead + "-8-8-8");
  expected.push_back("settings.json");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(entries(dir_.path()), expected);
  EXPECT_EQ(*read_file(target), "{}");
}

}  // namespace
}  // namespace vd::platform
