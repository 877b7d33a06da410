#pragma once
// What the threads of one running recorder share: the published status behind one mutex,
// the pause, stop and reload flags and the generation counter; the recorder's error with its
// display texts; the worker settings; and the small clock and naming helpers the service and
// the source workers both use.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <mutex>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "domain/recording.hpp"
#include "domain/source.hpp"

namespace vd::adapters {

struct ContinuousRecorderError {
  enum class Kind {
    Durations,       // "recorder durations must be positive"
    Clock,           // "failed to read system clock: " + cause
    Store,           // "recording store failed: " + cause
    State,           // "recorder state failed: " + cause
    Bind,            // "failed to bind recorder control socket " + path + ": " + cause
    Connect,         // "failed to connect recorder control socket " + path + ": " + cause
    Read,            // "failed to read recorder control: " + cause
    Write,           // "failed to write recorder control: " + cause
    Encode,          // "failed to encode recorder control: " + cause
    Decode,          // "failed to decode recorder control: " + cause
    Signal,          // "failed to install recorder signal handler: " + cause
    WorkerFailed,    // label + " recorder worker failed: " + cause
    WorkerPanicked,  // label + " recorder worker panicked"
  };

  Kind kind = Kind::State;
  std::string cause{};
  std::filesystem::path path{};  // Bind and Connect
  std::string label{};           // WorkerFailed and WorkerPanicked: the source label
  // The recording index is damaged: retrying cannot help, the recorder stops with the way to
  // recover.
  bool index_damaged = false;
  // A worker's chunks could not be written to the disk: its source starts again as soon as a
  // write succeeds there, not after a fixed delay.
  bool disk_failed = false;

  static ContinuousRecorderError durations() { return {Kind::Durations, {}, {}, {}}; }
  static ContinuousRecorderError clock(std::string c) { return {Kind::Clock, std::move(c), {}, {}}; }
  static ContinuousRecorderError store(std::string c) { return {Kind::Store, std::move(c), {}, {}}; }
  static ContinuousRecorderError state(std::string c) { return {Kind::State, std::move(c), {}, {}}; }
  static ContinuousRecorderError bind(std::filesystem::path p, std::string c) {
    return {Kind::Bind, std::move(c), std::move(p), {}};
  }
  static ContinuousRecorderError connect(std::filesystem::path p, std::string c) {
    return {Kind::Connect, std::move(c), std::move(p), {}};
  }
  static ContinuousRecorderError read(std::string c) { return {Kind::Read, std::move(c), {}, {}}; }
  static ContinuousRecorderError write(std::string c) { return {Kind::Write, std::move(c), {}, {}}; }
  static ContinuousRecorderError encode(std::string c) { return {Kind::Encode, std::move(c), {}, {}}; }
  static ContinuousRecorderError decode(std::string c) { return {Kind::Decode, std::move(c), {}, {}}; }
  static ContinuousRecorderError signal(std::string c) { return {Kind::Signal, std::move(c), {}, {}}; }
  static ContinuousRecorderError worker_failed(std::string label, std::string c) {
    return {Kind::WorkerFailed, std::move(c), {}, std::move(label)};
  }
  static ContinuousRecorderError worker_panicked(std::string label) {
    return {Kind::WorkerPanicked, {}, {}, std::move(label)};
  }

  std::string text() const;
  bool operator==(const ContinuousRecorderError&) const = default;
};

// Handed unchanged to every source worker. `recorder run` uses 60 s chunks and a 5 s retry.
struct WorkerSettings {
  std::chrono::milliseconds chunk_duration{60'000};
  std::chrono::milliseconds retry_delay{5'000};
  bool audio_compression = false;  // chunks stored as Ogg Opus when set, else WAV
  // The most audio bytes a worker holds in memory while the disk takes none of its chunks:
  // 64 MiB, over 23 minutes of 24 kHz mono WAV chunks and many hours of Opus ones. Past it
  // the worker stages what it holds in `partial/` and ends.
  std::uint64_t held_audio_bytes = 64ull << 20;
};

// What a source's worker left unstored when it ended: index rows and the chunks it placed or
// staged, for the source's next worker to store first (source_worker.hpp).
struct HeldWork;

// Wakes the recorder's threads that wait for a flag or counter of the shared state to change:
// those waiting in `wait_until`, and the service, whose wait for control connections also
// watches `fd`. Whoever sets stop, paused, reload or generation, or ends a worker, calls
// `notify`; the waits still end at their deadline when nobody does.
class RecorderWakeup {
 public:
  RecorderWakeup();
  ~RecorderWakeup();
  RecorderWakeup(const RecorderWakeup&) = delete;
  RecorderWakeup& operator=(const RecorderWakeup&) = delete;

  void notify();
  // Until `done()` holds (checked under the wakeup's lock after each notify) or `deadline`.
  template <class Done>
  void wait_until(std::chrono::steady_clock::time_point deadline, Done done) {
    std::unique_lock lock(mutex_);
    cv_.wait_until(lock, deadline, done);
  }
  // An eventfd, readable once `notify` was called since the last `clear`; -1 when none could
  // be made (the service then only waits out its timeout).
  int fd() const { return fd_; }
  void clear();

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  int fd_ = -1;
};

// The state shared inside one running recorder. Each member is shared on its own: a worker's
// copy (`for_worker`) shares status, paused, reload and generation with the service but has a
// stop flag and a coverage mark of its own. All flag and counter accesses are sequentially
// consistent.
struct RecorderSharedState {
  struct Status {
    std::mutex mutex;
    domain::RecorderStatus value;
  };

  std::shared_ptr<Status> status;
  std::shared_ptr<std::atomic<bool>> paused;
  std::shared_ptr<std::atomic<bool>> stop;
  std::shared_ptr<std::atomic<bool>> reload;
  std::shared_ptr<std::atomic<std::uint64_t>> generation;
  // A worker's coverage mark, in Unix ms: the end of the last chunk or gap its source has in
  // the index, which the worker's first chunk or gap reaches back to; 0 for none. The service
  // keeps one per source across restarts of its worker, so that no time goes unaccounted.
  std::shared_ptr<std::atomic<std::uint64_t>> covered_until;
  // A worker's: why its source's previous worker ended, while no chunk has been stored since.
  // Until one is, the source shows that failure rather than starting or active. Guarded by the
  // status mutex.
  std::shared_ptr<std::optional<std::string>> unstored_failure;
  // Shared by the service and all its workers.
  std::shared_ptr<RecorderWakeup> wakeup;
  // While the service rebuilds a lost index, `index_hold` is set: workers keep capturing and
  // hold their chunks and rows rather than write them. A worker's own `index_busy` is set while
  // it writes, so the service waits for every write under way to end; `index_epoch` counts the
  // indexes the service opened, and a worker that sees it change opens the index again.
  std::shared_ptr<std::atomic<bool>> index_hold;
  std::shared_ptr<std::atomic<std::uint64_t>> index_epoch;
  std::shared_ptr<std::atomic<bool>> index_busy;
  // A worker's: what the source's previous worker left unstored (kept by the service per source).
  std::shared_ptr<HeldWork> held;

  // Fresh members: the given status, `paused` as given, stop clear, reload set, generation 0,
  // coverage mark 0.
  static RecorderSharedState make(domain::RecorderStatus initial, bool paused);
  // The same status, paused, reload and generation, a new clear stop flag, the given coverage
  // mark (a new one at 0 when none is given) and the failure of the source's previous worker.
  RecorderSharedState for_worker(std::shared_ptr<std::atomic<std::uint64_t>> covered_until = nullptr,
                                 std::optional<std::string> unstored_failure = std::nullopt,
                                 std::shared_ptr<HeldWork> held = nullptr) const;
};

// Wakes the waits of the recorder's threads after a flag or counter changed.
void notify_waiters(const RecorderSharedState& shared);

// A copy of the status taken under its mutex.
domain::RecorderStatus status_snapshot(const RecorderSharedState& shared);

// The run state that the source entries and the pause flag give: paused; else degraded when
// any source is unavailable, permission_required, error or stopped; else active when there is
// at least one source and all are active; else starting.
domain::RecorderRunState derive_run_state(const domain::RecorderStatus& status, bool paused);
// With the status mutex held: re-derives `state` unless it is shutting_down, which is final.
void rederive_run_state(domain::RecorderStatus& status, bool paused);

// Sets the run state to shutting_down under the mutex.
void set_run_state_shutting_down(const RecorderSharedState& shared);

// Wall clock as Unix milliseconds; the clock error when before 1970 or beyond 64 bits.
Result<std::uint64_t, ContinuousRecorderError> unix_time_ms();
// Whole milliseconds of a non-negative duration.
std::uint64_t duration_ms(std::chrono::nanoseconds duration);
// A wait as a log line says it: "5 s", or "250 ms" when it is no whole number of seconds.
std::string duration_text(std::chrono::nanoseconds duration);

// "microphone", or "application:" + bundle id. Names a source in worker errors and logs.
std::string source_label(const domain::RecordingSource& source);

// Names the calling thread; Linux keeps 15 bytes, so longer names are cut at a character
// boundary.
void set_current_thread_name(std::string_view name);

// The source worker side (source_worker.hpp) provides, and the service calls:
//   struct ManagedSourceWorker;  // the worker's shared state and its thread
//   ManagedSourceWorker spawn_..(RecorderSharedState worker_shared, body) / is_finished() / join(source)
//   Result<void, ContinuousRecorderError> run_source_worker(ports::Recorder&, const domain::RecordingSource&,
//       std::string display_name, std::filesystem::path root, std::uint64_t retention_ms, std::uint64_t max_bytes,
//       WorkerSettings, RecorderSharedState, diagnostics::LineLogger);
//   void set_source_state(const RecorderSharedState&, const domain::RecordingSource&, domain::RecorderSourceState);

}  // namespace vd::adapters
