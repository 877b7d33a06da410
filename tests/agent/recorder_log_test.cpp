// recorder.log as the recorder child's own output file: rotation above the threshold only, and
// a writer that keeps its append descriptor (the running recorder) stays in a bounded
// recorder.log across rotations, the previous content kept in recorder.previous.log; a symlink
// in its place is not followed.

#include "agent/core/recorder_log.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "common/files.hpp"
#include "support/temp_dir.hpp"

namespace {

std::size_t size_of(const std::filesystem::path& p) {
  std::error_code ec;
  const auto s = std::filesystem::file_size(p, ec);
  return ec ? 0 : s;
}

TEST(RecorderLog, RotatesAboveTheThresholdOnly) {
  vd::test::TempDir dir;
  const agent::RecorderLog log(dir.path());
  EXPECT_TRUE(log.rotate(10).ok());  // no log yet: nothing happens
  auto fd = log.openForChild();
  ASSERT_TRUE(fd.ok());
  struct stat st {};
  ASSERT_EQ(::stat(log.path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_TRUE(vd::write_all(*fd, std::string(10, 'a')));
  ASSERT_TRUE(log.rotate(10).ok());
  EXPECT_FALSE(std::filesystem::exists(log.previousPath()));  // exactly the threshold stays
  ASSERT_TRUE(vd::write_all(*fd, "b"));
  EXPECT_EQ(size_of(log.path()), 11u);
  ASSERT_TRUE(log.rotate(10).ok());
  // The log is copied aside and emptied in place; the running writer goes on in recorder.log.
  EXPECT_EQ(vd::read_file(log.previousPath()).value_or(""), std::string(10, 'a') + "b");
  ASSERT_EQ(::stat(log.previousPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(vd::read_file(log.path()).value_or("missing"), "");
  ASSERT_TRUE(vd::write_all(*fd, "c"));
  EXPECT_EQ(vd::read_file(log.path()).value_or(""), "c");
  ::close(*fd);
  // The next child appends rather than truncates.
  for (const char* text : {"d", "e"}) {
    auto next = log.openForChild();
    ASSERT_TRUE(next.ok());
    ASSERT_TRUE(vd::write_all(*next, text));
    ::close(*next);
  }
  EXPECT_EQ(vd::read_file(log.path()).value_or(""), "cde");
}

TEST(RecorderLog, AWriterThatKeepsItsDescriptorStaysWithinTheBound) {
  vd::test::TempDir dir;
  const agent::RecorderLog log(dir.path());
  constexpr std::uintmax_t kThreshold = 100;
  auto fd = log.openForChild();
  ASSERT_TRUE(fd.ok());
  // One writer for the whole run, rotated between its writes as the status polls do.
  std::string last_rotated;
  std::string since_rotation;
  for (int i = 0; i < 200; ++i) {
    const std::string line = "line " + std::to_string(i) + " of the recorder\n";
    ASSERT_TRUE(vd::write_all(*fd, line));
    since_rotation += line;
    const bool over = since_rotation.size() > kThreshold;
    ASSERT_TRUE(log.rotate(kThreshold).ok());
    if (over) {
      last_rotated = since_rotation;
      since_rotation.clear();
    }
    ASSERT_LE(size_of(log.path()), kThreshold) << "after write " << i;
    ASSERT_EQ(vd::read_file(log.path()).value_or("missing"), since_rotation) << "after write " << i;
  }
  EXPECT_FALSE(last_rotated.empty());
  EXPECT_EQ(vd::read_file(log.previousPath()).value_or(""), last_rotated);
  ::close(*fd);
}

}  // namespace

// A symlink planted at recorder.log: rotation neither measures nor copies nor empties what it
// points to, and the child is given a new log file in its place, which says so; the link's
// target is untouched.
TEST(RecorderLogLink, APlantedSymlinkIsReplacedByANewLogAndNeverFollowed) {
  vd::test::TempDir dir;
  const agent::RecorderLog log(dir.path());
  const std::filesystem::path target = dir.path() / "target.txt";
  const std::string content(64, 't');
  { std::ofstream(target) << content; }
  std::filesystem::create_symlink(target, log.path());

  EXPECT_TRUE(log.rotate(10).ok());
  EXPECT_FALSE(std::filesystem::exists(log.previousPath()));
  EXPECT_TRUE(std::filesystem::is_symlink(log.path()));
  auto fd = log.openForChild();
  ASSERT_TRUE(fd.ok()) << fd.error();
  ::close(*fd);
  EXPECT_FALSE(std::filesystem::is_symlink(log.path()));
  EXPECT_EQ(vd::read_file(log.path()).value_or("").rfind("[info] recorder.log was a symbolic link, not a file; ", 0),
            0u);
  EXPECT_EQ(vd::read_file(target).value_or(""), content);
}
