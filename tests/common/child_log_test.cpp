// The log file handed to a child as its output: appended to and created private, and never
// reached through a symlink or opened when it is not a regular file.

#include "common/child_log.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "common/files.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

TEST(ChildLog, AppendsToAPrivateRegularFile) {
  vd::test::TempDir dir;
  const fs::path log = dir.path() / "recorder.log";
  for (const char* text : {"one\n", "two\n"}) {
    auto fd = vd::open_child_log(log);
    ASSERT_TRUE(fd.ok()) << vd::errno_text(fd.error());
    ASSERT_TRUE(vd::write_all(*fd, text));
    ::close(*fd);
  }
  EXPECT_EQ(vd::read_file(log).value_or(""), "one\ntwo\n");
  struct stat st {};
  ASSERT_EQ(::stat(log.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(ChildLog, RefusesWhatIsNotTheLogFileItself) {
  vd::test::TempDir dir;
  const fs::path target = dir.path() / "elsewhere.txt";
  std::ofstream(target) << "kept";
  struct Case {
    const char* name;
    int error;
  };
  const fs::path log = dir.path() / "recorder.log";
  // A symlink to a file, a dangling one (which would otherwise create its target), a FIFO
  // (which would otherwise block until read) and a folder.
  for (const Case c : {Case{"symlink", ELOOP}, Case{"dangling symlink", ELOOP}, Case{"fifo", ENXIO},
                       Case{"folder", EISDIR}}) {
    SCOPED_TRACE(c.name);
    fs::remove_all(log);
    const std::string name = c.name;
    if (name == "symlink") fs::create_symlink(target, log);
    if (name == "dangling symlink") fs::create_symlink(dir.path() / "created-through-link", log);
    if (name == "fifo") {
      ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0);
    }
    if (name == "folder") fs::create_directory(log);
    auto fd = vd::open_child_log(log);
    ASSERT_FALSE(fd.ok());
    EXPECT_EQ(fd.error(), c.error) << vd::errno_text(fd.error());
  }
  EXPECT_EQ(vd::read_file(target).value_or(""), "kept");
  EXPECT_FALSE(fs::exists(dir.path() / "created-through-link"));
}

}  // namespace
