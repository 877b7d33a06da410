#include "backend/jobs/jobs_launcher.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <mutex>
#include <thread>
#include <utility>

#include "backend/core/detached.hpp"
#include "backend/jobs/jobs_process.hpp"
#include "backend/jobs/jobs_reader.hpp"
#include "common/files.hpp"
#include "common/text.hpp"
#include "desktop_api/desktop_api.hpp"
#include "platform/effects/effects.hpp"

namespace desktop::desktop_job {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kOperationGeneration = "ZOZOVEZOR_OPERATION_GENERATION";

std::string path_text(const fs::path& path) { return vd::to_valid_utf8(path.native()); }

// Whether the generation asked for by the process's environment (if any) is `generation`.
bool generation_matches(const std::vector<std::string>& env, uint64_t generation) {
  for (const auto& entry : env) {
    const std::string_view e = entry;
    if (!e.starts_with(kOperationGeneration) || e.size() <= kOperationGeneration.size() ||
        e[kOperationGeneration.size()] != '=') {
      continue;
    }
    std::string_view value = e.substr(kOperationGeneration.size() + 1);
    if (!vd::is_valid_utf8(value)) return true;  // unreadable: as if absent
    if (value.starts_with('+')) value.remove_prefix(1);
    if (value.empty()) return false;
    uint64_t number = 0;
    const auto r = std::from_chars(value.data(), value.data() + value.size(), number);
    return r.ec == std::errc() && r.ptr == value.data() + value.size() && number == generation;
  }
  return true;
}

void set_env(std::vector<std::string>& env, std::string_view key, std::string_view value) {
  std::erase_if(env, [&](const std::string& e) { return e.size() > key.size() && e.starts_with(key) && e[key.size()] == '='; });
  env.push_back(std::string(key) + "=" + std::string(value));
}

// Watchers run detached, so one may wake while the process that started it is ending and its
// static objects (the record's JSON descriptions among them) are being destroyed. Each watcher
// does its work under this lock, and `stop_watching` closes it for good. Both are trivially
// destructible, so they stay usable to the very end.
std::mutex watch_lock;
bool watching_stopped = false;

void watch(pid_t pid, fs::path record, fs::path exit_file, vd::diagnostics::DiagnosticAttempt attempt, bool active) {
  const auto ended = backend::wait_exit(pid);
  if (!ended) return;  // no exit record: snapshots fall back to the process table
  const int status = *ended;
  std::lock_guard hold(watch_lock);
  if (watching_stopped) return;  // as above: the process table tells how the job ended
  bool cancellation_requested = false;
  if (auto job = read_optional(record); job && *job) cancellation_requested = (*job)->cancellation_requested;
  std::optional<int32_t> code;
  if (WIFEXITED(status)) {
    code = WEXITSTATUS(status);
  } else if (!cancellation_requested && active && attempt.root_path()) {
    attempt.failed(vd::diagnostics::DiagnosticCode::RuntimeExit);
  }
  if (auto written = write_exit(exit_file, code); !written) {
    std::fprintf(stderr, "Could not save job exit status: %s\n", written.error().text.c_str());
  }
}

}  // namespace

void stop_watching() {
  std::lock_guard hold(watch_lock);
  watching_stopped = true;
}

vd::Result<Job, JobFileError> launch_job(const fs::path& state_dir, vd::Subprocess process, Input input,
                                         std::optional<StartRequest> request,
                                         std::optional<CalendarJobOrigin> calendar_event,
                                         std::optional<fs::path> diagnostics_profile) {
  // 1. The diagnostic attempt, active only for the generation the process is started under.
  auto attempt = vd::diagnostics::DiagnosticAttempt::at_root(diagnostics_profile);
  const bool active = attempt.active() && diagnostics_profile && generation_matches(process.env, attempt.generation());

  // 2. The id: launch time in milliseconds, our process id, and the nanoseconds of a second reading.
  auto& effects = vd::platform::effects();
  const uint64_t first = effects.wall_ns();
  const pid_t own = ::getpid();
  const uint64_t second = effects.wall_ns();
  if (first == 0 || second == 0) return vd::fail(io_error("system clock is before 1970-01-01"));
  const uint64_t started_at = first / 1'000'000;
  const std::string id =
      std::to_string(started_at) + "-" + std::to_string(own) + "-" + std::to_string(second % 1'000'000'000);

  // 3-5. The private jobs folder and a new, private log.
  if (auto made = vd::create_private_dirs(jobs_folder(state_dir)); !made) {
    return vd::fail(io_error(std::move(made).error().text));
  }
  const fs::path log_path = state_dir / (id + ".log");
  const fs::path progress_path = state_dir / (id + "-progress.json");
  int log_fd = -1;
  do {
    log_fd = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, vd::kPrivateFileMode);
  } while (log_fd < 0 && errno == EINTR);
  if (log_fd < 0) return vd::fail(io_error(vd::FileError::from_errno("create", log_path, errno).text));
  vd::UniqueFd log(log_fd);
  if (::fchmod(log_fd, vd::kPrivateFileMode) != 0) {
    return vd::fail(io_error(vd::FileError::from_errno("chmod", log_path, errno).text));
  }

  // 6-7. Complete the process and start it in a group of its own.
  // Before a "--" that ends the options, so that the path is never read as a free value.
  auto options_end = std::find(process.argv.begin() + (process.argv.empty() ? 0 : 1), process.argv.end(), "--");
  process.argv.insert(options_end, {"--progress-json", progress_path.string()});
  set_env(process.env, "ZOZOVEZOR_JOB_ID", id);
  const bool transcription = std::holds_alternative<Input::Recording>(input.value) ||
                             std::holds_alternative<Input::File>(input.value);
  if (transcription) set_env(process.env, "VIDUZA_DAZO_DESKTOP_CANCELLABLE_JOB", "1");
  // Its own process group, /dev/null in, both outputs on the log; reaped by the watcher.
  auto spawned = backend::spawn_detached(process, log_fd);
  if (!spawned) return vd::fail(io_error(std::move(spawned).error()));
  const pid_t pid = *spawned;
  log.reset();

  // 8. Who the process is, so that a reused process id never passes for it.
  auto identity = process_identity(pid);
  if (!identity) {
    backend::kill_and_reap(pid);
    return vd::fail(io_error(std::move(identity).error()));
  }

  // 9-10. The record.
  Job job;
  job.id = id;
  job.pid = static_cast<uint32_t>(pid);
  job.identity = *identity;
  job.started_at = started_at;
  job.input = std::move(input);
  job.request = std::move(request);
  job.calendar_event = std::move(calendar_event);
  job.log_path = path_text(log_path);
  job.progress_path = path_text(progress_path);
  job.state = job.identity ? kRunning : kExited;
  const fs::path record = record_path(state_dir, id);
  if (auto written = write_json(record, job); !written) {
    backend::kill_and_reap(pid);
    return vd::fail(std::move(written).error());
  }

  // 11. The watcher, left to itself.
  try {
    std::thread(watch, pid, record, exit_path(state_dir, id), std::move(attempt), active).detach();
  } catch (const std::system_error& e) {
    // Without a watcher the job is still followed through the process table.
    std::fprintf(stderr, "Could not watch job %s: %s\n", id.c_str(), e.what());
  }
  return job;
}

}  // namespace desktop::desktop_job
