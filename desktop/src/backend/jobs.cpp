#include "backend/jobs.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <unordered_map>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <thread>
#include <utility>

#include "adapters/job_result/job_result.hpp"
#include "adapters/transcription_progress/job_files.hpp"
#include "backend/jobs_process.hpp"
#include "common/files.hpp"
#include "common/text.hpp"
#include "diagnostics/report.hpp"
#include "platform/effects/effects.hpp"

namespace desktop::desktop_job {

namespace fs = std::filesystem;
namespace json = vd::json;

namespace {

constexpr std::string_view kOperationGeneration = "ZOZOVEZOR_OPERATION_GENERATION";

// What a snapshot needs of the engine's result record. The process id is optional here so that
// a result without one is ignored as another process's rather than refused.
struct ResultView {
  uint32_t schema_version = 0;
  std::optional<uint32_t> process_id;
  int32_t exit_code = 0;
  vd::adapters::JobOutcome outcome = vd::adapters::JobOutcome::Failed;
};

const json::RecordDesc& json_describe(json::Tag<ResultView>) {
  static const auto d = json::record<ResultView>("JobResult", json::Unknown::Ignore,
                                                 {
                                                     json::field<&ResultView::schema_version>("schema_version"),
                                                     json::field<&ResultView::process_id>("process_id"),
                                                     json::field<&ResultView::exit_code>("exit_code"),
                                                     json::field<&ResultView::outcome>("outcome"),
                                                 });
  return d;
}

}  // namespace

const json::RecordDesc& json_describe(json::Tag<CalendarJobOrigin>) {
  static const auto d = json::record<CalendarJobOrigin>(
      "CalendarJobOrigin", json::Unknown::Ignore,
      {
          json::field<&CalendarJobOrigin::key>("key"),
          json::field<&CalendarJobOrigin::title>("title"),
          json::field<&CalendarJobOrigin::proposal>("proposal", {.skip = json::Skip::IfAbsent}),
      });
  return d;
}

const json::RecordDesc& json_describe(json::Tag<Job>) {
  static const auto d = json::record<Job>("Job", json::Unknown::Ignore,
                                          {
                                              json::field<&Job::id>("id"),
                                              json::field<&Job::pid>("pid"),
                                              json::field<&Job::identity>("identity"),
                                              json::field<&Job::started_at>("started_at"),
                                              json::field<&Job::input>("input"),
                                              json::field<&Job::request>("request"),
                                              json::field<&Job::calendar_event>("calendar_event"),
                                              json::field<&Job::log_path>("log_path"),
                                              json::field<&Job::progress_path>("progress_path"),
                                              json::field<&Job::state>("state"),
                                              json::field<&Job::exit_code>("exit_code"),
                                              json::field<&Job::progress>("progress"),
                                              json::field<&Job::outcome>("outcome"),
                                              json::field<&Job::cancellation_requested>("cancellation_requested",
                                                                                        {.defaulted = true}),
                                          });
  return d;
}

bool is_transcription(const Job& job) {
  return std::holds_alternative<Input::Recording>(job.input.value) ||
         std::holds_alternative<Input::File>(job.input.value);
}

bool is_registered_voice_relabel(const Job& job) {
  const auto* relabel = std::get_if<Input::Relabel>(&job.input.value);
  return relabel != nullptr && relabel->registered_voice.has_value();
}

std::optional<std::string> input_run_id(const Job& job) {
  if (const auto* relabel = std::get_if<Input::Relabel>(&job.input.value)) return relabel->run_id;
  if (const auto* retry = std::get_if<Input::Retry>(&job.input.value)) return retry->run_id;
  return std::nullopt;
}

std::vector<std::string> command_args(const RegisteredVoiceTarget& target, std::string_view run_id) {
  std::vector<std::string> args{"transcript", "relabel-registered", std::string(run_id), target.source};
  if (const auto* r = std::get_if<vd::adapters::RelabelSelection::Registration>(&target.selection.value)) {
    args.push_back(r->speaker_id);
  } else {
    // Through a value tree, so that the candidates' keys come out in ascending byte order.
    const auto& c = std::get<vd::adapters::RelabelSelection::Candidates>(target.selection.value);
    args.push_back("--candidates-json");
    args.push_back(json::to_value(c.candidates).to_compact());
  }
  return args;
}

fs::path jobs_folder(const fs::path& state_dir) { return state_dir / "jobs"; }
fs::path record_path(const fs::path& state_dir, std::string_view id) {
  return jobs_folder(state_dir) / (std::string(id) + ".json");
}
fs::path exit_path(const fs::path& state_dir, std::string_view id) {
  return state_dir / (std::string(id) + "-exit.json");
}
fs::path result_path(const fs::path& progress_path) {
  return vd::adapters::job_files::with_extension(progress_path, vd::adapters::job_files::kResultExtension);
}
fs::path cancel_lock_path(const fs::path& state_dir) { return state_dir / "jobs.lock"; }

namespace {

JobFileError io_error(std::string text) { return JobFileError{JobFileError::Kind::Io, std::move(text)}; }

vd::Result<void, JobFileError> write_text(const fs::path& path, std::string_view text) {
  auto written = vd::platform::effects().replace_file(path, text);
  if (!written) return vd::fail(io_error(std::move(written).error().text));
  return {};
}

// Reads whole small files; a file directly inside the folder it was made for is opened by name
// relative to that folder, which spares the kernel the walk of the full path. Polls read
// thousands of these files, so each read is just open, read and close.
class FolderReader {
 public:
  explicit FolderReader(const fs::path& folder) : prefix_(folder.native()) {
    while (prefix_.size() > 1 && prefix_.back() == '/') prefix_.pop_back();
    prefix_.push_back('/');
    fd_ = vd::UniqueFd(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  }

  // The file's bytes; `missing` is set (and the text empty) when there is none.
  vd::Result<std::string, JobFileError> read(const fs::path& path, bool& missing) const {
    missing = false;
    const std::string& full = path.native();
    int fd = -1;
    // O_NONBLOCK: a FIFO put in a job file's place fails the read instead of hanging the poll.
    constexpr int kFlags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
    do {
      if (fd_.get() >= 0 && full.size() > prefix_.size() && full.compare(0, prefix_.size(), prefix_) == 0 &&
          full.find('/', prefix_.size()) == std::string::npos) {
        fd = ::openat(fd_.get(), full.c_str() + prefix_.size(), kFlags);
      } else {
        fd = ::open(full.c_str(), kFlags);
      }
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
      if (errno == ENOENT) {
        missing = true;
        return std::string();
      }
      return vd::fail(io_error(vd::FileError::from_errno("open", path, errno).text));
    }
    vd::UniqueFd owner(fd);
    std::string text;
    size_t chunk = 4096;
    for (;;) {
      const size_t at = text.size();
      text.resize(at + chunk);
      const ssize_t n = ::read(fd, text.data() + at, chunk);
      if (n < 0) {
        if (errno == EINTR) {
          text.resize(at);
          continue;
        }
        return vd::fail(io_error(vd::FileError::from_errno("read", path, errno).text));
      }
      text.resize(at + static_cast<size_t>(n));
      // A regular file's read comes back short only at its end.
      if (static_cast<size_t>(n) < chunk) break;
      if (text.size() > vd::kDefaultReadLimit) {
        return vd::fail(io_error(vd::FileError::from_errno("read", path, EFBIG).text));
      }
      chunk = std::min<size_t>(chunk * 4, 1 << 20);
    }
    return text;
  }

 private:
  std::string prefix_;
  vd::UniqueFd fd_;
};

std::string describe(const fs::path& path, std::string_view what) { return path.string() + ": " + std::string(what); }

// The exit record: an integer in the signed 32-bit range, or null.
std::optional<std::optional<int32_t>> parse_exit(std::string_view text) {
  auto value = json::from_text<std::optional<int32_t>>(text);
  if (!value) return std::nullopt;
  return *value;
}

std::string outcome_text(vd::adapters::JobOutcome outcome) {
  const json::Value v = json::to_value(outcome);
  return v.as_string() ? *v.as_string() : std::string("failed");
}

std::string path_text(const fs::path& path) { return vd::to_valid_utf8(path.native()); }

}  // namespace

vd::Result<void, JobFileError> write_json(const fs::path& path, const Job& job) {
  return write_text(path, json::to_pretty(job));
}

vd::Result<void, JobFileError> write_exit(const fs::path& path, std::optional<int32_t> exit_code) {
  return write_text(path, exit_code ? std::to_string(*exit_code) : std::string("null"));
}

namespace {

vd::Result<std::optional<Job>, JobFileError> read_record(const FolderReader& reader, const fs::path& path) {
  bool missing = false;
  auto text = reader.read(path, missing);
  if (!text) return vd::fail(std::move(text).error());
  if (missing) return std::optional<Job>{};
  auto job = json::from_text<Job>(*text);
  if (!job) return vd::fail(JobFileError{JobFileError::Kind::Json, std::move(job).error().message});
  return std::optional<Job>{std::move(*job)};
}

// `exit_recorded` tells whether the watcher's exit record was read: from then on nothing of the
// job changes any more.
vd::Result<Job, JobFileError> snapshot_in(const fs::path& state_dir, const FolderReader& reader, Job job,
                                          std::vector<std::string>* problems, bool* exit_recorded = nullptr) {
  auto note = [&](const fs::path& path, std::string text) {
    if (problems) problems->push_back(describe(path, text));
  };

  // 1. The watcher's exit record, else the process table.
  const fs::path exit_file = exit_path(state_dir, job.id);
  bool missing = false;
  bool exit_known = false;
  auto exit_text = reader.read(exit_file, missing);
  if (!exit_text) {
    note(exit_file, exit_text.error().text);
  } else if (!missing) {
    if (auto value = parse_exit(*exit_text)) {
      job.exit_code = *value;
      job.state = kExited;
      exit_known = true;
    } else {
      note(exit_file, "not an exit record");
    }
  }
  if (exit_recorded) *exit_recorded = exit_known;
  if (!exit_known) {
    if (!job.identity) {
      job.state = kExited;
    } else {
      auto now = process_identity(job.pid);
      if (!now) return vd::fail(io_error(std::move(now).error()));
      if (*now != job.identity) job.state = kExited;
    }
  }

  // 2. The engine's result record, when it is this process's.
  const fs::path result_file = result_path(fs::path(job.progress_path));
  auto result_text = reader.read(result_file, missing);
  if (!result_text) {
    note(result_file, result_text.error().text);
  } else if (!missing) {
    auto result = json::from_text<ResultView>(*result_text);
    if (!result) {
      note(result_file, result.error().message);
    } else if (result->schema_version == 1 && result->process_id && *result->process_id == job.pid) {
      job.exit_code = result->exit_code;
      const bool canceled = job.cancellation_requested &&
                            (is_registered_voice_relabel(job) ? result->exit_code == 130
                                                              : result->outcome != vd::adapters::JobOutcome::Succeeded);
      job.outcome = canceled ? std::string("canceled") : outcome_text(result->outcome);
      job.state = kExited;
    }
  }

  // 3. Gone without a usable result.
  if (job.state == kExited && !job.outcome) {
    job.outcome = job.cancellation_requested && !is_registered_voice_relabel(job) ? "canceled" : "unknown";
  }

  // 4. The latest progress.
  const fs::path progress_file(job.progress_path);
  job.progress.reset();
  auto progress_text = reader.read(progress_file, missing);
  if (!progress_text) {
    note(progress_file, progress_text.error().text);
  } else if (!missing) {
    auto progress = json::from_text<TranscriptionProgressState>(*progress_text);
    if (progress) {
      job.progress = std::move(*progress);
    } else {
      note(progress_file, progress.error().message);
    }
  }
  return job;
}

vd::Result<std::optional<Job>, JobFileError> single_snapshot(const fs::path& state_dir, const FolderReader& reader,
                                                             std::vector<std::string>* problems) {
  const fs::path path = state_dir / "job.json";
  auto job = read_record(reader, path);
  if (!job) {
    if (problems) problems->push_back(describe(path, job.error().text));
    return std::optional<Job>{};
  }
  if (!*job) return std::optional<Job>{};
  auto snapshot = snapshot_in(state_dir, reader, std::move(**job), problems);
  if (!snapshot) return vd::fail(std::move(snapshot).error());
  return std::optional<Job>{std::move(*snapshot)};
}

}  // namespace

vd::Result<std::optional<Job>, JobFileError> read_optional(const fs::path& path) {
  return read_record(FolderReader(path.parent_path()), path);
}

vd::Result<Job, JobFileError> snapshot_job(const fs::path& state_dir, Job job, std::vector<std::string>* problems) {
  return snapshot_in(state_dir, FolderReader(state_dir), std::move(job), problems);
}

vd::Result<std::optional<Job>, JobFileError> job_snapshot(const fs::path& state_dir, std::vector<std::string>* problems) {
  return single_snapshot(state_dir, FolderReader(state_dir), problems);
}

namespace {

// Snapshots of ended jobs, by state folder and record name. Once the watcher has written a job's
// exit record its files are final: the engine wrote its result before it ended, the exit record
// is written once, and cancellation rewrites only running jobs' records. A record is replaced only by renaming a new file over it, which gives it a new
// inode, so a snapshot is reused only while its record keeps the inode it was read from. This
// spares each poll some thousand file reads, which the interface repeats every few seconds.
struct EndedJob {
  ino_t inode = 0;
  Job snapshot;
};
std::mutex g_ended_mutex;
std::map<std::string, std::unordered_map<std::string, EndedJob>, std::less<>> g_ended;

}  // namespace

vd::Result<Listing, JobFileError> job_snapshots(const fs::path& state_dir) {
  Listing listing;
  const fs::path folder = jobs_folder(state_dir);
  const FolderReader state_reader(state_dir);
  const FolderReader records(folder);
  if (DIR* dir = ::opendir(folder.c_str())) {
    std::vector<std::pair<std::string, ino_t>> names;
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
      const std::string_view name = entry->d_name;
      // Records only: temporary siblings and anything else are passed over.
      if (name.size() > 5 && name.ends_with(".json") && name.front() != '.') names.emplace_back(name, entry->d_ino);
    }
    const int list_error = errno;
    ::closedir(dir);
    if (list_error != 0) return vd::fail(io_error(describe(folder, vd::errno_text(list_error))));

    std::unordered_map<std::string, EndedJob> ended;
    {
      std::lock_guard lock(g_ended_mutex);
      if (auto known = g_ended.find(state_dir.native()); known != g_ended.end()) ended = std::move(known->second);
    }
    std::unordered_map<std::string, EndedJob> still_ended;
    listing.jobs.reserve(names.size());
    for (auto& [name, inode] : names) {
      if (auto known = ended.find(name); known != ended.end() && known->second.inode == inode) {
        listing.jobs.push_back(known->second.snapshot);
        still_ended.emplace(name, std::move(known->second));
        continue;
      }
      const fs::path path = folder / name;
      auto job = read_record(records, path);
      if (!job) {
        listing.skipped.push_back(describe(path, job.error().text));
        continue;
      }
      if (!*job) continue;  // removed meanwhile
      const size_t problems = listing.skipped.size();
      bool exit_recorded = false;
      auto snapshot = snapshot_in(state_dir, state_reader, std::move(**job), &listing.skipped, &exit_recorded);
      if (!snapshot) return vd::fail(std::move(snapshot).error());
      // Kept once the exit record is there and every file read whole: a damaged file is read,
      // and reported, again at the next poll.
      if (exit_recorded && listing.skipped.size() == problems && inode != 0) {
        still_ended.emplace(name, EndedJob{inode, *snapshot});
      }
      listing.jobs.push_back(std::move(*snapshot));
    }
    std::lock_guard lock(g_ended_mutex);
    g_ended[state_dir.native()] = std::move(still_ended);
  }
  auto single = single_snapshot(state_dir, state_reader, &listing.skipped);
  if (!single) return vd::fail(std::move(single).error());
  if (*single) {
    const bool listed = std::any_of(listing.jobs.begin(), listing.jobs.end(),
                                    [&](const Job& j) { return j.id == (*single)->id; });
    if (!listed) listing.jobs.push_back(std::move(**single));
  }
  std::stable_sort(listing.jobs.begin(), listing.jobs.end(), [](const Job& a, const Job& b) {
    if (a.started_at != b.started_at) return a.started_at > b.started_at;
    return a.id > b.id;
  });
  return listing;
}

vd::Result<bool, JobFileError> any_running(const fs::path& state_dir) {
  auto listing = job_snapshots(state_dir);
  if (!listing) return vd::fail(std::move(listing).error());
  return std::any_of(listing->jobs.begin(), listing->jobs.end(), [](const Job& j) { return j.state == kRunning; });
}

// ---- launch ------------------------------------------------------------------------------

namespace {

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

void kill_and_reap(pid_t pid) {
  ::kill(-pid, SIGKILL);
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

void watch(pid_t pid, fs::path record, fs::path exit_file, vd::diagnostics::DiagnosticAttempt attempt, bool active) {
  int status = 0;
  for (;;) {
    if (::waitpid(pid, &status, 0) == pid) break;
    if (errno != EINTR) return;  // no exit record: snapshots fall back to the process table
  }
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
  auto spawned = process.spawn_detached(log_fd);
  if (!spawned) return vd::fail(io_error(std::move(spawned).error().text));
  const pid_t pid = *spawned;
  log.reset();

  // 8. Who the process is, so that a reused process id never passes for it.
  auto identity = process_identity(pid);
  if (!identity) {
    kill_and_reap(pid);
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
    kill_and_reap(pid);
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
