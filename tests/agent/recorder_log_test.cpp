// recorder.log rotation under the relay's own handle: a writer that never stops loses no
// line around a rotation, and the new log is the one that keeps growing.

#include "agent/core/recorder_log.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>
#include <thread>

#include "common/files.hpp"
#include "support/eventually.hpp"
#include "support/temp_dir.hpp"

namespace {

std::size_t size_of(const std::filesystem::path& p) {
  std::error_code ec;
  const auto s = std::filesystem::file_size(p, ec);
  return ec ? 0 : s;
}

TEST(RecorderLog, RotatesAboveTheThresholdOnly) {
  vd::test::TempDir dir;
  auto log = std::make_shared<agent::RecorderLog>(dir.path());
  EXPECT_TRUE(log->rotate(10).ok());  // no log yet: nothing happens
  auto pipe = log->openPipe();
  ASSERT_TRUE(pipe.ok());
  ASSERT_TRUE(vd::write_all(*pipe, std::string(10, 'a')));
  ASSERT_TRUE(vd::test::eventually([&] { return size_of(log->path()) == 10; }));
  ASSERT_TRUE(log->rotate(10).ok());
  EXPECT_FALSE(std::filesystem::exists(log->previousPath()));  // exactly the threshold stays
  ASSERT_TRUE(vd::write_all(*pipe, "b"));
  ASSERT_TRUE(vd::test::eventually([&] { return size_of(log->path()) == 11; }));
  ASSERT_TRUE(log->rotate(10).ok());
  EXPECT_EQ(vd::read_file(log->previousPath()).value_or(""), std::string(10, 'a') + "b");
  EXPECT_EQ(size_of(log->path()), 0u);
  struct stat st {};
  ASSERT_EQ(::stat(log->path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The writer goes on into the new log.
  ASSERT_TRUE(vd::write_all(*pipe, "c"));
  EXPECT_TRUE(vd::test::eventually([&] { return vd::read_file(log->path()).value_or("") == "c"; }));
  ::close(*pipe);
}

TEST(RecorderLog, NoLineIsLostWhileRotatingUnderAWriter) {
  vd::test::TempDir dir;
  auto log = std::make_shared<agent::RecorderLog>(dir.path());
  auto pipe = log->openPipe();
  ASSERT_TRUE(pipe.ok());
  constexpr int kLines = 20000;
  std::thread writer([fd = *pipe] {
    for (int i = 0; i < kLines; ++i) vd::write_all(fd, "line " + std::to_string(i) + "\n");
    ::close(fd);
  });
  // Rotate as often as possible while the lines stream in, keeping every rotated-out log.
  // The last line may land in a rotated-out log or in the current one; either ends the loop.
  const std::string last = "line " + std::to_string(kLines - 1) + "\n";
  const auto ends_with_last = [&](const std::string& s) {
    return s.size() >= last.size() && s.compare(s.size() - last.size(), last.size(), last) == 0;
  };
  std::string collected;
  int rotations = 0;
  while (!ends_with_last(collected)) {
    if (log->rotate(100).ok() && std::filesystem::exists(log->previousPath())) {
      collected += vd::read_file(log->previousPath()).value_or("");
      std::filesystem::remove(log->previousPath());
      ++rotations;
      continue;
    }
    const std::string current = vd::read_file(log->path()).value_or("");
    if (ends_with_last(current)) {
      collected += current;
      break;
    }
  }
  writer.join();
  EXPECT_GT(rotations, 1);
  std::istringstream lines(collected);
  std::string line;
  int expected = 0;
  while (std::getline(lines, line)) {
    ASSERT_EQ(line, "line " + std::to_string(expected)) << "after " << expected << " lines";
    ++expected;
  }
  EXPECT_EQ(expected, kLines);
}

}  // namespace
