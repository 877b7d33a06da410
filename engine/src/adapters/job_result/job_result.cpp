#include "adapters/job_result/job_result.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <random>
#include <string_view>
#include <utility>

#include "adapters/transcription_progress/job_files.hpp"
#include "adapters/transcription_progress/transcription_progress.hpp"
#include "common/files.hpp"
#include "platform/effects/effects.hpp"

namespace vd::adapters {

namespace fs = std::filesystem;

const json::EnumDesc& json_describe(json::Tag<JobOutcome>) {
  static const auto d = json::enumeration<JobOutcome>("JobOutcome", {{JobOutcome::Succeeded, "succeeded"},
                                                                     {JobOutcome::Failed, "failed"},
                                                                     {JobOutcome::PartialFailure, "partial_failure"},
                                                                     {JobOutcome::Interrupted, "interrupted"}});
  return d;
}

const json::RecordDesc& json_describe(json::Tag<JobResult>) {
  static const auto d = json::record<JobResult>("JobResult", json::Unknown::Ignore,
                                                {
                                                    json::field<&JobResult::schema_version>("schema_version"),
                                                    json::field<&JobResult::process_id>("process_id"),
                                                    json::field<&JobResult::run_id>("run_id"),
                                                    json::field<&JobResult::finished_at_unix_ms>("finished_at_unix_ms"),
                                                    json::field<&JobResult::exit_code>("exit_code"),
                                                    json::field<&JobResult::outcome>("outcome"),
                                                });
  return d;
}

namespace {

constexpr std::string_view kPathUsed = "Progress path must be unique for each job";

// An operating-system error as the system displays it: "<strerror> (os error <n>)".
JobResultError os_error(int code) {
  std::string text = errno_text(code);
  text.append(" (os error ").append(std::to_string(code)).append(")");
  return JobResultError{std::move(text), code};
}

JobResultError from_file_error(FileError e) { return JobResultError{std::move(e.text), e.code}; }

// True when something (even a dangling link) stands at `path`.
Result<bool, JobResultError> entry_exists(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) return true;
  if (errno == ENOENT || errno == ENOTDIR) return false;
  return fail(from_file_error(FileError::from_errno("stat", path, errno)));
}

uint8_t recorded_exit_code(uint8_t exit_code) {
  switch (exit_code) {
    case 0: case 1: case 2: case 3: case 130: return exit_code;
    default: return 1;
  }
}

JobOutcome outcome_of(uint8_t code, const std::optional<TranscriptionProgressState>& progress) {
  if (code == 130) return JobOutcome::Interrupted;
  if (code == 3) return JobOutcome::PartialFailure;
  if (progress && progress->failed > 0 && progress->succeeded > 0) return JobOutcome::PartialFailure;
  if (code == 0 && (!progress || progress->failed == 0)) return JobOutcome::Succeeded;
  return JobOutcome::Failed;
}

// The progress record if the file holds a valid one; anything else counts as no progress.
std::optional<TranscriptionProgressState> read_progress(const fs::path& progress_path) {
  auto text = read_file(progress_path);
  if (!text) return std::nullopt;
  auto state = json::from_text<TranscriptionProgressState>(*text);
  if (!state) return std::nullopt;
  return std::move(state).value();
}

// Writes `bytes` to `target` through the shared atomic writer (private temporary sibling,
// flushed, renamed, folder synced).
Result<void, JobResultError> write_result_file(const fs::path& target, std::string_view bytes) {
  if (auto written = platform::effects().replace_file(target, bytes); !written)
    return fail(os_error(written.error().code));
  return {};
}

}  // namespace

Result<JobResultWriter, JobResultError> JobResultWriter::begin(fs::path progress_path) {
  if (progress_path.has_parent_path()) {
    if (auto ec = job_files::create_private_dirs(progress_path.parent_path())) {
      return fail(from_file_error(FileError::from_errno("create job folder", progress_path.parent_path(), ec.value())));
    }
  }
  // Opened close-on-exec and created 0600; an existing lock file is reused, never truncated.
  auto lock = FileLock::open(job_files::with_extension(progress_path, job_files::kLockExtension));
  if (!lock) return fail(from_file_error(std::move(lock).error()));
  auto attempt = lock->try_exclusive();
  if (!attempt) return fail(from_file_error(std::move(attempt).error()));
  if (*attempt == FileLock::Attempt::Busy) return fail(os_error(EWOULDBLOCK));

  // A path that carries a progress or result file belongs to another job; the lock guard
  // gives the lock up on return.
  for (const fs::path& used : {progress_path, job_files::with_extension(progress_path, job_files::kResultExtension)}) {
    auto exists = entry_exists(used);
    if (!exists) return fail(std::move(exists).error());
    if (*exists) return fail(JobResultError{std::string(kPathUsed), EEXIST});
  }
  return JobResultWriter(std::move(progress_path), std::move(lock).value());
}

Result<void, JobResultError> JobResultWriter::finish(JobResultWriter writer, uint8_t exit_code) {
  // `writer` owns the lock until this function returns, after the result file is in place.
  const auto progress = read_progress(writer.progress_path_);

  JobResult result;
  result.exit_code = recorded_exit_code(exit_code);
  result.outcome = outcome_of(result.exit_code, progress);
  if (progress) result.run_id = progress->run_id;
  result.process_id = static_cast<uint32_t>(::getpid());

  const std::uint64_t now_ns = platform::effects().wall_ns();
  if (now_ns == 0) return fail(JobResultError{"system clock is set before the Unix epoch", 0});
  result.finished_at_unix_ms = now_ns / 1'000'000ULL;

  std::string bytes = json::to_compact(result);
  bytes.push_back('\n');
  return write_result_file(job_files::with_extension(writer.progress_path_, job_files::kResultExtension), bytes);
}

}  // namespace vd::adapters
