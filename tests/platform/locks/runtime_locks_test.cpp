#include "platform/locks/runtime_locks.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "support/temp_dir.hpp"

namespace vd::platform {
namespace {

namespace fs = std::filesystem;

// Points the runtime lock directory into a temp dir for one test and restores it afterwards.
class RuntimeLocksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* old = std::getenv("VIDUZA_DAZO_RUNTIME_LOCK_ROOT")) saved_ = old;
    if (const char* home = std::getenv("HOME")) saved_home_ = home;
    lock_dir_ = dir_.path() / "locks";
    ::setenv("VIDUZA_DAZO_RUNTIME_LOCK_ROOT", lock_dir_.c_str(), 1);
  }
  void TearDown() override {
    if (saved_) ::setenv("VIDUZA_DAZO_RUNTIME_LOCK_ROOT", saved_->c_str(), 1);
    else ::unsetenv("VIDUZA_DAZO_RUNTIME_LOCK_ROOT");
    if (saved_home_) ::setenv("HOME", saved_home_->c_str(), 1);
  }
  std::set<std::string> lock_files() const {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(lock_dir_)) names.insert(e.path().filename().string());
    return names;
  }
  test::TempDir dir_;
  fs::path lock_dir_;
  std::optional<std::string> saved_, saved_home_;
};

TEST_F(RuntimeLocksTest, FileNameFollowsKindAndBucket) {
  EXPECT_EQ(runtime_locks::file_name(RuntimeLockKind::Run, 0xa3f), "run-0a3f.lock");
  EXPECT_EQ(runtime_locks::file_name(RuntimeLockKind::SpeakerNames, 0), "speaker-names-0000.lock");
  // FNV-1a 64 over 8 + 8 zero bytes and "a", low 12 bits.
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (int i = 0; i < 16; ++i) h = (h ^ 0) * 0x100000001b3ULL;
  h = (h ^ 'a') * 0x100000001b3ULL;
  EXPECT_EQ(runtime_locks::bucket(0, 0, "a"), h & 0xfff);
  // Non-zero identities, with values computed apart from this code: the device sign-extended
  // and both numbers little-endian, then the name's bytes.
  struct Case {
    std::int64_t device;
    std::uint64_t inode;
    const char* name;
    std::uint16_t expected;
  } cases[] = {
      {64769, 1234567, "storage-migration", 0xd64},
      {-2, 0x0123456789abcdefULL, "run-1/", 0x668},
  };
  for (const auto& c : cases) EXPECT_EQ(runtime_locks::bucket(c.device, c.inode, c.name), c.expected) << c.name;
}

TEST_F(RuntimeLocksTest, SameDirectoryThroughSymlinkGivesSameFile) {
  const fs::path root = dir_.path() / "storage";
  fs::create_directories(root);
  fs::create_directory_symlink(root, dir_.path() / "alias");
  auto a = runtime_locks::open(root, RuntimeLockKind::Run, "run-1");
  auto b = runtime_locks::open(dir_.path() / "alias", RuntimeLockKind::Run, "run-1");
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(a->path(), b->path());
  EXPECT_EQ(a->path().filename().string().substr(0, 5), "run-0");
  struct stat st {};
  ASSERT_EQ(::stat(lock_dir_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(a->path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 0);
}

TEST_F(RuntimeLocksTest, ExistingLockRootKeepsItsMode) {
  fs::create_directories(lock_dir_);
  ::chmod(lock_dir_.c_str(), 0751);
  ASSERT_TRUE(runtime_locks::open(dir_.path(), RuntimeLockKind::Summary, "summary").ok());
  struct stat st {};
  ASSERT_EQ(::stat(lock_dir_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0751u);
}

// A lock root someone else owns or may write is refused before any lock file is opened in it,
// whatever is planted there; the folder is left as it was.
TEST_F(RuntimeLocksTest, LockRootOfAnotherUserOrWritableByOthersIsRefused) {
  struct Case {
    const char* name;
    uid_t owner;
    mode_t mode;
    std::string error;
  } cases[] = {
      {"other-user", 65534, 0700, "runtime lock root is not owned by this user: "},
      {"other-user-open", 65534, 01777, "runtime lock root is not owned by this user: "},
      {"world-writable", ::geteuid(), 01777, "runtime lock root is writable by other users: "},
      {"group-writable", ::geteuid(), 0770, "runtime lock root is writable by other users: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path locks = dir_.path() / c.name;
    fs::create_directories(locks);
    ASSERT_EQ(::chown(locks.c_str(), c.owner, static_cast<gid_t>(-1)), 0) << "the tests run as root";
    ASSERT_EQ(::chmod(locks.c_str(), c.mode), 0);
    ::setenv("VIDUZA_DAZO_RUNTIME_LOCK_ROOT", locks.c_str(), 1);
    auto r = open_run_lock(dir_.path() / "storage", "run-1");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().code, EACCES);
    EXPECT_EQ(r.error().text, c.error + locks.string());
    EXPECT_TRUE(fs::is_empty(locks));
    struct stat st {};
    ASSERT_EQ(::stat(locks.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, c.owner);
    EXPECT_EQ(st.st_mode & 07777, c.mode);
  }
}

// A symbolic link planted in place of a lock file, to a file or to nothing, is refused and
// its target is neither created nor changed.
TEST_F(RuntimeLocksTest, SymlinkInPlaceOfALockFileIsRefused) {
  const fs::path root = dir_.path() / "storage";
  auto lock = open_run_lock(root, "run-1");
  ASSERT_TRUE(lock.ok());
  const fs::path lock_file = lock->path();
  *lock = FileLock();
  fs::remove(lock_file);

  const fs::path target = dir_.path() / "target";
  {
    std::FILE* f = std::fopen(target.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("keep", f);
    std::fclose(f);
  }
  ASSERT_EQ(::chmod(target.c_str(), 0644), 0);
  for (const fs::path& to : {target, dir_.path() / "missing"}) {
    SCOPED_TRACE(to.string());
    fs::remove(lock_file);
    fs::create_symlink(to, lock_file);
    auto opened = open_run_lock(root, "run-1");
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error().code, ELOOP);
    EXPECT_EQ(opened.error().text, "open lock file: " + lock_file.string() + ": is a symbolic link, not a lock file");
    EXPECT_FALSE(acquire_shared_run_lock(root, "run-1").ok());
    EXPECT_TRUE(fs::is_symlink(lock_file));
  }
  EXPECT_FALSE(fs::exists(dir_.path() / "missing"));
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 4);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
}

TEST_F(RuntimeLocksTest, LockRootAndHomeMustBeAbsolute) {
  for (const char* value : {"relative/locks", ""}) {
    ::setenv("VIDUZA_DAZO_RUNTIME_LOCK_ROOT", value, 1);
    auto r = runtime_locks::open(dir_.path(), RuntimeLockKind::Storage, "storage-migration");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text, "runtime lock root must be absolute");
  }
  ::unsetenv("VIDUZA_DAZO_RUNTIME_LOCK_ROOT");
  ::unsetenv("HOME");
  auto r = runtime_locks::open(dir_.path(), RuntimeLockKind::Storage, "storage-migration");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text, "absolute HOME is required");
}

TEST(RuntimeLockDirectory, FollowsTheApplicationSupportFolderOfTheProfiles) {
  const char* kDir = "viduza-dazo/runtime-locks-v1";
  struct Case {
    std::vector<std::pair<std::string, std::string>> vars;
    std::string expected;  // "" means the HOME error
  } cases[] = {
      {{{"HOME", "/home/u"}}, "/home/u/.local/share/" + std::string(kDir)},
      {{{"HOME", "/home/u"}, {"XDG_DATA_HOME", "/data/xdg"}}, "/data/xdg/" + std::string(kDir)},
      {{{"XDG_DATA_HOME", "/data/xdg"}}, "/data/xdg/" + std::string(kDir)},
      {{{"HOME", "/home/u"}, {"XDG_DATA_HOME", "relative"}}, "/home/u/.local/share/" + std::string(kDir)},
      {{{"HOME", "/home/u"}, {"VIDUZA_DAZO_RUNTIME_LOCK_ROOT", "/run/locks"}}, "/run/locks"},
      {{{"HOME", "relative"}}, ""},
      {{}, ""},
  };
  for (const auto& c : cases) {
    Environment env;
    for (const auto& [k, v] : c.vars) env.set(k, v);
    auto dir = runtime_locks::lock_directory(env);
    if (c.expected.empty()) {
      ASSERT_FALSE(dir.ok());
      EXPECT_EQ(dir.error().text, "absolute HOME is required");
      EXPECT_EQ(dir.error().code, ENOENT);
    } else {
      ASSERT_TRUE(dir.ok()) << c.expected;
      EXPECT_EQ(*dir, c.expected);
    }
  }
}

TEST_F(RuntimeLocksTest, InvalidRunIdsAreRefusedBeforeAnythingIsCreated) {
  const fs::path root = dir_.path() / "never-created";
  for (std::string id : {"a/b", "..", ".", "", "/abs"}) {
    auto r = open_run_lock(root, id);
    ASSERT_FALSE(r.ok()) << id;
    EXPECT_EQ(r.error().text, "invalid run id: " + id);
  }
  EXPECT_FALSE(fs::exists(root));
  EXPECT_FALSE(fs::exists(lock_dir_));

  auto plain = open_run_lock(root, "run-1");
  auto trailing = open_run_lock(root, "run-1/");
  ASSERT_TRUE(plain.ok() && trailing.ok());
  struct stat st {};
  ASSERT_EQ(::stat(root.c_str(), &st), 0);
  EXPECT_EQ(runtime_locks::file_name(RuntimeLockKind::Run,
                                     runtime_locks::bucket(static_cast<std::int64_t>(st.st_dev), st.st_ino, "run-1/")),
            trailing->path().filename().string());
}

TEST_F(RuntimeLocksTest, SharedRunLocksCoexistAndExcludeExclusiveUntilLastHandleGoes) {
  const fs::path root = dir_.path() / "storage";
  auto first = acquire_shared_run_lock(root, "run-1");
  auto second = acquire_shared_run_lock(root, "run-1");
  ASSERT_TRUE(first.ok() && second.ok());
  auto copy = *first;  // a second owner of the first handle
  first->reset();

  auto exclusive = open_run_lock(root, "run-1");
  ASSERT_TRUE(exclusive.ok());
  EXPECT_EQ(*exclusive->try_exclusive(), FileLock::Attempt::Busy);
  second->reset();
  EXPECT_EQ(*exclusive->try_exclusive(), FileLock::Attempt::Busy);  // `copy` still holds it
  copy.reset();

  // Another process can now take it exclusively.
  pid_t pid = ::fork();
  if (pid == 0) {
    auto lock = open_run_lock(root, "run-1");
    _exit(lock.ok() && *lock->try_exclusive() == FileLock::Attempt::Locked ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(RuntimeLocksTest, RunIdsInOneBucketContend) {
  const fs::path root = dir_.path() / "storage";
  fs::create_directories(root);
  struct stat st {};
  ASSERT_EQ(::stat(root.c_str(), &st), 0);
  const auto target = runtime_locks::bucket(static_cast<std::int64_t>(st.st_dev), st.st_ino, "run-0");
  std::string other;
  for (int i = 1; other.empty(); ++i) {
    std::string id = "run-" + std::to_string(i);
    if (runtime_locks::bucket(static_cast<std::int64_t>(st.st_dev), st.st_ino, id) == target) other = id;
  }
  auto held = acquire_shared_run_lock(root, "run-0");
  ASSERT_TRUE(held.ok());
  auto contender = open_run_lock(root, other);
  ASSERT_TRUE(contender.ok());
  EXPECT_EQ(*contender->try_exclusive(), FileLock::Attempt::Busy);
}

}  // namespace
}  // namespace vd::platform
