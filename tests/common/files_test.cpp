#include "common/files.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "support/files.hpp"
#include "support/file_modes.hpp"
#include "support/temp_dir.hpp"

namespace vd {
namespace {

namespace fs = std::filesystem;

using test::entries;
using test::mode_of;
using test::UmaskGuard;

// Runs each case under a restrictive and a permissive umask: modes must not depend on it.
class FilesUnderUmask : public ::testing::TestWithParam<mode_t> {
 protected:
  test::TempDir dir_;
};

INSTANTIATE_TEST_SUITE_P(Umasks, FilesUnderUmask, ::testing::Values(mode_t{077}, mode_t{0}, mode_t{027}));

TEST_P(FilesUnderUmask, EnsurePrivateDirCreatesParentsAndFixesFinalMode) {
  UmaskGuard mask(GetParam());
  const fs::path existing = dir_.path() / "existing";
  ASSERT_EQ(::mkdir(existing.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(existing.c_str(), 0755), 0);

  const fs::path leaf = existing / "a" / "b" / "c";
  ASSERT_TRUE(ensure_private_dir(leaf).ok());
  EXPECT_EQ(mode_of(existing), 0755u) << "existing parents are not ours to change";
  EXPECT_EQ(mode_of(existing / "a"), 0700u);
  EXPECT_EQ(mode_of(existing / "a" / "b"), 0700u);
  EXPECT_EQ(mode_of(leaf), 0700u);

  ASSERT_EQ(::chmod(leaf.c_str(), 0777), 0);
  ASSERT_TRUE(ensure_private_dir(leaf.string() + "/").ok());
  EXPECT_EQ(mode_of(leaf), 0700u);

  const fs::path relative_made = dir_.path() / "x" / "." / "y";
  ASSERT_TRUE(ensure_private_dir(relative_made).ok());
  EXPECT_EQ(mode_of(dir_.path() / "x" / "y"), 0700u);
}

class FilesTest : public ::testing::Test {
 protected:
  test::TempDir dir_;
};

TEST_F(FilesTest, ErrorsCarryErrnoAndDisplayText) {
  const fs::path missing = dir_.path() / "nope" / "file";
  auto r = read_file(missing);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code, ENOENT);
  EXPECT_EQ(r.error().text, "open: " + missing.string() + ": No such file or directory");

  ASSERT_TRUE(test::write_file(dir_.path() / "plain", "x").ok());
  auto d = ensure_private_dir(dir_.path() / "plain" / "sub");
  ASSERT_FALSE(d.ok());
  EXPECT_EQ(d.error().code, ENOTDIR);
}

// A file error passed up through a function failing with the engine's error keeps its text and
// tells the kinds callers branch on apart.
TEST_F(FilesTest, FileErrorsBecomeEngineErrorsWithTheirKind) {
  auto read_through = [](const fs::path& p) -> Result<std::string, Error> {
    VD_TRY_ASSIGN(text, read_file(p));
    return text;
  };
  const fs::path missing = dir_.path() / "nope";
  auto r = read_through(missing);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, ErrorKind::not_found);
  EXPECT_EQ(r.error().text, "open: " + missing.string() + ": No such file or directory");
}

TEST_F(FilesTest, ReadFileReturnsLargeBinaryContent) {
  std::string big;
  for (int i = 0; i < 300000; ++i) big += static_cast<char>(i * 7 % 256);
  const fs::path target = dir_.path() / "audio.bin";
  ASSERT_TRUE(test::write_file(target, big).ok());
  auto r = read_file(target);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, big);
}

TEST_F(FilesTest, ReadFileRefusesAnythingButABoundedRegularFile) {
  const fs::path fifo = dir_.path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path exact = dir_.path() / "exact";
  ASSERT_TRUE(test::write_file(exact, "12345").ok());
  struct Case {
    fs::path path;
    std::size_t limit;
    int code;  // 0: read
  };
  const Case cases[] = {
      {fifo, kDefaultReadLimit, EINVAL},  // must not wait for a writer
      {"/dev/zero", kDefaultReadLimit, EINVAL},
      {"/dev/null", kDefaultReadLimit, EINVAL},
      {dir_.path(), kDefaultReadLimit, EISDIR},
      {exact, 5, 0},
      {exact, 4, EFBIG},
  };
  for (const auto& c : cases) {
    auto r = read_file(c.path, c.limit);
    if (c.code == 0) {
      ASSERT_TRUE(r.ok()) << c.path;
      EXPECT_EQ(*r, "12345");
    } else {
      ASSERT_FALSE(r.ok()) << c.path;
      EXPECT_EQ(r.error().code, c.code) << c.path;
    }
  }
  EXPECT_EQ(read_file(fifo).error().text, "read: " + fifo.string() + ": Invalid argument");
}

// Written text reaches descriptor 2 at once, without a flush: progress lines must show while
// the command still runs.
TEST_F(FilesTest, ErrorStreamWritesStraightToStandardError) {
  const fs::path target = dir_.path() / "stderr.txt";
  const int file = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(file, 0);
  const int saved = ::dup(STDERR_FILENO);
  ASSERT_GE(saved, 0);
  ASSERT_EQ(::dup2(file, STDERR_FILENO), STDERR_FILENO);
  error_stream() << "step " << 3 << '/' << 7u << ": " << std::string(5000, 'x');
  auto written = read_file(target);
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  ::close(file);
  ASSERT_TRUE(written.ok());
  EXPECT_EQ(*written, "step 3/7: " + std::string(5000, 'x'));
}

// The system's temporary folder pointed at a folder of the test for as long as it lives.
class TemporaryFolderOverride {
 public:
  explicit TemporaryFolderOverride(const fs::path& dir) {
    if (const char* old = std::getenv("TMPDIR")) old_ = old;
    ::setenv("TMPDIR", dir.c_str(), 1);
  }
  ~TemporaryFolderOverride() {
    if (old_) ::setenv("TMPDIR", old_->c_str(), 1);
    else ::unsetenv("TMPDIR");
  }

 private:
  std::optional<std::string> old_;
};

// The id of a process that has ended and been reaped.
pid_t ended_process() {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return pid;
}

// A temporary folder names its process and is locked while it lives, so that the sweep of a
// later process removes exactly the folders whose owner is gone.
TEST_F(FilesTest, TheSweepRemovesOnlyTheFoldersOfEndedProcesses) {
  const fs::path tmp = dir_.path() / "tmp";
  fs::create_directories(tmp);
  TemporaryFolderOverride override(tmp);

  {
    auto own = TemporaryDirectory::create("viduza-dazo-speech-");
    ASSERT_TRUE(own.ok()) << own.error().text;
    const std::string name = own->path().filename().string();
    EXPECT_EQ(name.rfind("viduza-dazo-speech-" + std::to_string(::getpid()) + "-", 0), 0u) << name;
    EXPECT_EQ(mode_of(own->path()), 0700u);
    // Its own folder is never swept while it lives.
    EXPECT_EQ(sweep_stale_temporary_directories(), 0u);
    EXPECT_TRUE(fs::exists(own->path()));
  }
  EXPECT_EQ(entries(tmp), std::vector<std::string>{});

  const std::string gone = std::to_string(ended_process());
  struct Case {
    std::string name;
    bool swept;
  };
  const Case cases[] = {
      {"viduza-dazo-diarizer-" + gone + "-a1B2c3", true},
      {"viduza-dazo-speech-" + gone + "-Zz9yY8", true},
      {"viduza-dazo-speech-1-Zz9yY8", false},                                    // a running process
      {"viduza-dazo-speech-" + std::to_string(::getpid()) + "-Zz9yY8", false},  // this process
      {"viduza-dazo-speech-a1B2c3", false},                                      // no process named
      {"viduza-dazo-speech-" + gone + "-short", false},
      {"other-tool-" + gone + "-a1B2c3", false},                                 // not the engine's
      {"viduza-dazo-held-" + gone + "-a1B2c3", false},                           // locked by a live owner
  };
  for (const auto& c : cases) {
    fs::create_directories(tmp / c.name / "inner");
    std::ofstream(tmp / c.name / "inner" / "audio.wav") << "RIFF";
  }
  // A file of a family name is no folder to sweep.
  std::ofstream(tmp / ("viduza-dazo-file-" + gone + "-a1B2c3")) << "x";
  const int held = ::open((tmp / ("viduza-dazo-held-" + gone + "-a1B2c3")).c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);

  EXPECT_EQ(sweep_stale_temporary_directories(), 2u);
  ::close(held);
  for (const auto& c : cases) EXPECT_EQ(fs::exists(tmp / c.name), !c.swept) << c.name;
  EXPECT_TRUE(fs::exists(tmp / ("viduza-dazo-file-" + gone + "-a1B2c3")));
}

TEST(PathWithinRoot, LexicalContainment) {
  using namespace std::string_literals;
  struct Case {
    std::string root;
    std::string candidate;
    bool inside;
  };
  const Case cases[] = {
      {"/data/runs", "run-1", true},
      {"/data/runs", "run-1/audio/a.opus", true},
      {"/data/runs", "./run-1", true},
      {"/data/runs", "run-1//transcript.jsonl", true},
      {"/data/runs/", "run-1", true},
      {"/data/runs", "/data/runs/run-1", true},
      {"/data/runs", "/data/runs//run-1/", true},
      {"/data/./runs", "/data/runs/run-1", true},
      {"runs", "run-1", true},
      {"/data/runs", "", false},
      {"/data/runs", ".", false},
      {"/data/runs", "/data/runs", false},
      {"/data/runs", "/data/runs/.", false},
      {"/data/runs", "..", false},
      {"/data/runs", "../secrets", false},
      {"/data/runs", "run-1/../../etc", false},
      {"/data/runs", "run-1/../run-2", false},
      {"/data/runs", "/etc/passwd", false},
      {"/data/runs", "/data/runs-old/x", false},
      {"/data/runs", "/data", false},
      {"/data/runs", "/data/runs/../x", false},
      {"/data/runs", "run\0../x"s, false},
      {"/data/runs", "run\0"s, false},
      {"", "run-1", false},
      {"runs", "/runs/run-1", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(path_within_root(c.root, c.candidate), c.inside)
        << "root=" << c.root << " candidate=" << c.candidate;
  }
}

}  // namespace
}  // namespace vd
