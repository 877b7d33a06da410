// The log file handed to a child as its output: appended to and created private, never reached
// through a symlink or opened when it is not a regular file, and replaced when it is not.

#include "common/child_log.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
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

// A symlink (to a file, or dangling, which would otherwise create its target), a FIFO (which
// would otherwise block until read) or a socket in the log's place: replaced by a new private
// file that says so, and what a link named is untouched. A folder is refused.
TEST(ChildLog, ReplacesWhatIsNotTheLogFileItself) {
  vd::test::TempDir dir;
  const fs::path target = dir.path() / "elsewhere.txt";
  std::ofstream(target) << "kept";
  const fs::path log = dir.path() / "recorder.log";
  struct Case {
    const char* name;
    const char* kind;
  };
  for (const Case c : {Case{"symlink", "a symbolic link"}, Case{"dangling symlink", "a symbolic link"},
                       Case{"fifo", "a named pipe"}, Case{"socket", "a socket"}}) {
    SCOPED_TRACE(c.name);
    fs::remove_all(log);
    const std::string name = c.name;
    if (name == "symlink") fs::create_symlink(target, log);
    if (name == "dangling symlink") fs::create_symlink(dir.path() / "created-through-link", log);
    if (name == "fifo") {
      ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0);
    }
    if (name == "socket") {
      const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", log.c_str());
      ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
      ::close(s);
    }
    auto fd = vd::open_child_log(log);
    ASSERT_TRUE(fd.ok()) << vd::errno_text(fd.error());
    ASSERT_TRUE(vd::write_all(*fd, "child output\n"));
    ::close(*fd);
    struct stat st {};
    ASSERT_EQ(::lstat(log.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(vd::read_file(log).value_or(""),
              std::string("[info] recorder.log was ") + c.kind +
                  ", not a file; it was replaced by this new log file and what it named was left untouched\n"
                  "child output\n");
  }
  EXPECT_EQ(vd::read_file(target).value_or(""), "kept");
  EXPECT_FALSE(fs::exists(dir.path() / "created-through-link"));

  fs::remove_all(log);
  fs::create_directory(log);
  auto fd = vd::open_child_log(log);
  ASSERT_FALSE(fd.ok());
  EXPECT_EQ(fd.error(), EISDIR) << vd::errno_text(fd.error());
}

}  // namespace
