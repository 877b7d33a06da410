#include "backend/jobs/jobs_reader.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "desktop_api/desktop_api.hpp"
#include "backend/jobs/jobs_process.hpp"
#include "common/files.hpp"
#include "common/text.hpp"

namespace desktop::desktop_job {

namespace fs = std::filesystem;
namespace json = vd::json;

namespace {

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

}  // namespace

namespace {

vd::Result<std::optional<Job>, JobFileError> read_record(const FolderReader& reader, const fs::path& path) {
  bool missing = false;
  VD_TRY_ASSIGN(text, reader.read(path, missing));
  if (missing) return std::optional<Job>{};
  auto job = json::from_text<Job>(text);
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
  VD_TRY_ASSIGN(snapshot, snapshot_in(state_dir, reader, std::move(**job), problems));
  return std::optional<Job>{std::move(snapshot)};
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
      VD_TRY_ASSIGN(snapshot, snapshot_in(state_dir, state_reader, std::move(**job), &listing.skipped, &exit_recorded));
      // Kept once the exit record is there and every file read whole: a damaged file is read,
      // and reported, again at the next poll.
      if (exit_recorded && listing.skipped.size() == problems && inode != 0) {
        still_ended.emplace(name, EndedJob{inode, snapshot});
      }
      listing.jobs.push_back(std::move(snapshot));
    }
    std::lock_guard lock(g_ended_mutex);
    g_ended[state_dir.native()] = std::move(still_ended);
  }
  VD_TRY_ASSIGN(single, single_snapshot(state_dir, state_reader, &listing.skipped));
  if (single) {
    const bool listed = std::any_of(listing.jobs.begin(), listing.jobs.end(),
                                    [&](const Job& j) { return j.id == (single)->id; });
    if (!listed) listing.jobs.push_back(std::move(*single));
  }
  std::stable_sort(listing.jobs.begin(), listing.jobs.end(), [](const Job& a, const Job& b) {
    if (a.started_at != b.started_at) return a.started_at > b.started_at;
    return a.id > b.id;
  });
  return listing;
}

vd::Result<bool, JobFileError> any_running(const fs::path& state_dir) {
  VD_TRY_ASSIGN(listing, job_snapshots(state_dir));
  return std::any_of(listing.jobs.begin(), listing.jobs.end(), [](const Job& j) { return j.state == kRunning; });
}

}  // namespace desktop::desktop_job
