#pragma once
// The rules around desktop jobs: admission of a new job, cancellation of a running one, the
// tail of a job's log, and the user's last explicit processing choice.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/jobs.hpp"
#include "common/result.hpp"

namespace desktop::backend {

// A refusal (`Invalid`, shown as is), an operating-system failure (`Io`) or a record that does
// not read (`Json`).
struct JobCommandError {
  enum class Kind { Invalid, Io, Json };
  Kind kind = Kind::Invalid;
  std::string text;
};

inline constexpr size_t kMaxRunningJobs = 3;
inline constexpr size_t kJobLogLines = 100;

// Admission: refuses a job for a conversation that already has a running job, and a fourth
// running job of any kind.
vd::Result<void, JobCommandError> check_job_launch(const std::vector<desktop_job::Job>& snapshots,
                                                   const std::optional<std::string>& run_id);

// Asks a running transcription (SIGTERM to its whole process group) or registered-voice
// relabel (cancel marker) to stop, and returns its new snapshot. Cancellations of the jobs of S
// are serialised across processes, so two of them never both act on one job or tear its record.
vd::Result<desktop_job::Job, JobCommandError> cancel_running_job(const std::filesystem::path& state_dir,
                                                                 std::string_view id);

// The last lines (at most 100) of job `id`'s log joined by line feeds; bytes that are not
// UTF-8 are shown as U+FFFD.
vd::Result<std::string, JobCommandError> job_log(const std::filesystem::path& state_dir, std::string_view id);

// The last 100 lines of `text`, split at line feeds (a carriage return before one dropped) and
// joined by line feeds, without a final one.
std::string last_lines(std::string_view text, size_t count = kJobLogLines);

// The processing location ("local" or "cloud") the user last chose explicitly for a
// transcription, and whether that last cloud choice used the light recognition mode.
struct ManualProcessing {
  std::optional<std::string> location;
  std::optional<bool> lite;
};
vd::Result<ManualProcessing, JobCommandError> last_manual_processing(const std::filesystem::path& state_dir);

}  // namespace desktop::backend
