#include "adapters/continuous_recorder/service.hpp"
#include "platform/effects/effects.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "adapters/continuous_recorder/control_socket.hpp"
#include "adapters/continuous_recorder/silence_maintenance.hpp"
#include "adapters/continuous_recorder/source_worker.hpp"
#include "adapters/recorder_state/recorder_state.hpp"
#include "adapters/recording_chunk_writer/recording_chunk_writer.hpp"
#include "adapters/recording_sources/file_recording_sources_store.hpp"
#include "adapters/recording_store/sqlite_recording_store.hpp"
#include "common/file_lock.hpp"
#include "common/files.hpp"
#include "common/text.hpp"
#include "diagnostics/report.hpp"

namespace vd::adapters {
namespace {

using Clock = std::chrono::steady_clock;
using domain::RecorderSourceState;
using domain::RecordingSource;

// The longest wait of the service loop: the output device is checked about this often.
constexpr auto kPollInterval = std::chrono::milliseconds(1000);
constexpr auto kCleanupInterval = std::chrono::seconds(60);
constexpr auto kOutputCheckInterval = std::chrono::seconds(1);

// The path's bytes as text, each invalid UTF-8 sequence replaced by U+FFFD.
std::string lossy_text(const std::string& bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    bool ok = len != 0 && i + len <= bytes.size();
    for (std::size_t k = 1; ok && k < len; ++k) ok = (static_cast<unsigned char>(bytes[i + k]) & 0xC0) == 0x80;
    if (ok && len > 1) {
      std::uint32_t cp = c & (0xFF >> (len + 1));
      for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(bytes[i + k]) & 0x3F);
      const std::uint32_t min[] = {0, 0, 0x80, 0x800, 0x10000};
      ok = cp >= min[len] && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
    }
    if (ok) {
      out.append(bytes, i, len);
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

std::optional<std::string> owner_from_environment() {
  auto value = platform::effects().env("VIDUZA_DAZO_RECORDER_OWNER");
  if (!value) return std::nullopt;
  std::string text = std::move(*value);
  if (!is_valid_utf8(text)) return std::nullopt;
  return text;
}

struct RunningWorker {
  RecordingSource source;
  ManagedSourceWorker worker;

  bool is_finished() const { return worker.is_finished(); }
  void request_stop() {
    worker.shared().stop->store(true);
    notify_waiters(worker.shared());
  }
  Result<void, ContinuousRecorderError> join() { return std::move(worker).join(source); }
};

RunningWorker start_worker(SourceWorkerStart start, const SourceWorkerBody& body) {
  RecordingSource source = start.source;
  RecorderSharedState worker_shared = start.shared;
  try {
    return RunningWorker{std::move(source),
                         ManagedSourceWorker::spawn(std::move(worker_shared),
                                                    [body, start = std::move(start)]() mutable { return body(std::move(start)); })};
  } catch (const std::system_error&) {
    std::fputs("failed to spawn thread\n", stderr);
    std::abort();
  }
}

// Sleeps until a control connection waits, a flag changes or a worker ends (the shared
// wakeup), or the poll interval passes.
void wait_for_work(int listener_fd, const RecorderSharedState& shared, std::chrono::milliseconds timeout) {
  pollfd fds[2] = {{listener_fd, POLLIN, 0}, {shared.wakeup ? shared.wakeup->fd() : -1, POLLIN, 0}};
  const int ready = ::poll(fds, 2, static_cast<int>(std::clamp<std::int64_t>(timeout.count(), 0, kPollInterval.count())));
  if (ready > 0 && (fds[1].revents & POLLIN) != 0) shared.wakeup->clear();
}

// Waits for SIGINT, SIGTERM and SIGHUP on a thread of its own. The engine's `main` blocks them
// before any thread starts; blocking them here as well covers a service run in another program.
// Threads started later inherit the mask, so only this thread receives them. The first one
// asks for an orderly stop; a second one ends the process. One stop request often arrives
// twice within moments (`timeout` signals the process and then its process group), so a repeat
// within kRepeatedStopGrace of the first is the same request and must not abort the chunks
// being finalised.
constexpr std::chrono::seconds kRepeatedStopGrace{2};

class SignalWatcher {
 public:
  SignalWatcher() = default;
  SignalWatcher(const SignalWatcher&) = delete;
  SignalWatcher& operator=(const SignalWatcher&) = delete;
  ~SignalWatcher() { stop(); }

  Result<void, ContinuousRecorderError> start(RecorderSharedState shared, diagnostics::LineLogger logger) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    // A hangup (the terminal closed) stops the recorder in order too, unless it was started to
    // ignore hangups (`nohup`).
    struct sigaction hangup {};
    if (::sigaction(SIGHUP, nullptr, &hangup) == 0 && hangup.sa_handler != SIG_IGN) sigaddset(&set, SIGHUP);
    if (const int rc = pthread_sigmask(SIG_BLOCK, &set, &previous_); rc != 0) {
      return fail(ContinuousRecorderError::signal(errno_text(rc)));
    }
    masked_ = true;
    try {
      thread_ = std::thread([this, set, shared = std::move(shared), logger = std::move(logger)]() mutable {
        set_current_thread_name("recorder-signal");
        std::optional<std::chrono::steady_clock::time_point> first;
        for (;;) {
          // Sleeps until a signal comes; `stop` wakes it with a signal of its own after
          // setting `done_`.
          const int sig = sigwaitinfo(&set, nullptr);
          if (done_.load()) return;
          if (sig < 0) continue;
          if (first) {
            if (std::chrono::steady_clock::now() - *first < kRepeatedStopGrace) continue;
            (void)logger.info("termination signal received again; aborting immediately");
            std::_Exit(130);
          }
          first = std::chrono::steady_clock::now();
          shared.stop->store(true);
          notify_waiters(shared);
          (void)logger.info("termination signal received; finalizing recorder chunks");
          set_run_state_shutting_down(shared);
          diagnostics::state(diagnostics::StateChange::RecordingStopping);
        }
      });
    } catch (const std::system_error& e) {
      return fail(ContinuousRecorderError::signal(e.what()));
    }
    return {};
  }

  void stop() {
    done_.store(true);
    if (thread_.joinable()) {
      // Directed at the watcher, which blocks it, so it stays pending there and ends its wait.
      pthread_kill(thread_.native_handle(), SIGTERM);
      thread_.join();
    }
    if (masked_) {
      pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
      masked_ = false;
    }
  }

 private:
  std::atomic<bool> done_{false};
  std::thread thread_;
  sigset_t previous_{};
  bool masked_ = false;
};

// The holder of the runtime lock writes its process id into the lock file, so that a second
// start can name it. Writing is best effort: the lock alone decides who records.
void record_lock_holder(const FileLock& lock) {
  const std::string pid = std::to_string(::getpid()) + "\n";
  if (::ftruncate(lock.fd(), 0) == 0) (void)::pwrite(lock.fd(), pid.data(), pid.size(), 0);
}

// Why a second start is refused: the lock's own refusal, and the running recorder's process id
// from the lock file when that process still exists.
std::string lock_holder_text(const std::filesystem::path& lock) {
  std::string refusal = "another recorder holds this profile: " + errno_text(EWOULDBLOCK);
  auto text = read_file(lock, 32);
  if (text.ok() && !text->empty() && text->back() == '\n') {
    const std::string digits = text->substr(0, text->size() - 1);
    const bool numeric = !digits.empty() && digits.size() <= 9 &&
                         std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (numeric) {
      const pid_t pid = static_cast<pid_t>(std::stol(digits));
      if (pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM)) refusal += " (pid " + digits + ")";
    }
  }
  return refusal;
}

// A failure of the recording index, at start-up or while recording. A damaged index comes with
// the way back to recording that loses no audio: every finished chunk keeps its sidecar, from
// which a new index is built. Any other failure (a full disk, a size limit, a lock) says only
// its own cause: moving the index aside would not help.
ContinuousRecorderError index_failure(const ports::RecordingStoreError& error, const std::filesystem::path& root) {
  return ContinuousRecorderError::store(store_error_text(error, root));
}

// What start-up opens for the service: the runtime lock held for the whole run, the time the
// service started, the recording index and the state it shares with its workers.
struct OpenedService {
  std::filesystem::path root;
  FileLock runtime_lock;
  std::uint64_t started_at = 0;
  std::uint64_t retention_ms = 0;
  SqliteRecordingStore store;
  RecorderSharedState shared;
  // The start-up sweep could not read the index: it runs again later.
  bool sweep_deferred = false;
};

// Whether the source's chunks can be written now: in `partial/` and in the source's chunk folder
// of today, a block written, synced and removed.
bool disk_takes_writes(const std::filesystem::path& root, const RecordingSource& source) {
  auto now = unix_time_ms();
  const auto date = now.ok() ? chunk_date_folder(*now) : std::nullopt;
  if (!date) return false;
  for (const std::string& folder : {std::string("partial"), "chunks/" + source.storage_key() + "/" + *date}) {
    if (!real_folder(root, folder, nullptr)) return false;
    const std::filesystem::path probe = root / folder / ".write-check";
    const std::string block(64 * 1024, '\0');
    auto written = platform::write_synced_file(probe, block);
    // Whatever held the name when it could not be created (a link, a folder) is left alone.
    if (!written.ok() && written.error().operation == "create") return false;
    ::unlink(probe.c_str());
    if (!written.ok()) return false;
  }
  return true;
}

// Start-up: the private recording root, the runtime lock, the recording index (its orphaned
// chunks swept first) and the first status.
Result<OpenedService, ContinuousRecorderError> open_service(ContinuousRecorderService& service) {
  const auto& recording = service.recording;
  auto& logger = service.logger;
  if (service.settings.chunk_duration.count() <= 0 || service.settings.retry_delay.count() <= 0) {
    return fail(ContinuousRecorderError::durations());
  }
  const std::filesystem::path root = recording.recording_root;
  // The root holds everything recorded: private to the user.
  if (auto made = ensure_private_dir(root); !made.ok()) return fail(ContinuousRecorderError::state(made.error().text));

  bool busy = false;
  auto runtime_lock = FileLock::try_lock_exclusive(root / "recorder-runtime.lock", busy);
  if (!runtime_lock.ok()) return fail(ContinuousRecorderError::state(runtime_lock.error().text));
  if (busy) return fail(ContinuousRecorderError::state(lock_holder_text(runtime_lock->path())));
  record_lock_holder(*runtime_lock);

  auto started_at = unix_time_ms();
  if (!started_at.ok()) return fail(std::move(started_at).error());

  auto opened = SqliteRecordingStore::open(root);
  if (!opened.ok()) return fail(index_failure(opened.error(), root));
  SqliteRecordingStore store = std::move(*opened);
  for (const std::string& line : store.index_links_set_aside()) (void)logger.info(line);

  if (recording.retention.count() > std::numeric_limits<std::uint64_t>::max() / 1000) {
    std::fputs("duration milliseconds must fit u64\n", stderr);
    std::abort();
  }
  const std::uint64_t retention_ms = recording.retention.count() * 1000;
  // Before any worker writes: scratch files of an interrupted write are removed, and finished
  // chunks the index does not list (a lost index, a failed insert) are indexed again from
  // their sidecars, so readers, retention and the quota see everything recorded.
  bool sweep_deferred = false;
  if (auto swept = sweep_orphaned_chunk_files(root, store, logger); !swept.ok()) {
    (void)logger.info("orphaned chunk sweep deferred: " + swept.error().text());
    sweep_deferred = true;
  }
  auto disk_usage = store.disk_usage_bytes();
  if (!disk_usage.ok()) return fail(index_failure(disk_usage.error(), root));

  auto paused = read_paused(root);
  if (!paused.ok()) return fail(ContinuousRecorderError::state(paused.error().text));

  domain::RecorderStatus first;
  first.owner = owner_from_environment();
  first.process_id = static_cast<std::uint32_t>(::getpid());
  first.started_at_unix_ms = *started_at;
  first.state = domain::RecorderRunState::Starting;
  first.recording_root = lossy_text(root.native());
  first.retention_hours = recording.retention.count() / 3600;
  first.disk_usage_bytes = *disk_usage;
  first.max_bytes = recording.max_bytes;
  RecorderSharedState shared = RecorderSharedState::make(std::move(first), *paused);
  return OpenedService{root,         std::move(*runtime_lock), *started_at, retention_ms,
                       std::move(store), std::move(shared), sweep_deferred};
}

// Per desired source: its coverage mark, handed to each worker in turn, and the failure of
// its last worker while no new one runs. Coverage of the sources configured at start-up
// begins with the service; of a source enabled later, when its first worker starts.
struct SourceCoverage {
  RecordingSource source;
  std::shared_ptr<std::atomic<std::uint64_t>> covered_until;
  std::optional<std::string> failure{};
  // Why its last worker ended, for the next one to show until it stores a chunk.
  std::optional<std::string> last_failure{};
  // What its last worker left unstored, for the next one.
  std::shared_ptr<HeldWork> held = std::make_shared<HeldWork>();
};

// The service loop: the sources the service records, their workers and coverage, and the steps
// of one pass, in the order `run` takes them.
struct ServiceLoop {
  ContinuousRecorderService& service;
  OpenedService& opened;
  const ControlListener& listener;
  FileRecordingSourcesStore sources_store{opened.root / "sources.json"};
  domain::RecordingSources current{};
  std::vector<RunningWorker> workers{};
  std::vector<std::pair<RecordingSource, Clock::time_point>> retry_times{};
  std::vector<SourceCoverage> coverage{};
  bool first_pass = true;
  std::optional<ports::DefaultOutputDevice> saved_output{};
  std::optional<Clock::time_point> last_output_check{};
  Clock::time_point last_cleanup = Clock::now();
  // Sources whose worker could not write its chunks: started again once the disk takes a write.
  std::vector<RecordingSource> waiting_for_disk{};
  // When the sweep of the chunk files runs again, after one that could not read the index.
  std::optional<Clock::time_point> sweep_due =
      opened.sweep_deferred ? std::optional<Clock::time_point>(Clock::now() + kCleanupInterval) : std::nullopt;
  // The enabled sources of `current`, chosen again on every pass.
  std::vector<const domain::RegisteredRecordingSource*> desired{};

  // Passes until a stop is asked for or a step fails.
  Result<void, ContinuousRecorderError> run() {
    if (opened.shared.stop->load()) return {};
    for (;;) {
      reload_sources();
      choose_desired_sources();
      stop_removed_workers();
      const auto now = Clock::now();
      if (auto reaped = reap_ended_workers(now); !reaped.ok()) return reaped;
      if (auto followed = follow_replaced_index(); !followed.ok()) return followed;
      if (auto swept = sweep_when_due(); !swept.ok()) return swept;
      list_desired_in_status();
      if (auto saved = save_output_device(now); !saved.ok()) return saved;
      forget_undesired_sources();
      if (auto started = start_missing_workers(now); !started.ok()) return started;
      if (auto applied = mark_configuration_applied(); !applied.ok()) return applied;
      if (auto served = serve_control(); !served.ok()) return served;
      if (auto cleaned = clean_up_when_due(); !cleaned.ok()) return cleaned;
      first_pass = false;
      // 12. stop
      if (opened.shared.stop->load()) return {};
    }
  }

  // Shutdown: every worker stopped and joined, and the failure gaps of their sources stored.
  void stop_workers() {
    for (auto& worker : workers) worker.request_stop();
    for (auto& worker : workers) {
      auto joined = worker.join();
      if (joined.ok()) continue;
      if (auto c = coverage_of(worker.source); c != coverage.end()) c->failure = joined.error().text();
      log_join(std::move(joined));
    }
    workers.clear();
    for (auto& c : coverage) store_failure_gap(c);
  }

  // 1. reload
  void reload_sources() {
    auto& shared = opened.shared;
    if (!shared.reload->exchange(false)) return;
    auto loaded = sources_store.load();
    std::lock_guard lock(shared.status->mutex);
    if (!loaded.ok()) {
      shared.status->value.configuration.error = loaded.error().text();
    } else {
      current = std::move(*loaded);
      shared.status->value.configuration.saved_revision = current.revision;
      shared.status->value.configuration.error.reset();
    }
  }

  // 2. desired sources
  void choose_desired_sources() {
    desired.clear();
    for (const auto& entry : current.sources) {
      if (entry.enabled) desired.push_back(&entry);
    }
  }

  bool is_desired(const RecordingSource& s) const {
    return std::any_of(desired.begin(), desired.end(), [&](const auto* e) { return e->source == s; });
  }

  // 3. removed sources
  void stop_removed_workers() {
    for (auto it = workers.begin(); it != workers.end();) {
      if (is_desired(it->source)) {
        ++it;
        continue;
      }
      RunningWorker worker = std::move(*it);
      it = workers.erase(it);
      worker.request_stop();
      log_join(worker.join());
    }
  }

  // 4. ended workers; one that found the index damaged ends the service, with the way to
  // recover, rather than being restarted to fail again at its next chunk.
  Result<void, ContinuousRecorderError> reap_ended_workers(Clock::time_point now) {
    for (auto it = workers.begin(); it != workers.end();) {
      if (!it->is_finished()) {
        ++it;
        continue;
      }
      RunningWorker worker = std::move(*it);
      it = workers.erase(it);
      auto joined = worker.join();
      if (!joined.ok() && joined.error().index_damaged) {
        return fail(ContinuousRecorderError::store(joined.error().text() + ". " + damaged_index_advice(opened.root)));
      }
      const std::string detail = joined.ok() ? "worker stopped unexpectedly" : joined.error().text();
      const bool disk = !joined.ok() && joined.error().disk_failed;
      // Said where whoever runs the recorder reads.
      (void)service.logger.info(detail + (disk ? "; the source starts again as soon as the disk takes a write"
                                               : "; the source starts again in " +
                                                     duration_text(service.settings.retry_delay)));
      set_source_state(opened.shared, worker.source, RecorderSourceState{RecorderSourceState::Error{detail}});
      if (auto c = coverage_of(worker.source); c != coverage.end()) {
        c->failure = detail;
        c->last_failure = detail;
      }
      if (disk) {
        if (std::find(waiting_for_disk.begin(), waiting_for_disk.end(), worker.source) == waiting_for_disk.end()) {
          waiting_for_disk.push_back(worker.source);
        }
        continue;
      }
      auto retry = std::find_if(retry_times.begin(), retry_times.end(),
                                [&](const auto& r) { return r.first == worker.source; });
      const auto at = now + service.settings.retry_delay;
      if (retry == retry_times.end()) retry_times.emplace_back(worker.source, at);
      else retry->second = at;
    }
    return {};
  }

  // 4b. an index deleted or replaced while recording. The workers go on capturing, holding
  // their chunks and rows while no write is under way, the new index is opened (created when
  // the file is gone) and every finished chunk it does not list is indexed from its sidecar;
  // then the workers open it and write what they held. A new index that cannot be opened or
  // read stops the recorder with the way to recover.
  Result<void, ContinuousRecorderError> follow_replaced_index() {
    if (!opened.store.index_replaced()) return {};
    auto& logger = service.logger;
    (void)logger.info("the recording index was deleted or replaced while recording; indexing the recorded chunks "
                      "again from their sidecars while recording goes on");
    hold_index_writes();
    auto reopened = SqliteRecordingStore::open(opened.root);
    if (!reopened.ok()) {
      release_index_writes();
      return fail(index_failure(reopened.error(), opened.root));
    }
    for (const std::string& line : reopened->index_links_set_aside()) (void)logger.info(line);
    opened.store = std::move(*reopened);
    auto swept = sweep_chunk_files();
    release_index_writes();
    return swept;
  }

  // Workers hold their writes from now on; returns once none is writing. A worker whose write
  // does not end within a while (a hung disk) is stopped.
  void hold_index_writes() {
    opened.shared.index_hold->store(true);
    auto& effects = platform::effects();
    const auto deadline = effects.monotonic_now() + std::chrono::seconds(10);
    for (;;) {
      const bool busy = std::any_of(workers.begin(), workers.end(),
                                    [](RunningWorker& w) { return w.worker.shared().index_busy->load(); });
      if (!busy) return;
      if (effects.monotonic_now() >= deadline) {
        stop_all_workers();
        return;
      }
      effects.sleep(std::chrono::milliseconds(5));
    }
  }

  void release_index_writes() {
    opened.shared.index_epoch->fetch_add(1);
    opened.shared.index_hold->store(false);
    notify_waiters(opened.shared);
  }

  // Every worker stopped, each storing its open chunk; a worker that ended in a failure leaves it
  // in its source's coverage and the log.
  void stop_all_workers() {
    for (auto& worker : workers) worker.request_stop();
    for (auto& worker : workers) {
      auto joined = worker.join();
      if (!joined.ok()) {
        if (auto c = coverage_of(worker.source); c != coverage.end()) c->failure = joined.error().text();
        log_join(std::move(joined));
      }
    }
    workers.clear();
  }

  // The chunk files swept with no worker running (it finishes what they leave in `partial/`)
  // and the disk use read again. An index that cannot be read now is tried again in a minute,
  // recording going on meanwhile; a damaged one stops the recorder with the way to recover.
  Result<void, ContinuousRecorderError> sweep_chunk_files() {
    sweep_due.reset();
    auto swept = sweep_orphaned_chunk_files(opened.root, opened.store, service.logger);
    if (!swept.ok() && swept.error().damaged) return fail(index_failure(swept.error(), opened.root));
    if (!swept.ok()) {
      (void)service.logger.info("indexing the recorded chunks again failed; tried again in a minute: " +
                                swept.error().text());
      sweep_due = Clock::now() + kCleanupInterval;
      return {};
    }
    auto usage = opened.store.disk_usage_bytes();
    if (!usage.ok() && usage.error().damaged) return fail(index_failure(usage.error(), opened.root));
    if (!usage.ok()) return {};
    std::lock_guard lock(opened.shared.status->mutex);
    opened.shared.status->value.disk_usage_bytes = *usage;
    return {};
  }

  // 4c. a sweep that could not read the index, run again while the workers hold their writes.
  Result<void, ContinuousRecorderError> sweep_when_due() {
    if (!sweep_due || Clock::now() < *sweep_due) return {};
    hold_index_writes();
    auto swept = sweep_chunk_files();
    release_index_writes();
    return swept;
  }

  // 5. status sources
  void list_desired_in_status() {
    std::lock_guard lock(opened.shared.status->mutex);
    auto& entries = opened.shared.status->value.sources;
    std::erase_if(entries, [&](const domain::RecorderSourceStatus& e) { return !is_desired(e.source); });
    for (const auto* d : desired) {
      const bool present = std::any_of(entries.begin(), entries.end(),
                                       [&](const domain::RecorderSourceStatus& e) { return e.source == d->source; });
      if (!present) {
        entries.push_back({d->source, RecorderSourceState{RecorderSourceState::Starting{}}, std::nullopt});
      }
    }
  }

  // 6. output device
  Result<void, ContinuousRecorderError> save_output_device(Clock::time_point now) {
    if (desired.empty() || opened.shared.paused->load()) {
      saved_output.reset();
      last_output_check.reset();
    } else if (!last_output_check || now - *last_output_check >= kOutputCheckInterval) {
      std::optional<ports::DefaultOutputDevice> device;
      if (service.default_output_device) device = service.default_output_device();
      if (device && (!saved_output || *saved_output != *device)) {
        auto at = unix_time_ms();
        if (!at.ok()) return fail(std::move(at).error());
        if (auto saved = opened.store.save_default_output(*at, *device); saved.ok()) {
          saved_output = device;
        } else if (saved.error().damaged) {
          return fail(index_failure(saved.error(), opened.root));
        } else {
          (void)service.logger.info("saving output device: " + saved.error().text());
          saved_output.reset();
        }
      }
      last_output_check = now;
    }
    return {};
  }

  // 7. retry times and coverage marks of sources no longer desired
  void forget_undesired_sources() {
    std::erase_if(retry_times, [&](const auto& r) { return !is_desired(r.first); });
    std::erase_if(waiting_for_disk, [&](const RecordingSource& s) { return !is_desired(s); });
    for (auto it = coverage.begin(); it != coverage.end();) {
      if (is_desired(it->source)) {
        ++it;
        continue;
      }
      store_failure_gap(*it);
      it = coverage.erase(it);
    }
  }

  // 8. start workers
  Result<void, ContinuousRecorderError> start_missing_workers(Clock::time_point now) {
    for (const auto* d : desired) {
      if (find_worker(d->source) != workers.end()) continue;
      auto retry = std::find_if(retry_times.begin(), retry_times.end(),
                                [&](const auto& r) { return r.first == d->source; });
      if (retry != retry_times.end() && retry->second > now) continue;
      if (auto waiting = std::find(waiting_for_disk.begin(), waiting_for_disk.end(), d->source);
          waiting != waiting_for_disk.end()) {
        // Looked at on every pass, about once a second.
        if (!disk_takes_writes(opened.root, d->source)) continue;
        waiting_for_disk.erase(waiting);
      }
      auto c = coverage_of(d->source);
      if (c == coverage.end()) {
        std::uint64_t from = opened.started_at;
        if (!first_pass) {
          auto at = unix_time_ms();
          if (!at.ok()) return fail(std::move(at).error());
          from = *at;
        }
        coverage.push_back({d->source, std::make_shared<std::atomic<std::uint64_t>>(from)});
        c = std::prev(coverage.end());
      }
      store_failure_gap(*c);
      SourceWorkerStart start{d->source,
                              d->display_name,
                              opened.root,
                              opened.retention_ms,
                              service.recording.max_bytes,
                              service.settings,
                              opened.shared.for_worker(c->covered_until, std::exchange(c->last_failure, {}), c->held),
                              service.logger.with_label(source_label(d->source))};
      workers.push_back(start_worker(std::move(start), service.worker_body));
    }
    return {};
  }

  // 9. applied configuration and run state
  Result<void, ContinuousRecorderError> mark_configuration_applied() {
    std::lock_guard lock(opened.shared.status->mutex);
    auto& status = opened.shared.status->value;
    if (!status.configuration.error &&
        (status.configuration.applied_revision != current.revision || status.configuration.applied_at_unix_ms == 0)) {
      auto at = unix_time_ms();
      if (!at.ok()) return fail(std::move(at).error());
      status.configuration.applied_revision = current.revision;
      status.configuration.applied_at_unix_ms = *at;
    }
    rederive_run_state(status, opened.shared.paused->load());
    return {};
  }

  // 10. control
  Result<void, ContinuousRecorderError> serve_control() {
    auto served = serve_control_connection(listener, opened.shared, opened.root, service.logger);
    if (!served.ok()) return fail(std::move(served).error());
    if (*served == ServeOutcome::NoneWaiting) {
      // Awake again by the next retry of an ended worker at the latest.
      auto timeout = std::chrono::milliseconds(kPollInterval);
      const auto waiting_from = Clock::now();
      for (const auto& r : retry_times) {
        if (r.second > waiting_from) {
          timeout = std::min(timeout, std::chrono::ceil<std::chrono::milliseconds>(r.second - waiting_from));
        }
      }
      wait_for_work(listener.fd.get(), opened.shared, timeout);
    }
    return {};
  }

  // 11. cleanup
  Result<void, ContinuousRecorderError> clean_up_when_due() {
    if (Clock::now() - last_cleanup < kCleanupInterval) return {};
    auto at = unix_time_ms();
    if (!at.ok()) return fail(std::move(at).error());
    auto report = opened.store.cleanup(*at, opened.retention_ms, service.recording.max_bytes);
    if (!report.ok() && report.error().damaged) return fail(index_failure(report.error(), opened.root));
    if (!report.ok()) {
      // A full or failing disk: nothing is deleted, and the cleanup runs again in a minute.
      (void)service.logger.info("retention cleanup failed; it runs again in a minute: " + report.error().text());
      last_cleanup = Clock::now();
      return {};
    }
    {
      std::lock_guard lock(opened.shared.status->mutex);
      opened.shared.status->value.disk_usage_bytes = report->bytes_remaining;
    }
    last_cleanup = Clock::now();
    return {};
  }

  std::vector<RunningWorker>::iterator find_worker(const RecordingSource& s) {
    return std::find_if(workers.begin(), workers.end(), [&](const RunningWorker& w) { return w.source == s; });
  }

  std::vector<SourceCoverage>::iterator coverage_of(const RecordingSource& s) {
    return std::find_if(coverage.begin(), coverage.end(), [&](const SourceCoverage& c) { return c.source == s; });
  }

  void log_join(Result<void, ContinuousRecorderError> joined) {
    if (!joined.ok()) (void)service.logger.info(joined.error().text());
  }

  // The time from the end of what a failed worker stored until now is an error gap with the
  // failure's text. When the index cannot take it, the mark stays and a later try covers it.
  void store_failure_gap(SourceCoverage& c) {
    if (!c.failure) return;
    auto at = unix_time_ms();
    const std::uint64_t from = c.covered_until->load();
    if (!at.ok() || from == 0 || *at <= from) return;
    auto stored = opened.store.persist_gap(c.source, from, *at, domain::RecordingGapReason::Error, *c.failure);
    if (!stored.ok()) {
      (void)service.logger.info("storing the gap of a failed worker: " + stored.error().text());
      return;
    }
    c.covered_until->store(*at);
    c.failure.reset();
  }
};

}  // namespace

Result<void, ContinuousRecorderError> ContinuousRecorderService::run() && {
  // ---- start-up
  auto started = open_service(*this);
  if (!started.ok()) return fail(std::move(started).error());
  OpenedService& opened = *started;
  RecorderSharedState& shared = opened.shared;

  SignalWatcher signals;
  if (auto installed = signals.start(shared, logger.clone()); !installed.ok()) return fail(std::move(installed).error());

  auto listener = bind_control_socket(opened.root);
  if (!listener.ok()) return fail(std::move(listener).error());

  std::optional<std::thread> silence_maintenance = spawn_silence_maintenance(opened.root, shared, logger);

  // ---- service loop
  ServiceLoop loop{*this, opened, *listener};
  Result<void, ContinuousRecorderError> result = loop.run();

  // ---- shutdown
  shared.stop->store(true);
  notify_waiters(shared);
  set_run_state_shutting_down(shared);
  diagnostics::state(diagnostics::StateChange::RecordingStopping);
  loop.stop_workers();
  if (silence_maintenance && silence_maintenance->joinable()) silence_maintenance->join();
  ::unlink(listener->path.c_str());
  listener->fd.reset();
  signals.stop();
  { SqliteRecordingStore closing = std::move(opened.store); }
  opened.runtime_lock.unlock();
  return result;
}

}  // namespace vd::adapters
