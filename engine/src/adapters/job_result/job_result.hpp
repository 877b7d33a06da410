#pragma once
// The job lock and the job result of a desktop job. One progress path serves exactly one
// engine process: `begin` takes the job lock and refuses a path that was used before;
// `finish` writes the result file beside the progress file and then releases the lock.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "common/file_lock.hpp"
#include "common/json.hpp"
#include "common/result.hpp"

namespace vd::adapters {

struct JobResultError {
  std::string text;  // display text
  int code = 0;      // the errno value: EWOULDBLOCK for a held lock, EEXIST for a used path
};

enum class JobOutcome { Succeeded, Failed, PartialFailure, Interrupted };
const json::EnumDesc& json_describe(json::Tag<JobOutcome>);

// The result file's record, written compact with the keys in this order and one line feed.
struct JobResult {
  uint32_t schema_version = 1;
  uint32_t process_id = 0;
  std::optional<std::string> run_id{};
  uint64_t finished_at_unix_ms = 0;
  uint8_t exit_code = 0;
  JobOutcome outcome = JobOutcome::Failed;

  bool operator==(const JobResult&) const = default;
};
const json::RecordDesc& json_describe(json::Tag<JobResult>);

class JobResultWriter {
 public:
  // Creates the progress path's folder, takes the job lock without waiting and checks that
  // neither the progress file nor the result file exists yet.
  static Result<JobResultWriter, JobResultError> begin(std::filesystem::path progress_path);
  // Writes the result file atomically for the command's exit code, then releases the lock
  // (on failure too).
  static Result<void, JobResultError> finish(JobResultWriter writer, uint8_t exit_code);

  JobResultWriter(JobResultWriter&&) noexcept = default;
  JobResultWriter& operator=(JobResultWriter&&) noexcept = default;
  JobResultWriter(const JobResultWriter&) = delete;
  JobResultWriter& operator=(const JobResultWriter&) = delete;

  const std::filesystem::path& progress_path() const { return progress_path_; }

 private:
  JobResultWriter(std::filesystem::path progress_path, FileLock lock)
      : progress_path_(std::move(progress_path)), lock_(std::move(lock)) {}

  std::filesystem::path progress_path_;
  FileLock lock_;
};

}  // namespace vd::adapters
