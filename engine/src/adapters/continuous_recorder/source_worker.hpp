#pragma once
// The source worker: records one recording source without end. It opens a capture session,
// cuts its audio into chunks that the chunk writer stores and indexes, records a gap for
// every stretch it could not keep, keeps the source's entry of the recorder status current,
// and restarts the session whenever it breaks. Chunks are dated by when their sounds were
// made: a session's delay behind the wall clock (`capture_delay`) is taken off. It ends only
// when told to stop, or when the recording index or the chunk files can no longer be written.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "adapters/continuous_recorder/recorder_shared.hpp"
#include "adapters/recording_chunk_writer/recording_chunk_writer.hpp"
#include "application/ports/recorder.hpp"
#include "application/ports/recording_store.hpp"
#include "common/result.hpp"
#include "diagnostics/diagnostic_event.hpp"
#include "diagnostics/line_logger.hpp"
#include "domain/recording.hpp"
#include "domain/source.hpp"

namespace vd::adapters {

// The diagnostic code of an error text: permission problems, storage problems and stalls are
// told apart by words of the (ASCII-lower-cased) text; anything else gets `fallback`.
diagnostics::DiagnosticCode recording_diagnostic(std::string_view text, diagnostics::DiagnosticCode fallback);

// Reports a diagnostic for the failure and returns the worker's final error
// "<label> recorder worker failed: <text>".
ContinuousRecorderError worker_error(const domain::RecordingSource& source, std::string_view text);
// The same for a failure of the recording index, marked when the index is damaged.
ContinuousRecorderError worker_error(const domain::RecordingSource& source, const ports::RecordingStoreError& error);

// Publishes a source's new state and re-derives the run state under the status mutex; on a
// change of kind, leaves a breadcrumb (starting, active, paused) or a diagnostic (error).
void set_source_state(const RecorderSharedState& shared, const domain::RecordingSource& source,
                      domain::RecorderSourceState state);

// Records a finalized chunk: the source becomes active with `latest_finalized_unix_ms`, and the
// status takes the disk usage of the cleanup that followed it.
void update_finalized_status(const RecorderSharedState& shared, const domain::RecordingSource& source,
                             std::uint64_t end_unix_ms, std::uint64_t disk_usage_bytes);

// Sleeps up to `duration` in steps of at most 100 ms; returns early once `stop` or `paused`
// is set or, with `check_generation`, once `generation` differs from `expected_generation`.
void wait_interruptibly(std::chrono::nanoseconds duration, const RecorderSharedState& shared, bool check_generation,
                        std::uint64_t expected_generation);

// Stores the gap [start, end) of the source. A range that is not positive is a defect of the
// caller and ends the process.
Result<void, ContinuousRecorderError> persist_gap(ports::RecordingStore& store, const domain::RecordingSource& source,
                                                  std::uint64_t start_unix_ms, std::uint64_t end_unix_ms,
                                                  domain::RecordingGapReason reason, std::string_view detail);

// Measures a written chunk's activity on a detached thread of its own and caches it in the
// recording index; failures are only logged (silence_maintenance.cpp).
void cache_recording_activity_in_background(const std::filesystem::path& recording_root,
                                            const ports::StoredRecordingChunk& chunk,
                                            const diagnostics::LineLogger& logger);

// One piece of a worker's work not stored yet: a session's rows, a chunk, a gap or a session's
// end. A worker writes the audio first and its rows after; what the disk or the index refuses
// is held, in order, and written again about every second.
struct HeldItem {
  enum class Kind { Session, Chunk, Gap, Finish };
  // Where a held chunk's files are: only in memory, staged in `partial/`, or in their folder.
  enum class Files { InMemory, Staged, Placed };
  Kind kind = Kind::Gap;
  std::string session_id{};      // Session, Chunk and Finish
  std::uint64_t at_unix_ms = 0;  // Session: its start; Finish: its end
  std::string display_name{};    // Session
  PreparedChunk chunk{};         // Chunk: its row and sidecar, and its bytes while in memory
  Files files = Files::InMemory;
  std::uint64_t start_unix_ms = 0;  // Gap
  std::uint64_t end_unix_ms = 0;    // Gap
  domain::RecordingGapReason reason = domain::RecordingGapReason::Error;
  std::string detail{};
};

// What a worker that ended left unstored, for the source's next worker to store first.
struct HeldWork {
  std::mutex mutex;
  std::deque<HeldItem> items;
};

// The clocks the worker reads. Tests replace them to simulate sleep and wall-clock jumps, and
// may fail the steps of its chunk writes as a failing disk would (FileRecordingChunkWriter::inject_faults).
struct WorkerClock {
  std::function<Result<std::uint64_t, ContinuousRecorderError>()> wall_ms = [] { return unix_time_ms(); };
  std::function<std::chrono::steady_clock::time_point()> monotonic = [] { return std::chrono::steady_clock::now(); };
  std::function<int(ChunkWriteStep)> write_faults{};
};

// Records `source` through `recorder` until `stop` is seen (success) or a store or chunk
// write fails (the worker error). `logger` already carries the source label.
Result<void, ContinuousRecorderError> run_source_worker(ports::Recorder& recorder, const domain::RecordingSource& source,
                                                        std::string display_name, std::filesystem::path recording_root,
                                                        std::uint64_t retention_ms, std::uint64_t max_bytes,
                                                        WorkerSettings settings, RecorderSharedState shared,
                                                        diagnostics::LineLogger logger, const WorkerClock& clock = {});

// The application instance: `application_running` tells whether the recorded application
// runs. While it does not, the worker waits for its launch (state unavailable, a
// source_unavailable gap about every `retry_delay`); when it quits during a session, the chunk
// is finalized and the session ends.
Result<void, ContinuousRecorderError> run_application_source_worker(
    ports::Recorder& recorder, const domain::RecordingSource& source, std::string display_name,
    std::filesystem::path recording_root, std::uint64_t retention_ms, std::uint64_t max_bytes, WorkerSettings settings,
    RecorderSharedState shared, diagnostics::LineLogger logger, std::function<bool()> application_running,
    const WorkerClock& clock = {});

// A worker thread and the shared state it was given.
class ManagedSourceWorker {
 public:
  using Body = std::function<Result<void, ContinuousRecorderError>()>;

  // Runs `body` on a new (unnamed) thread. Throws std::system_error when no thread can be
  // created.
  static ManagedSourceWorker spawn(RecorderSharedState shared, Body body);

  ManagedSourceWorker(ManagedSourceWorker&&) noexcept = default;
  ManagedSourceWorker& operator=(ManagedSourceWorker&&) noexcept = default;
  ~ManagedSourceWorker();

  RecorderSharedState& shared() { return shared_; }
  // True once the thread's body has returned or thrown.
  bool is_finished() const;
  // Waits for the thread and returns its result; an exception that escaped the body becomes
  // "<label> recorder worker failed: worker panicked", with a diagnostic.
  Result<void, ContinuousRecorderError> join(const domain::RecordingSource& source) &&;

 private:
  ManagedSourceWorker(std::thread thread, std::future<Result<void, ContinuousRecorderError>> result,
                      RecorderSharedState shared)
      : thread_(std::move(thread)), result_(std::move(result)), shared_(std::move(shared)) {}

  std::thread thread_;
  std::future<Result<void, ContinuousRecorderError>> result_;
  RecorderSharedState shared_;
};

// The process-wide counter that tells apart sessions started in the same millisecond.
std::uint64_t next_session_sequence();

// "<started_at_unix_ms>-<storage key>-<process id>-<sequence>".
std::string session_identifier(std::uint64_t started_at_unix_ms, const domain::RecordingSource& source,
                               std::uint32_t process_id, std::uint64_t sequence);

}  // namespace vd::adapters
