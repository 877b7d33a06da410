#pragma once
// The rules around desktop jobs: admission of a new job, the ordinary launch from a connection,
// cancellation of a running one, the tail of a job's log, the user's last explicit processing
// choice, and the job commands of the interface (`current_jobs`, `cancel_job`, `job_log`).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/core/context.hpp"
#include "backend/core/error.hpp"
#include "backend/jobs/jobs.hpp"

namespace desktop::backend {

inline constexpr size_t kMaxRunningJobs = 3;
inline constexpr size_t kJobLogLines = 100;

// Admission: refuses a job for a conversation that already has a running job, and a fourth
// running job of any kind.
Result<void> check_job_launch(const std::vector<desktop_job::Job>& snapshots,
                                                   const std::optional<std::string>& run_id);

// Asks a running transcription (SIGTERM to its whole process group) or registered-voice
// relabel (cancel marker) to stop, and returns its new snapshot. Cancellations of the jobs of S
// are serialised across processes, so two of them never both act on one job or tear its record.
Result<desktop_job::Job> cancel_running_job(const std::filesystem::path& state_dir,
                                                                 std::string_view id);

// The last lines (at most 100) of job `id`'s log joined by line feeds; bytes that are not
// UTF-8 are shown as U+FFFD.
Result<std::string> job_log(const std::filesystem::path& state_dir, std::string_view id);

// The last 100 lines of `text`, split at line feeds (a carriage return before one dropped) and
// joined by line feeds, without a final one.
std::string last_lines(std::string_view text, size_t count = kJobLogLines);

// The processing location ("local" or "cloud") the user last chose explicitly for a
// transcription, and the recognition mode of the last such job that chose "cloud".
Result<ManualProcessing> last_manual_processing(const std::filesystem::path& state_dir);

// Starts the engine with `args` for `connection` as a job of the context's state folder; a
// managed connection's profile hears of an engine that died unasked.
Result<desktop_job::Job> launch_job(const Context& ctx, const Connection& connection,
                                    const std::vector<std::string>& args, desktop_job::Input input,
                                    std::optional<desktop_job::StartRequest> request,
                                    std::optional<desktop_job::CalendarJobOrigin> calendar_event = std::nullopt);

// What a retry's launch body is given: the operation id and the diagnostics generation ("disabled"
// without consent) that it sets on the engine process, and the conversation's run id.
struct RetryLaunch {
  std::string operation_id;
  std::string run_id;
  std::string generation;
};
// Runs the launch body of a retry inside the performance trace of its operation: the trace of the
// profile folder of `config_path` (a managed profile's "settings.json") while diagnostics consent
// is given, else a context that records nothing.
Result<desktop_job::Job> retry_launch(const std::optional<std::filesystem::path>& config_path,
                                      const std::string& run_id,
                                      const std::function<Result<desktop_job::Job>(const RetryLaunch&)>& body);

// What the job files of a state folder say, for the bodies outside the job family.
std::shared_ptr<JobView> file_job_view(std::filesystem::path state_dir);

}  // namespace desktop::backend
