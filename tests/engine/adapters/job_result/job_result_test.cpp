#include "adapters/job_result/job_result.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>

#include "support/temp_dir.hpp"
#include "adapters/transcription_progress/transcription_progress.hpp"
#include "common/file_lock.hpp"

namespace vd::adapters {
namespace {

namespace fs = std::filesystem;

constexpr const char* kPathUsed = "Progress path must be unique for each job";
constexpr const char* kWouldBlock = "Resource temporarily unavailable (os error 11)";

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 0777;
}

uint64_t now_ms() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
}

// True when nobody holds the job lock of `progress`.
bool lock_is_free(const fs::path& progress) {
  auto lock = FileLock::open(fs::path(progress).replace_extension("job.lock"));
  if (!lock) return false;
  auto attempt = lock->try_exclusive();
  return attempt.ok() && *attempt == FileLock::Attempt::Locked;
}

std::string progress_json(uint64_t succeeded, uint64_t failed) {
  return R"({"schema_version":1,"run_id":"run-42","sources_total":1,"sources_queue_closed":1,"queued":3,"succeeded":)" +
         std::to_string(succeeded) + R"(,"failed":)" + std::to_string(failed) + R"(,"all_queued":true})";
}

TEST(JobResult, FinishRecordsExitCodeOutcomeAndRunId) {
  struct Case {
    uint8_t exit_code;
    std::optional<std::string> progress;  // file content; none: no progress file
    uint8_t recorded;
    const char* outcome;
    bool has_run_id;
  };
  const Case cases[] = {
      {0, std::nullopt, 0, "succeeded", false},
      {0, progress_json(3, 0), 0, "succeeded", true},
      {0, progress_json(0, 1), 0, "failed", true},
      {0, progress_json(2, 1), 0, "partial_failure", true},
      {1, progress_json(2, 1), 1, "partial_failure", true},
      {2, progress_json(1, 0), 2, "failed", true},
      {7, std::nullopt, 1, "failed", false},
      {255, progress_json(1, 0), 1, "failed", true},
      {130, progress_json(2, 1), 130, "interrupted", true},
      {3, std::nullopt, 3, "partial_failure", false},
      // Unknown keys are skipped; a record without a required key counts as no progress.
      {0, R"({"future":true,"schema_version":1,"run_id":"run-42","sources_total":1,"sources_queue_closed":0,"queued":0,"succeeded":0,"failed":0,"all_queued":false})",
       0, "succeeded", true},
      {0, R"({"schema_version":1,"run_id":"run-42","sources_total":1,"sources_queue_closed":0,"queued":0,"succeeded":0,"failed":1})",
       0, "succeeded", false},
      {2, "not json", 2, "failed", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("exit " + std::to_string(c.exit_code) + " progress " + c.progress.value_or("none"));
    test::TempDir dir;
    const fs::path progress = dir.path() / "progress.json";
    auto writer = JobResultWriter::begin(progress);
    ASSERT_TRUE(writer.ok()) << writer.error().text;
    if (c.progress) std::ofstream(progress) << *c.progress;

    const uint64_t before = now_ms();
    auto finished = JobResultWriter::finish(std::move(writer).value(), c.exit_code);
    const uint64_t after = now_ms();
    ASSERT_TRUE(finished.ok()) << finished.error().text;

    const fs::path result_path = dir.path() / "progress.result.json";
    const std::string bytes = slurp(result_path);
    auto result = json::from_text<JobResult>(bytes);
    ASSERT_TRUE(result.ok()) << bytes;
    EXPECT_GE(result->finished_at_unix_ms, before);
    EXPECT_LE(result->finished_at_unix_ms, after);
    // Compact, keys in order, one line feed and no other white space.
    const std::string expected = R"({"schema_version":1,"process_id":)" + std::to_string(::getpid()) +
                                 R"(,"run_id":)" + (c.has_run_id ? R"("run-42")" : "null") +
                                 R"(,"finished_at_unix_ms":)" + std::to_string(result->finished_at_unix_ms) +
                                 R"(,"exit_code":)" + std::to_string(c.recorded) + R"(,"outcome":")" + c.outcome +
                                 "\"}\n";
    EXPECT_EQ(bytes, expected);
    EXPECT_EQ(mode_of(result_path), 0600u);
    EXPECT_TRUE(lock_is_free(progress));
  }
}

TEST(JobResult, BeginCreatesPrivateFolderAndLockFile) {
  test::TempDir dir;
  const fs::path progress = dir.path() / "jobs" / "job-1" / "progress.json";
  const mode_t old_mask = ::umask(0);
  auto writer = JobResultWriter::begin(progress);
  ::umask(old_mask);
  ASSERT_TRUE(writer.ok()) << writer.error().text;
  EXPECT_EQ(mode_of(dir.path() / "jobs"), 0700u);
  EXPECT_EQ(mode_of(progress.parent_path()), 0700u);
  EXPECT_EQ(mode_of(progress.parent_path() / "progress.job.lock"), 0600u);
  EXPECT_FALSE(lock_is_free(progress));

  // A writer moved elsewhere still holds the lock; finishing releases it and keeps the file.
  JobResultWriter moved = std::move(writer).value();
  EXPECT_FALSE(lock_is_free(progress));
  ASSERT_TRUE(JobResultWriter::finish(std::move(moved), 0).ok());
  EXPECT_TRUE(lock_is_free(progress));
  EXPECT_TRUE(fs::exists(progress.parent_path() / "progress.job.lock"));
}

TEST(JobResult, BeginRefusesUsedOrUnusablePaths) {
  struct Case {
    const char* leftover;  // file placed before begin
    const char* progress;  // progress path below the temp dir
    const char* error;
  };
  const Case cases[] = {
      {"progress.json", "progress.json", kPathUsed},
      {"progress.result.json", "progress.json", kPathUsed},
      {"blocker", "blocker/progress.json", "create job folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.leftover);
    test::TempDir job;
    std::ofstream(job.path() / c.leftover) << "{}";
    auto writer = JobResultWriter::begin(job.path() / c.progress);
    ASSERT_FALSE(writer.ok());
    EXPECT_EQ(writer.error().text.rfind(c.error, 0), 0u) << writer.error().text;
    // No lock is kept behind a path refused as used.
    if (c.error == kPathUsed) {
      EXPECT_TRUE(lock_is_free(job.path() / c.progress));
    }
  }
}

TEST(JobResult, FailedWriteLeavesNoResultNoTemporaryFileAndReleasesTheLock) {
  test::TempDir dir;
  const fs::path progress = dir.path() / "progress.json";
  auto writer = JobResultWriter::begin(progress);
  ASSERT_TRUE(writer.ok());
  // A folder in the result file's place makes the rename fail.
  fs::create_directories(dir.path() / "progress.result.json" / "occupied");
  auto finished = JobResultWriter::finish(std::move(writer).value(), 0);
  ASSERT_FALSE(finished.ok());
  EXPECT_EQ(finished.error().text, "Is a directory (os error 21)");
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
  }
  EXPECT_TRUE(fs::is_directory(dir.path() / "progress.result.json"));
  EXPECT_TRUE(lock_is_free(progress));
}

// A second process on the same progress path, run through fork. The child reports on `to_parent`
// and waits for one byte on `from_parent` between its steps.
class JobProcess {
 public:
  template <class F>
  explicit JobProcess(F body) {
    int up[2], down[2];
    EXPECT_EQ(::pipe(up), 0);
    EXPECT_EQ(::pipe(down), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(up[0]);
      ::close(down[1]);
      to_parent_ = up[1];
      from_parent_ = down[0];
      ::_exit(body(*this));
    }
    ::close(up[1]);
    ::close(down[0]);
    from_child_ = up[0];
    to_child_ = down[1];
  }
  ~JobProcess() {
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      wait();
    }
    ::close(from_child_);
    ::close(to_child_);
  }

  // Child side.
  void tell(char c) const { (void)!::write(to_parent_, &c, 1); }
  void await() const {
    char c;
    (void)!::read(from_parent_, &c, 1);
  }
  // Parent side.
  char hear() const {
    char c = 0;
    return ::read(from_child_, &c, 1) == 1 ? c : '\0';
  }
  void go() const { (void)!::write(to_child_, "g", 1); }
  int wait() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    reaped_ = true;
    return status;
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
  int to_parent_ = -1, from_parent_ = -1, from_child_ = -1, to_child_ = -1;
};

TEST(JobResult, OneProgressPathServesExactlyOneProcess) {
  test::TempDir dir;
  const fs::path progress = dir.path() / "job" / "progress.json";

  JobProcess first([&](JobProcess& self) {
    auto writer = JobResultWriter::begin(progress);
    if (!writer) return 10;
    auto reporter = FileTranscriptionProgressReporter::create(progress, "run-child", 1);
    if (!reporter || !reporter->capture_queued().ok() || !reporter->capture_succeeded().ok()) return 11;
    self.tell('L');
    self.await();
    return JobResultWriter::finish(std::move(writer).value(), 0).ok() ? 0 : 12;
  });
  ASSERT_EQ(first.hear(), 'L');

  // While the first job runs, a second one on the same path fails at once.
  const auto started = std::chrono::steady_clock::now();
  auto second = JobResultWriter::begin(progress);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().text, kWouldBlock);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));

  first.go();
  const int status = first.wait();
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);

  auto result = json::from_text<JobResult>(slurp(dir.path() / "job" / "progress.result.json"));
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result->process_id, static_cast<uint32_t>(first.pid()));
  EXPECT_EQ(result->run_id, "run-child");
  EXPECT_EQ(result->outcome, JobOutcome::Succeeded);

  // A finished path cannot be used again.
  auto again = JobResultWriter::begin(progress);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().text, kPathUsed);
}

TEST(JobResult, ADeadJobReleasesTheLockAndLeavesNoResult) {
  test::TempDir dir;
  const fs::path progress = dir.path() / "progress.json";
  JobProcess job([&](JobProcess& self) {
    auto writer = JobResultWriter::begin(progress);
    if (!writer) return 10;
    self.tell('L');
    self.await();  // killed while waiting
    return 0;
  });
  ASSERT_EQ(job.hear(), 'L');
  EXPECT_FALSE(JobResultWriter::begin(progress).ok());
  ::kill(job.pid(), SIGKILL);
  job.wait();

  EXPECT_FALSE(fs::exists(dir.path() / "progress.result.json"));
  auto writer = JobResultWriter::begin(progress);
  EXPECT_TRUE(writer.ok()) << writer.error().text;
}

}  // namespace
}  // namespace vd::adapters
