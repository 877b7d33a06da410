// Renames that must not replace, on a file system with renameat2's flags and on one without
// them (FUSE answers EINVAL, an old kernel ENOSYS): the outcome is the same on both.

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <vector>

#include "platform/effects/effects.hpp"
#include "support/file_modes.hpp"
#include "support/temp_dir.hpp"

// While nonzero, a rename with flags fails with this errno value. This test program's own
// definition takes the place of the C library's.
std::atomic<int> rename_flags_refusal{0};

extern "C" int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned int flags) noexcept {
  if (flags != 0 && rename_flags_refusal.load() != 0) {
    errno = rename_flags_refusal.load();
    return -1;
  }
  return static_cast<int>(::syscall(SYS_renameat2, from_dir, from, to_dir, to, flags));
}

namespace vd::platform {
namespace {

namespace fs = std::filesystem;

std::string bytes_of(const fs::path& p) { return read_file(p).value(); }

struct Refusal {
  const char* name;
  int code;  // 0: the file system has the flags
};
constexpr Refusal kFileSystems[] = {{"flags supported", 0}, {"FUSE (EINVAL)", EINVAL}, {"old kernel (ENOSYS)", ENOSYS}};

class RenameFlags : public ::testing::Test {
 protected:
  void TearDown() override { rename_flags_refusal = 0; }
};

TEST_F(RenameFlags, ANewNameIsTakenAndAnExistingOneRefusedOnEveryFileSystem) {
  for (const auto& f : kFileSystems) {
    SCOPED_TRACE(f.name);
    rename_flags_refusal = f.code;
    test::TempDir dir;
    ASSERT_TRUE(effects().replace_file(dir / "staged", "new").ok());
    ASSERT_TRUE(effects().replace_file(dir / "taken", "old").ok());

    EXPECT_EQ(rename_without_replacing(dir / "staged", dir / "taken"), EEXIST);
    EXPECT_EQ(bytes_of(dir / "taken"), "old");
    EXPECT_EQ(bytes_of(dir / "staged"), "new");

    EXPECT_EQ(rename_without_replacing(dir / "staged", dir / "free"), 0);
    EXPECT_EQ(bytes_of(dir / "free"), "new");
    EXPECT_EQ(test::entries(dir.path()), (std::vector<std::string>{"free", "taken"}));

    EXPECT_EQ(rename_without_replacing(dir / "missing", dir / "other"), ENOENT);
  }
}

// The writer that keeps an existing file (speaker samples, snapshots, storage migration) writes a
// new one and refuses an existing one, leaving no staged file either way.
TEST_F(RenameFlags, AWriteThatKeepsAnExistingFileWorksWithoutFlags) {
  for (const auto& f : kFileSystems) {
    SCOPED_TRACE(f.name);
    rename_flags_refusal = f.code;
    test::TempDir dir;
    ReplaceOptions keep;
    keep.replace_existing = false;
    ASSERT_TRUE(effects().replace_file(dir / "sample.wav", "first", keep).ok());
    auto again = effects().replace_file(dir / "sample.wav", "second", keep);
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error().code, EEXIST);
    EXPECT_EQ(bytes_of(dir / "sample.wav"), "first");
    EXPECT_EQ(test::entries(dir.path()), std::vector<std::string>{"sample.wav"});
  }
}

// A folder cannot be hard-linked: without flags its rename fails and the folder stays.
TEST_F(RenameFlags, AFolderWithoutFlagsFailsAndStays) {
  rename_flags_refusal = EINVAL;
  test::TempDir dir;
  fs::create_directory(dir / "folder");
  EXPECT_NE(rename_without_replacing(dir / "folder", dir / "moved"), 0);
  EXPECT_TRUE(fs::is_directory(dir / "folder"));
  EXPECT_FALSE(fs::exists(dir / "moved"));
}

}  // namespace
}  // namespace vd::platform
