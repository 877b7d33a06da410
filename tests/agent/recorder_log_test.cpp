// recorder.log as the recorder child's own output file: rotation above the threshold only, a
// writer that keeps its descriptor goes on in the renamed file, and a new child appends.

#include "agent/core/recorder_log.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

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
  EXPECT_FALSE(std::filesystem::exists(log.path()));
  // The running writer goes on in the renamed file; the next child starts a new log, which
  // appends rather than truncates.
  ASSERT_TRUE(vd::write_all(*fd, "c"));
  EXPECT_EQ(vd::read_file(log.previousPath()).value_or(""), std::string(10, 'a') + "bc");
  ::close(*fd);
  for (const char* text : {"d", "e"}) {
    auto next = log.openForChild();
    ASSERT_TRUE(next.ok());
    ASSERT_TRUE(vd::write_all(*next, text));
    ::close(*next);
  }
  EXPECT_EQ(vd::read_file(log.path()).value_or(""), "de");
}

}  // namespace
