#include "backend/jobs/jobs_commands.hpp"

#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "backend/core/args.hpp"
#include "backend/jobs/jobs_launcher.hpp"
#include "backend/jobs/jobs_process.hpp"
#include "backend/jobs/jobs_reader.hpp"
#include "backend/core/runner.hpp"
#include "backend/core/table.hpp"
#include "desktop_api/desktop_api.hpp"
#include "common/file_lock.hpp"
#include "common/files.hpp"
#include "common/text.hpp"
#include "platform/effects/effects.hpp"

namespace desktop::backend {

namespace fs = std::filesystem;
using desktop_job::Job;
using desktop_job::JobFileError;

namespace {

Error invalid(std::string text) { return Error::invalid(std::move(text)); }
Error io(std::string text) { return Error::io(std::move(text)); }
Error from_file_error(JobFileError e) {
  return e.kind == JobFileError::Kind::Json ? Error::json(std::move(e.text)) : Error::io(std::move(e.text));
}

constexpr std::string_view kProcessChanged = "Job process changed before cancellation.";

bool valid_job_id(std::string_view id) {
  return !id.empty() && std::all_of(id.begin(), id.end(), [](char c) { return (c >= '0' && c <= '9') || c == '-'; });
}

Result<void> write_record(const fs::path& path, const Job& job) {
  auto written = desktop_job::write_json(path, job);
  if (!written) return vd::fail(from_file_error(std::move(written).error()));
  return {};
}

// Runs `act` with the flag set in the record on disk; when it fails, the flag is cleared again
// (an error of that second write replaces the first).
template <class Act>
Result<void> with_flag_set(const fs::path& path, Job record, Act&& act) {
  record.cancellation_requested = true;
  VD_TRY(write_record(path, record));
  auto acted = act();
  if (acted) return {};
  record.cancellation_requested = false;
  VD_TRY(write_record(path, record));
  return acted;
}

Result<void> request_transcription_cancellation(const fs::path& path, const Job& record,
                                                                     int32_t pid,
                                                                     const std::optional<std::string>& identity) {
  return with_flag_set(path, record, [&]() -> Result<void> {
    if (!desktop_job::leads_own_group(pid)) return vd::fail(invalid("Job process group could not be verified."));
    auto now = desktop_job::process_identity(pid);
    if (!now) return vd::fail(io(std::move(now).error()));
    if (*now != identity) return vd::fail(invalid(std::string(kProcessChanged)));
    if (::kill(-pid, SIGTERM) != 0) return vd::fail(io(vd::errno_text(errno)));
    return {};
  });
}

Result<void> request_relabel_cancellation(const fs::path& path, const Job& record,
                                                               const fs::path& progress_path) {
  return with_flag_set(path, record, [&]() -> Result<void> {
    auto written = vd::platform::effects().replace_file(vd::adapters::relabel_cancel_path(progress_path), "true");
    if (!written) return vd::fail(io(std::move(written).error().text));
    return {};
  });
}

}  // namespace

Result<void> check_job_launch(const std::vector<Job>& snapshots,
                                                   const std::optional<std::string>& run_id) {
  std::vector<const Job*> running;
  for (const Job& job : snapshots) {
    if (job.state == desktop_job::kRunning) running.push_back(&job);
  }
  if (run_id) {
    for (const Job* job : running) {
      const auto concerns = desktop_job::is_transcription(*job)
                                ? (job->progress ? std::optional<std::string>(job->progress->run_id) : std::nullopt)
                                : desktop_job::input_run_id(*job);
      if (concerns == run_id) return vd::fail(invalid("A job is already running for this conversation."));
    }
  }
  if (running.size() >= kMaxRunningJobs) {
    return vd::fail(invalid("Up to " + std::to_string(kMaxRunningJobs) +
                            " transcriptions can run at once. Wait for one to finish."));
  }
  return {};
}

Result<Job> cancel_running_job(const fs::path& state_dir, std::string_view id) {
  if (!valid_job_id(id)) return vd::fail(invalid("Invalid job ID."));

  // One cancellation at a time for all jobs of S, whichever process asks.
  if (!fs::is_directory(desktop_job::jobs_folder(state_dir))) return vd::fail(invalid("Job not found."));
  auto lock = vd::FileLock::open(desktop_job::cancel_lock_path(state_dir));
  if (!lock) return vd::fail(io(std::move(lock).error().text));
  if (auto locked = lock->lock_exclusive(); !locked) return vd::fail(io(std::move(locked).error().text));

  const fs::path path = desktop_job::record_path(state_dir, id);
  auto read = desktop_job::read_optional(path);
  if (!read) return vd::fail(from_file_error(std::move(read).error()));
  if (!*read || (*read)->id != id) return vd::fail(invalid("Job not found."));
  const Job record = std::move(**read);

  const bool relabel = desktop_job::is_registered_voice_relabel(record);
  if (!relabel && !desktop_job::is_transcription(record)) {
    return vd::fail(invalid("Only transcription jobs can be canceled."));
  }
  auto snapshot = desktop_job::snapshot_job(state_dir, record);
  if (!snapshot) return vd::fail(io(std::move(snapshot).error().text));
  if (snapshot->state != desktop_job::kRunning || record.cancellation_requested) {
    return vd::fail(invalid("Job is no longer running or is already canceling."));
  }
  if (!record.identity) return vd::fail(invalid(std::string(kProcessChanged)));
  auto now = desktop_job::process_identity(record.pid);
  if (!now) return vd::fail(io(std::move(now).error()));
  if (*now != record.identity) return vd::fail(invalid(std::string(kProcessChanged)));

  if (relabel) {
    VD_TRY(request_relabel_cancellation(path, record, fs::path(snapshot->progress_path)));
  } else {
    if (record.pid > 2147483647u) return vd::fail(invalid("Invalid job process ID."));
    VD_TRY(request_transcription_cancellation(path, record, static_cast<int32_t>(record.pid), record.identity));
  }

  auto updated = desktop_job::read_optional(path);
  if (!updated || !*updated) {
    return vd::fail(io(updated ? std::string("job record vanished: ") + path.string() : updated.error().text));
  }
  auto after = desktop_job::snapshot_job(state_dir, std::move(**updated));
  if (!after) return vd::fail(io(std::move(after).error().text));
  return std::move(*after);
}

std::string last_lines(std::string_view text, size_t count) {
  std::vector<std::string_view> lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    const bool terminated = end != std::string_view::npos;
    if (!terminated) end = text.size();
    std::string_view line = text.substr(at, end - at);
    if (terminated && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    at = end + 1;
  }
  const size_t first = lines.size() > count ? lines.size() - count : 0;
  std::string out;
  for (size_t i = first; i < lines.size(); ++i) {
    if (i > first) out.push_back('\n');
    out.append(lines[i]);
  }
  return out;
}

Result<std::string> job_log(const fs::path& state_dir, std::string_view id) {
  auto listing = desktop_job::job_snapshots(state_dir);
  if (!listing) return vd::fail(io(std::move(listing).error().text));
  const auto found =
      std::find_if(listing->jobs.begin(), listing->jobs.end(), [&](const Job& job) { return job.id == id; });
  if (found == listing->jobs.end()) return vd::fail(invalid("Job not found."));
  auto text = vd::read_file(fs::path(found->log_path));
  if (!text) return vd::fail(io(std::move(text).error().text));
  // An engine may write any bytes; the log is shown whatever they are.
  return last_lines(vd::to_valid_utf8(*text));
}

Result<ManualProcessing> last_manual_processing(const fs::path& state_dir) {
  auto listing = desktop_job::job_snapshots(state_dir);
  if (!listing) return vd::fail(io(std::move(listing).error().text));
  ManualProcessing answer;
  for (const Job& job : listing->jobs) {
    if (!desktop_job::is_transcription(job) || !job.request) continue;
    if (job.calendar_event && !job.calendar_event->proposal) continue;
    const auto& settings = job.request->settings;
    using vd::domain::ProcessingLocation;
    if (settings.processing_location == ProcessingLocation::Local) {
      if (!answer.location) answer.location = "local";
    } else if (settings.processing_location == ProcessingLocation::Cloud) {
      if (!answer.location) answer.location = "cloud";
      const auto mode = vd::json::to_value(settings.cloud_asr_mode);
      if (mode.as_string()) answer.cloud_asr_mode = *mode.as_string();
      break;
    }
  }
  return answer;
}

Result<Job> launch_job(const Context& ctx, const Connection& connection, const std::vector<std::string>& args,
                       desktop_job::Input input, std::optional<desktop_job::StartRequest> request,
                       std::optional<desktop_job::CalendarJobOrigin> calendar_event) {
  VD_TRY_ASSIGN(process, command(ctx, connection, args));
  std::optional<fs::path> profile;
  if (connection.managed && fs::path(connection.config_path).has_parent_path()) {
    profile = fs::path(connection.config_path).parent_path();
  }
  auto job = desktop_job::launch_job(ctx.state_directory(), std::move(process), std::move(input),
                                     std::move(request), std::move(calendar_event), std::move(profile));
  if (!job) return vd::fail(io(std::move(job).error().text));
  return std::move(job).value();
}

Result<Job> retry_launch(const std::optional<fs::path>& config_path, const std::string& run_id,
                         const std::function<Result<Job>(const RetryLaunch&)>& body) {
  std::string generation = "disabled";
  std::shared_ptr<vd::performance::FileRecorder> recorder;
  if (config_path && config_path->filename() == "settings.json" && config_path->has_parent_path()) {
    const fs::path profile = config_path->parent_path();
    std::optional<uint64_t> consented;
    if (auto guard = vd::performance::collection_guard(profile, false, 0); guard && *guard) {
      consented = (*guard)->generation;
    }  // the guard is released here, before the trace is opened
    if (consented) {
      if (auto made = vd::performance::FileRecorder::create_expected(profile, true, *consented); made) recorder = *made;
      generation = std::to_string(*consented);
    }
  }
  const RetryLaunch launch{vd::performance::new_operation_id(), run_id, generation};
  const vd::performance::Context context =
      recorder ? vd::performance::Context::make(recorder) : vd::performance::Context{};
  return context.enter([&] { return body(launch); });
}

namespace {

class FileJobView final : public JobView {
 public:
  explicit FileJobView(fs::path state_dir) : state_dir_(std::move(state_dir)) {}
  Result<bool> any_running() override {
    auto running = desktop_job::any_running(state_dir_);
    if (!running) return vd::fail(io(std::move(running).error().text));
    return *running;
  }
  Result<ManualProcessing> last_manual_processing() override { return backend::last_manual_processing(state_dir_); }

 private:
  fs::path state_dir_;
};

// A listing's skipped records reach the desktop's log; the listing itself goes on without them.
void report_skipped(const desktop_job::Listing& listing) {
  for (const std::string& skipped : listing.skipped) std::fprintf(stderr, "Skipped job file %s\n", skipped.c_str());
}

Result<Answer> current_jobs(Context& ctx, const vd::json::Value&) {
  auto listing = desktop_job::job_snapshots(ctx.state_directory());
  if (!listing) return vd::fail(io(std::move(listing).error().text));
  report_skipped(*listing);
  std::string out = "[";
  out.reserve(listing->jobs.size() * 1024);
  for (const Job& job : listing->jobs) {
    if (out.size() > 1) out.push_back(',');
    vd::json::append_compact(out, job);
  }
  out.push_back(']');
  return Answer::raw(std::move(out));
}

Result<Answer> cancel_job(Context& ctx, const vd::json::Value& a) {
  VD_TRY_ASSIGN(id, args::string(a, "id"));
  std::lock_guard launch(ctx.launch_lock());
  VD_TRY_ASSIGN(job, cancel_running_job(ctx.state_directory(), id));
  return Answer::raw(vd::json::to_compact(job));
}

Result<Answer> job_log_body(Context& ctx, const vd::json::Value& a) {
  VD_TRY_ASSIGN(id, args::string(a, "id"));
  VD_TRY_ASSIGN(text, job_log(ctx.state_directory(), id));
  return Answer(vd::json::Value(std::move(text)));
}

constexpr Command kJobCommands[] = {
    in_process({"current_jobs", current_jobs}),
    in_process({"cancel_job", cancel_job, {{"id", Arg::String}}}),
    in_process({"job_log", job_log_body, {{"id", Arg::String}}}),
};

}  // namespace

std::shared_ptr<JobView> file_job_view(fs::path state_dir) { return std::make_shared<FileJobView>(std::move(state_dir)); }

std::span<const Command> job_commands() { return kJobCommands; }

}  // namespace desktop::backend
