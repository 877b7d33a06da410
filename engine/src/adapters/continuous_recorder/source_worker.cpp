// The source worker loop and the small operations through which workers publish their state
// and turn failures into errors and diagnostics.

#include "adapters/continuous_recorder/source_worker.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <limits>
#include <optional>
#include <utility>

#include "adapters/audio_codec/audio_codec.hpp"
#include "adapters/recording_chunk_writer/recording_chunk_writer.hpp"
#include "adapters/recording_store/sqlite_recording_store.hpp"
#include "adapters/recording_suggestion/recording_suggestion.hpp"
#include "common/text.hpp"
#include "common/time.hpp"
#include "diagnostics/report.hpp"

namespace vd::adapters {

namespace fs = std::filesystem;
using diagnostics::DiagnosticCode;
using diagnostics::StateChange;
using domain::RecorderRunState;
using domain::RecorderSourceState;
using domain::RecordingGapReason;
using domain::RecordingSource;
using ports::RecorderError;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using Clock = std::chrono::steady_clock;

namespace {

[[noreturn]] void fatal(const char* text) {
  std::fprintf(stderr, "%s\n", text);
  std::abort();
}

std::atomic<std::uint64_t> SESSION_SEQUENCE{0};

// The longest a wait goes without looking at the flags itself.
constexpr milliseconds kUnwokenStep{250};

// The index of the state's kind: starting, active, paused, unavailable, permission_required,
// error, stopped.
std::size_t kind_of(const RecorderSourceState& state) { return state.value.index(); }

bool is_active(const RecorderSourceState& s) { return std::holds_alternative<RecorderSourceState::Active>(s.value); }
bool is_unavailable(const RecorderSourceState& s) {
  return std::holds_alternative<RecorderSourceState::Unavailable>(s.value);
}

domain::RecorderSourceStatus* find_entry(domain::RecorderStatus& status, const RecordingSource& source) {
  for (auto& entry : status.sources) {
    if (entry.source == source) return &entry;
  }
  return nullptr;
}

bool flag(const std::shared_ptr<std::atomic<bool>>& f) { return f->load(); }

std::uint64_t add_saturating(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

domain::ExactDuration exact_duration(nanoseconds d) {
  const auto ns = static_cast<std::uint64_t>(std::max<std::int64_t>(d.count(), 0));
  return {ns / 1'000'000'000ull, static_cast<std::uint32_t>(ns % 1'000'000'000ull)};
}

}  // namespace

DiagnosticCode recording_diagnostic(std::string_view text, DiagnosticCode fallback) {
  const std::string lower = ascii_lower(text);
  auto has = [&](std::string_view needle) { return lower.find(needle) != std::string::npos; };
  if (has("permission") || has("not authorized")) return DiagnosticCode::RecordingPermissionDenied;
  if (has("no space left") || has("disk") || has("read-only") || has("write")) {
    return DiagnosticCode::RecordingStorageFailed;
  }
  if (has("has not advanced") || has("enough samples")) return DiagnosticCode::RecordingStalled;
  return fallback;
}

ContinuousRecorderError worker_error(const RecordingSource& source, std::string_view text) {
  diagnostics::report(recording_diagnostic(text, DiagnosticCode::RecordingFailed));
  return ContinuousRecorderError::worker_failed(source_label(source), std::string(text));
}

ContinuousRecorderError worker_error(const RecordingSource& source, const ports::RecordingStoreError& error) {
  ContinuousRecorderError e = worker_error(source, error.text());
  e.index_damaged = error.damaged;
  return e;
}

void set_source_state(const RecorderSharedState& shared, const RecordingSource& source, RecorderSourceState state) {
  std::size_t previous = 0;
  std::size_t next = kind_of(state);
  std::optional<DiagnosticCode> diagnostic;
  {
    std::lock_guard lock(shared.status->mutex);
    domain::RecorderStatus& status = shared.status->value;
    domain::RecorderSourceStatus* entry = find_entry(status, source);
    if (entry == nullptr) fatal("recorder source status must exist");
    // A source whose last worker failed shows that failure while its new session starts, and is
    // active again as soon as its audio flows.
    if (shared.unstored_failure && *shared.unstored_failure) {
      if (std::holds_alternative<RecorderSourceState::Starting>(state.value)) {
        state = RecorderSourceState{RecorderSourceState::Error{**shared.unstored_failure}};
        next = kind_of(state);
      } else if (std::holds_alternative<RecorderSourceState::Active>(state.value)) {
        shared.unstored_failure->reset();
      }
    }
    previous = kind_of(entry->state);
    if (const auto* error = std::get_if<RecorderSourceState::Error>(&state.value); error && previous != next) {
      diagnostic = recording_diagnostic(error->detail, DiagnosticCode::RecordingFailed);
    }
    entry->state = std::move(state);
    rederive_run_state(status, shared.paused->load());
  }
  if (previous == next) return;
  switch (next) {
    case 0: diagnostics::state(StateChange::RecordingStarting); break;
    case 1: diagnostics::state(StateChange::RecordingActive); break;
    case 2: diagnostics::state(StateChange::RecordingPaused); break;
    default: break;
  }
  if (diagnostic) diagnostics::report(*diagnostic);
}

void update_finalized_status(const RecorderSharedState& shared, const RecordingSource& source, std::uint64_t end_unix_ms,
                             std::uint64_t disk_usage_bytes) {
  std::lock_guard lock(shared.status->mutex);
  domain::RecorderStatus& status = shared.status->value;
  domain::RecorderSourceStatus* entry = find_entry(status, source);
  if (entry == nullptr) fatal("recorder source status must exist");
  entry->latest_finalized_unix_ms = end_unix_ms;
  entry->state = RecorderSourceState{RecorderSourceState::Active{}};
  if (shared.unstored_failure) shared.unstored_failure->reset();
  status.disk_usage_bytes = disk_usage_bytes;
  rederive_run_state(status, shared.paused->load());
}

void wait_interruptibly(nanoseconds duration, const RecorderSharedState& shared, bool check_generation,
                        std::uint64_t expected_generation) {
  const auto deadline = Clock::now() + duration;
  auto woken = [&] {
    return flag(shared.stop) || flag(shared.paused) ||
           (check_generation && shared.generation->load() != expected_generation);
  };
  for (;;) {
    if (woken()) return;
    const auto now = Clock::now();
    if (now >= deadline) return;
    // Whoever sets a flag wakes this wait at once; the step bounds the wait for a change made
    // without telling.
    const auto until = std::min<Clock::time_point>(deadline, now + kUnwokenStep);
    if (shared.wakeup) {
      shared.wakeup->wait_until(until, woken);
    } else {
      std::this_thread::sleep_until(until);
    }
  }
}

Result<void, ContinuousRecorderError> persist_gap(ports::RecordingStore& store, const RecordingSource& source,
                                                  std::uint64_t start_unix_ms, std::uint64_t end_unix_ms,
                                                  RecordingGapReason reason, std::string_view detail) {
  if (start_unix_ms >= end_unix_ms) fatal("gap wall clock range must be positive");
  if (auto stored = store.persist_gap(source, start_unix_ms, end_unix_ms, reason, detail); !stored) {
    return fail(worker_error(source, stored.error()));
  }
  return {};
}

std::uint64_t next_session_sequence() { return SESSION_SEQUENCE.fetch_add(1); }

std::string session_identifier(std::uint64_t started_at_unix_ms, const RecordingSource& source,
                               std::uint32_t process_id, std::uint64_t sequence) {
  return std::to_string(started_at_unix_ms) + "-" + source.storage_key() + "-" + std::to_string(process_id) + "-" +
         std::to_string(sequence);
}

// ---- managed worker threads --------------------------------------------------------------

ManagedSourceWorker ManagedSourceWorker::spawn(RecorderSharedState shared, Body body) {
  std::packaged_task<Result<void, ContinuousRecorderError>()> task(std::move(body));
  auto result = task.get_future();
  // The service sleeps until something changes: a worker's end is such a change, told once
  // its result is ready.
  std::thread thread([task = std::move(task), shared]() mutable {
    task();
    notify_waiters(shared);
  });
  return ManagedSourceWorker(std::move(thread), std::move(result), std::move(shared));
}

ManagedSourceWorker::~ManagedSourceWorker() {
  if (thread_.joinable()) {
    shared_.stop->store(true);
    notify_waiters(shared_);
    thread_.join();
  }
}

bool ManagedSourceWorker::is_finished() const {
  return result_.valid() && result_.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

Result<void, ContinuousRecorderError> ManagedSourceWorker::join(const RecordingSource& source) && {
  if (thread_.joinable()) thread_.join();
  try {
    return result_.get();
  } catch (...) {
    diagnostics::report(recording_diagnostic("worker panicked", DiagnosticCode::RecordingFailed));
    return fail(ContinuousRecorderError::worker_failed(source_label(source), "worker panicked"));
  }
}

// ---- the worker loop ---------------------------------------------------------------------

namespace {

using WorkerResult = Result<void, ContinuousRecorderError>;

// Everything one worker was handed.
struct SourceWorkerInputs {
  RecordingSource source{};
  std::string display_name{};
  fs::path recording_root{};
  std::uint64_t retention_ms = 0;
  std::uint64_t max_bytes = 0;
  WorkerSettings settings{};
  // Set for an application source: whether the application runs now.
  std::function<bool()> application_running{};
};

bool is_permission_error(const RecorderError& e) { return e.kind == RecorderError::Kind::MicrophoneNotAuthorized; }
bool is_not_running_error(const RecorderError& e) { return e.kind == RecorderError::Kind::TargetNotRunning; }

constexpr std::string_view kSessionStartingDetail = "capture session starting; no audio yet";

class SourceWorker {
 public:
  SourceWorker(ports::Recorder& recorder, const SourceWorkerInputs& in, RecorderSharedState shared,
               diagnostics::LineLogger logger, const WorkerClock& clock, SqliteRecordingStore store)
      : recorder_(recorder),
        in_(in),
        shared_(std::move(shared)),
        logger_(std::move(logger)),
        clock_(clock),
        store_(std::move(store)),
        writer_(in.recording_root, store_, in.settings.audio_compression) {
    writer_.set_logger(&logger_);
    if (clock.write_faults) writer_.inject_faults(clock.write_faults);
    if (shared_.covered_until && shared_.covered_until->load() > 0) covered_until_ = shared_.covered_until->load();
    if (shared_.index_epoch) epoch_ = shared_.index_epoch->load();
    // What the source's previous worker could not store goes first.
    if (shared_.held) {
      std::lock_guard lock(shared_.held->mutex);
      held_ = std::move(shared_.held->items);
      shared_.held->items.clear();
    }
  }

  WorkerResult run() {
    WorkerResult result = record();
    // A worker that ends on a failure first stages what it holds.
    if (!result && !held_.empty()) give_up_held(!result.error().index_damaged);
    return result;
  }

 private:
  WorkerResult record() {
    if (!held_.empty()) VD_TRY(flush());
    for (;;) {
      if (flag(shared_.stop)) {
        finish_before_stop();
        publish(RecorderSourceState{RecorderSourceState::Stopped{}});
        return {};
      }
      if (flag(shared_.paused)) {
        VD_TRY(pause_wait());
        continue;
      }
      if (!application_runs()) {
        VD_TRY(launch_wait());
        continue;
      }
      publish(RecorderSourceState{RecorderSourceState::Starting{}});
      auto started = recorder_.start_recording();
      if (!started) {
        VD_TRY(start_failure(started.error()));
        continue;
      }
      VD_TRY(run_session(std::move(*started)));
    }
  }

  // The state of the chunk being recorded.
  struct ChunkStart {
    std::uint64_t wall_ms = 0;
    Clock::time_point mono{};
  };
  enum class ChunkEnd { Full, Early, Unavailable, ApplicationGone, StateFailed };
  using Kind = HeldItem::Kind;
  using Files = HeldItem::Files;

  // Always true for the microphone.
  bool application_runs() const { return !in_.application_running || in_.application_running(); }

  void publish(RecorderSourceState state) { set_source_state(shared_, in_.source, std::move(state)); }

  Result<std::uint64_t, ContinuousRecorderError> now() { return clock_.wall_ms(); }

  // The end of a range that began at `start`: now, but at least 1 ms after the start.
  Result<std::uint64_t, ContinuousRecorderError> range_end(std::uint64_t start) {
    VD_TRY_ASSIGN(wall, now());
    return std::max(wall, add_saturating(start, 1));
  }

  // ---- what is held, and its writing ---------------------------------------------------------

  // The end of what is stored or held to be stored.
  std::optional<std::uint64_t> held_mark() const {
    std::optional<std::uint64_t> mark = covered_until_;
    for (const HeldItem& item : held_) {
      const std::uint64_t end = item.kind == Kind::Chunk ? item.chunk.row.end_unix_ms
                                : item.kind == Kind::Gap ? item.end_unix_ms
                                                         : 0;
      if (end > 0) mark = std::max(mark.value_or(0), end);
    }
    return mark;
  }

  // Bytes of audio held in memory (a chunk keeps its bytes until its files are in their folder).
  std::uint64_t held_bytes() const {
    std::uint64_t bytes = 0;
    for (const HeldItem& item : held_) bytes += item.chunk.stored.size();
    return bytes;
  }

  WorkerResult gap(std::uint64_t start, std::uint64_t end, RecordingGapReason reason, std::string_view detail) {
    // A gap reaches back to the end of what this worker stored or holds last, so the few
    // milliseconds spent noticing a pause or a failure are not left uncovered.
    if (const auto mark = held_mark(); mark && *mark < start) start = *mark;
    if (start >= end) fatal("gap wall clock range must be positive");
    HeldItem item;
    item.kind = Kind::Gap;
    item.start_unix_ms = start;
    item.end_unix_ms = end;
    item.reason = reason;
    item.detail = std::string(detail);
    held_.push_back(std::move(item));
    return flush();
  }

  // Everything up to `end` is stored; the service learns it through the coverage mark.
  void covered_to(std::uint64_t end) {
    covered_until_ = std::max(covered_until_.value_or(0), end);
    if (shared_.covered_until) shared_.covered_until->store(*covered_until_);
  }

  // Marks this worker as writing unless the service holds the index's writes while it rebuilds
  // a lost index; false while it does.
  bool begin_writes() {
    if (!shared_.index_hold || !shared_.index_busy) return true;
    shared_.index_busy->store(true);
    if (!shared_.index_hold->load()) return true;
    shared_.index_busy->store(false);
    return false;
  }
  void end_writes() {
    if (shared_.index_busy) shared_.index_busy->store(false);
  }

  // A new index was opened by the service: this worker's connection is opened on it, and the
  // open session's rows, which the new index may lack, go first.
  WorkerResult follow_new_index() {
    if (!shared_.index_epoch || shared_.index_epoch->load() == epoch_) return {};
    auto reopened = SqliteRecordingStore::open(in_.recording_root, SqliteRecordingStore::Check::None);
    if (!reopened) {
      note_failure(reopened.error().text(), "the index row");
      return {};
    }
    epoch_ = shared_.index_epoch->load();
    store_ = std::move(*reopened);
    if (open_session_) held_.push_front(*open_session_);
    return {};
  }

  // Said once for each failure that begins, not at every attempt; the source shows it.
  void note_failure(const std::string& text, std::string_view what) {
    last_write_attempt_ = clock_.monotonic();
    if (write_failure_.empty()) {
      (void)logger_.info(text + "; " + std::string(what) + " is held and written again until the " +
                         (what == "the chunk" ? "disk" : "index") + " takes it");
    }
    write_failure_ = text;
    publish(RecorderSourceState{RecorderSourceState::Error{write_failure_}});
  }

  // Ends the worker for a damaged index: what it holds is staged first.
  WorkerResult damaged(const std::string& text) {
    write_failure_ = text;
    give_up_held(false);
    ContinuousRecorderError e = worker_error(in_.source, text);
    e.index_damaged = true;
    return fail(std::move(e));
  }

  // Whether a row that failed to go in is there all the same (an index rebuilt from the
  // sidecars meanwhile lists the chunk or the session).
  bool row_exists(std::string_view table, std::string_view session_or_chunk) {
    const std::string column = table == "recording_chunks" ? "chunk_id" : "session_id";
    auto row = store_.connection().fetch_optional(
        "SELECT 1 FROM " + std::string(table) + " WHERE " + column + " = ?1",
        adapters::sqlite::Arguments{}.add(session_or_chunk));
    return row && row->has_value();
  }

  // Whether a staged chunk was moved into its folder by another hand (the sweep of an index
  // rebuilt meanwhile): its audio file is there, whole, with its sidecar, and nothing is staged.
  bool finished_elsewhere(const ports::StoredRecordingChunk& row) const {
    std::error_code ec;
    const fs::path audio = in_.recording_root / row.relative_path;
    return !staged_files_there(row) && fs::is_regular_file(audio, ec) && fs::file_size(audio, ec) == row.byte_length &&
           !ec && fs::exists(fs::path(audio).replace_extension("json"), ec);
  }
  bool staged_files_there(const ports::StoredRecordingChunk& row) const {
    std::error_code ec;
    return fs::exists(in_.recording_root / "partial" / (row.relative_path.filename().string() + ".partial"), ec);
  }

  // Writes what is held, oldest first: a chunk's files, then its row, so that a refused row
  // never keeps audio from the disk. Rows of gaps and sessions go in whenever the index takes
  // them. A damaged index ends the worker.
  WorkerResult flush() {
    if (held_.empty()) return {};
    if (!begin_writes()) return {};
    struct Guard {
      SourceWorker* w;
      ~Guard() { w->end_writes(); }
    } guard{this};
    VD_TRY(follow_new_index());
    last_write_attempt_ = clock_.monotonic();
    // A chunk whose files the disk refused keeps the files of the chunks after it waiting, and
    // one whose row the index refused keeps their rows waiting, so they are listed in order.
    bool stage_wait = false;
    bool files_wait = false;
    bool rows_wait = false;
    bool failed = false;
    std::vector<std::string> unbegun;
    auto begun = [&](const std::string& id) { return std::find(unbegun.begin(), unbegun.end(), id) == unbegun.end(); };
    for (auto it = held_.begin(); it != held_.end();) {
      bool done = false;
      switch (it->kind) {
        case Kind::Session: {
          std::optional<ports::RecordingStoreError> error;
          if (auto r = store_.begin_session(it->session_id, it->at_unix_ms);
              !r && !row_exists("recording_sessions", it->session_id)) {
            error = std::move(r).error();
          } else if (auto snap = store_.snapshot_source(it->session_id, in_.source, it->display_name);
                     !snap && !row_exists("recording_source_snapshots", it->session_id)) {
            error = std::move(snap).error();
          }
          if (!error) {
            done = true;
          } else {
            if (error->damaged) return damaged(error->text());
            note_failure(error->text(), "the session's row");
            unbegun.push_back(it->session_id);
            failed = true;
          }
          break;
        }
        case Kind::Chunk: {
          // Staged in `partial/` first, each chunk on its own, so that a stop or a crash keeps it
          // even while an earlier one cannot be moved; moved into its folder in order.
          if (it->files == Files::InMemory) {
            if (stage_wait) break;
            auto staged = writer_.stage_only(it->chunk);
            if (!staged) {
              note_failure(staged.error().text(), "the chunk");
              stage_wait = files_wait = true;
              failed = true;
              break;
            }
            it->files = Files::Staged;
          }
          if (it->files == Files::Staged) {
            if (files_wait) break;
            auto moved = writer_.finish_staged(it->chunk.row);
            if (!moved && !finished_elsewhere(it->chunk.row)) {
              // Staged files that are gone are written again from the bytes still held.
              if (!it->chunk.stored.empty() && !staged_files_there(it->chunk.row)) it->files = Files::InMemory;
              note_failure(moved.error().text(), "the chunk");
              files_wait = true;
              failed = true;
              break;
            }
            it->files = Files::Placed;
          }
          if (rows_wait || !begun(it->session_id)) {
            // Its files are in their folder: only its row is held.
            std::vector<std::uint8_t>().swap(it->chunk.stored);
            rows_wait = true;
            break;
          }
          auto indexed = writer_.index(it->chunk.row);
          if (!indexed && !row_exists("recording_chunks", it->chunk.row.chunk_id)) {
            if (indexed.error().index.damaged) return damaged(indexed.error().text());
            note_failure(indexed.error().text(), "the chunk");
            // Its files are in their folder: only its row is held.
            std::vector<std::uint8_t>().swap(it->chunk.stored);
            rows_wait = true;
            failed = true;
            break;
          }
          if (!write_failure_.empty()) {
            (void)logger_.info("chunk " + it->chunk.row.chunk_id + " written after an earlier failure");
          }
          VD_TRY(stored(it->chunk));
          done = true;
          break;
        }
        case Kind::Gap: {
          auto r = store_.persist_gap(in_.source, it->start_unix_ms, it->end_unix_ms, it->reason, it->detail);
          if (r) {
            covered_to(it->end_unix_ms);
            done = true;
          } else {
            if (r.error().damaged) return damaged(r.error().text());
            note_failure(r.error().text(), "the gap's row");
            failed = true;
          }
          break;
        }
        case Kind::Finish: {
          if (!begun(it->session_id)) break;
          auto r = store_.finish_session(it->session_id, it->at_unix_ms, "capture ended");
          if (r) {
            done = true;
          } else {
            if (r.error().damaged) return damaged(r.error().text());
            note_failure(r.error().text(), "the session's row");
            failed = true;
          }
          break;
        }
      }
      it = done ? held_.erase(it) : std::next(it);
    }
    if (!failed && held_.empty()) write_failure_.clear();
    if (!giving_up_ && held_bytes() > in_.settings.held_audio_bytes) return give_up();
    return {};
  }

  // More audio is held than memory allows: it is staged in `partial/`, and the worker ends; the
  // service starts the source again once the disk takes a write.
  WorkerResult give_up() {
    std::size_t chunks = 0;
    std::uint64_t audio_ms = 0;
    for (const HeldItem& item : held_) {
      if (item.kind != Kind::Chunk || item.files == Files::Placed) continue;
      ++chunks;
      audio_ms += item.chunk.row.end_unix_ms - item.chunk.row.start_unix_ms;
    }
    const std::string failure = write_failure_;
    const std::size_t staged = give_up_held(true);
    auto e = worker_error(in_.source, failure + "; " + std::to_string(chunks) + " chunks (" +
                                          std::to_string(audio_ms / 1000) + " s of audio) could not be written; " +
                                          std::to_string(staged) +
                                          " of them are staged in partial/ and listed once the disk takes them");
    e.disk_failed = true;
    return fail(std::move(e));
  }

  // What a worker that ends does with what it holds: every chunk still only in memory is staged
  // in `partial/` where the disk takes it, and the time of one it cannot keep becomes an error
  // gap with the failure's text. With `rows`, the rows are tried once more. What is left goes to
  // the source's next worker (or the next start's sweep, for the files), and the coverage mark
  // moves to its end, so that the service's gap for the worker's end covers only time given up.
  // Returns the number of chunks staged.
  std::size_t give_up_held(bool rows) {
    std::size_t staged = 0;
    giving_up_ = true;
    // While the service rebuilds a lost index nothing is written: the chunks are handed on in
    // memory.
    if (begin_writes()) {
      for (HeldItem& item : held_) {
        if (item.kind == Kind::Chunk && item.files == Files::Staged) {
          ++staged;
          std::vector<std::uint8_t>().swap(item.chunk.stored);
        }
        if (item.kind != Kind::Chunk || item.files != Files::InMemory) continue;
        if (auto written = writer_.stage_only(item.chunk); written) {
          item.files = Files::Staged;
          ++staged;
        } else {
          (void)logger_.info("chunk " + item.chunk.row.chunk_id + " could not be staged: " + written.error().text() +
                             "; its time is stored as a gap");
          HeldItem gap;
          gap.kind = Kind::Gap;
          gap.start_unix_ms = item.chunk.row.start_unix_ms;
          gap.end_unix_ms = item.chunk.row.end_unix_ms;
          gap.reason = RecordingGapReason::Error;
          gap.detail = write_failure_.empty() ? written.error().text() : write_failure_;
          item = std::move(gap);
        }
        std::vector<std::uint8_t>().swap(item.chunk.stored);
      }
      end_writes();
    }
    if (rows) (void)flush();
    giving_up_ = false;
    if (const auto mark = held_mark()) covered_to(*mark);
    if (!held_.empty()) {
      const bool stopping = flag(shared_.stop);
      (void)logger_.info(std::to_string(held_.size()) + " chunks and index rows are not stored yet; " +
                         (stopping ? std::string() : std::string("the source's next worker stores them, and ")) +
                         "the next start lists the chunks left in partial/ and in their folders");
      if (shared_.held) {
        std::lock_guard lock(shared_.held->mutex);
        for (HeldItem& item : held_) shared_.held->items.push_back(std::move(item));
      }
      held_.clear();
    }
    return staged;
  }

  // At a stop: what is held is written once more, and what the disk still refuses is staged.
  void finish_before_stop() {
    if (held_.empty()) return;
    if (auto written = flush(); !written) (void)logger_.info(written.error().text());
    if (held_.empty()) return;
    (void)logger_.info(std::to_string(held_.size()) + " chunks and index rows could not be stored before the stop (" +
                       write_failure_ + ")");
    give_up_held(true);
  }

  // ---- waits --------------------------------------------------------------------------------

  WorkerResult pause_wait() {
    VD_TRY_ASSIGN(start, now());
    publish(RecorderSourceState{RecorderSourceState::Paused{}});
    auto resumed = [&] { return !flag(shared_.paused) || flag(shared_.stop); };
    while (!resumed()) {
      const auto until = Clock::now() + kUnwokenStep;
      if (shared_.wakeup) {
        shared_.wakeup->wait_until(until, resumed);
      } else {
        std::this_thread::sleep_until(until);
      }
      if (!held_.empty() && clock_.monotonic() - last_write_attempt_ >= std::chrono::seconds(1)) VD_TRY(flush());
    }
    VD_TRY_ASSIGN(end, range_end(start));
    return gap(start, end, RecordingGapReason::Paused, "recording paused by user");
  }

  // Waits until the application runs (or a stop or pause), storing the time as gap pieces of
  // about `retry_delay` each.
  WorkerResult launch_wait() {
    static constexpr std::string_view kDetail = "target application is not running; waiting for launch";
    VD_TRY_ASSIGN(start, now());
    Clock::time_point piece_began = clock_.monotonic();
    publish(RecorderSourceState{RecorderSourceState::Unavailable{std::string(kDetail)}});
    for (;;) {
      if (flag(shared_.stop) || flag(shared_.paused) || application_runs()) {
        VD_TRY_ASSIGN(end, range_end(start));
        return gap(start, end, RecordingGapReason::SourceUnavailable, kDetail);
      }
      wait_interruptibly(milliseconds(250), shared_, false, 0);
      if (clock_.monotonic() - piece_began >= in_.settings.retry_delay) {
        VD_TRY_ASSIGN(end, range_end(start));
        VD_TRY(gap(start, end, RecordingGapReason::SourceUnavailable, kDetail));
        start = end;
        piece_began = clock_.monotonic();
      }
    }
  }

  WorkerResult start_failure(const RecorderError& e) {
    const std::string t = e.text();
    const bool permission = is_permission_error(e);
    const bool not_running = is_not_running_error(e);
    if (!permission && !not_running) {
      diagnostics::report(recording_diagnostic(t, DiagnosticCode::RecordingStartFailed));
    }
    // Said once for each new reason, so that whoever runs the recorder sees why nothing is
    // recorded without a line every few seconds.
    if (t != last_start_failure_) {
      last_start_failure_ = t;
      (void)logger_.info("recording source could not start: " + t + "; trying again every " +
                         duration_text(in_.settings.retry_delay));
    }
    if (permission) {
      publish(RecorderSourceState{RecorderSourceState::PermissionRequired{t}});
    } else if (not_running) {
      publish(RecorderSourceState{RecorderSourceState::Unavailable{t}});
    } else {
      publish(RecorderSourceState{RecorderSourceState::Error{t}});
    }
    VD_TRY_ASSIGN(start, now());
    wait_interruptibly(in_.settings.retry_delay, shared_, false, 0);
    VD_TRY_ASSIGN(end, range_end(start));
    return gap(start, end,
               permission || not_running ? RecordingGapReason::SourceUnavailable : RecordingGapReason::Error, t);
  }

  // ---- chunks -------------------------------------------------------------------------------

  // Stores one chunk and what follows it: cleanup and the finalized status. The audio is held
  // first and written before any row that goes with it.
  WorkerResult finalize_chunk(const std::string& session_id, std::uint64_t start, std::uint64_t end,
                              ports::RecordedAudio audio) {
    if (start >= end) fatal("wall clock range must be positive");
    // The time between the end of what was stored last (a pause, a failure) and the first audio
    // of a new session (opening the stream, waiting for its first block) is stored as a gap,
    // after the chunk.
    const std::optional<std::uint64_t> mark = held_mark();
    auto prepared = writer_.prepare(ports::RecordedChunk{in_.source, session_id, start, end, std::move(audio)});
    if (!prepared) return fail(worker_error(in_.source, prepared.error().text()));
    HeldItem item;
    item.kind = Kind::Chunk;
    item.session_id = session_id;
    item.chunk = std::move(*prepared);
    held_.push_back(std::move(item));
    if (mark && *mark < start) {
      HeldItem before;
      before.kind = Kind::Gap;
      before.start_unix_ms = *mark;
      before.end_unix_ms = start;
      before.reason = RecordingGapReason::SourceUnavailable;
      before.detail = std::string(kSessionStartingDetail);
      held_.push_back(std::move(before));
    }
    return flush();
  }

  // What follows a stored chunk: its activity, the retention cleanup and the finalized status.
  WorkerResult stored(const PreparedChunk& chunk) {
    const ports::StoredRecordingChunk& written = chunk.row;
    covered_to(written.end_unix_ms);
    // A WAV file holds the very bytes still in memory: its activity is measured from them on
    // this thread. An Ogg Opus file, or one whose bytes were let go while it waited for its
    // row, is measured as stored, on a thread of its own.
    const bool from_memory = written.relative_path.extension() == ".wav" && !chunk.stored.empty();
    if (!from_memory) cache_recording_activity_in_background(in_.recording_root, written, logger_);
    // A cleanup that fails (a full or failing disk) is tried again after the next chunk; the
    // chunk is stored, and recording goes on. A damaged index ends the worker.
    std::optional<std::uint64_t> usage;
    auto cleaned = store_.cleanup(written.end_unix_ms, in_.retention_ms, in_.max_bytes);
    if (cleaned) {
      usage = cleaned->bytes_remaining;
    } else if (cleaned.error().damaged) {
      return fail(worker_error(in_.source, cleaned.error()));
    } else {
      (void)logger_.info("retention cleanup failed; it runs again after the next chunk: " + cleaned.error().text());
    }
    if (!usage) {
      std::lock_guard lock(shared_.status->mutex);
      usage = shared_.status->value.disk_usage_bytes;
    }
    update_finalized_status(shared_, in_.source, written.end_unix_ms, *usage);
    if (from_memory) {
      auto cached = recording_suggestion::cache_recording_chunk_activity(store_, written, chunk.stored);
      if (!cached) (void)logger_.info("recording activity cache failed; recording continues: " + cached.error().text());
    }
    return {};
  }

  WorkerResult end_session(const std::string& session_id, std::unique_ptr<ports::RecordingSession> session) {
    VD_TRY_ASSIGN(ended, now());
    open_session_.reset();
    HeldItem item;
    item.kind = Kind::Finish;
    item.session_id = session_id;
    item.at_unix_ms = ended;
    held_.push_back(std::move(item));
    session.reset();
    return flush();
  }

  WorkerResult run_session(std::unique_ptr<ports::RecordingSession> session) {
    VD_TRY_ASSIGN(started, now());
    const std::string session_id = session_identifier(started, in_.source, static_cast<std::uint32_t>(::getpid()),
                                                      next_session_sequence());
    HeldItem rows;
    rows.kind = Kind::Session;
    rows.session_id = session_id;
    rows.at_unix_ms = started;
    rows.display_name = session->source_display_name(in_.display_name);
    open_session_ = rows;
    held_.push_back(std::move(rows));
    VD_TRY(flush());
    (void)logger_.info("recording source started; awaiting PCM progress");
    last_start_failure_.clear();

    std::uint64_t baseline = shared_.generation->load();
    VD_TRY_ASSIGN(first_wall, now());
    ChunkStart chunk{first_wall, clock_.monotonic()};
    bool seen_active = false;
    // Once audio flows: how far the session's audio runs behind the wall clock (its chunks are
    // dated back by this much), and how much of its front was made before the session began
    // (dropped, as it belongs to no chunk of this session).
    std::uint64_t behind_ms = 0;
    nanoseconds skip{0};
    for (;;) {
      const nanoseconds chunk_duration = in_.settings.chunk_duration;
      const nanoseconds elapsed_before = clock_.monotonic() - chunk.mono;
      nanoseconds remaining = std::max(nanoseconds(0), chunk_duration - elapsed_before);

      ChunkEnd reason = ChunkEnd::Full;
      std::optional<RecorderError> failure;
      // Why no audio of the application has appeared, when it has not.
      std::optional<std::string> unavailable_detail;
      auto poll_began = clock_.monotonic();
      for (;;) {
        if (!application_runs()) {
          reason = ChunkEnd::ApplicationGone;
          break;
        }
        auto state = session->recording_state();
        if (!state) {
          failure = state.error();
          reason = ChunkEnd::StateFailed;
          break;
        }
        const bool unavailable = is_unavailable(*state);
        if (unavailable && !seen_active) {
          unavailable_detail = std::get<RecorderSourceState::Unavailable>(state->value).detail;
        }
        // A capture stream can take a while to deliver its first audio (an idle PulseAudio
        // sink renders its first block at a latency of up to 2 s). Until the session has
        // buffered anything, the chunk starts at this poll: otherwise its drain would ask for
        // the whole wait as audio, fail, and drop the chunk in every new session. At the poll
        // that first sees audio the chunk starts again, now dated by the session's delay.
        const bool starting = std::holds_alternative<RecorderSourceState::Starting>(state->value);
        const bool flowing = !seen_active && is_active(*state);
        if (!seen_active && (starting || flowing)) {
          VD_TRY_ASSIGN(restart_wall, now());
          chunk = ChunkStart{restart_wall, clock_.monotonic()};
          poll_began = chunk.mono;
          remaining = chunk_duration;
          if (flowing) {
            behind_ms = std::min(duration_ms(session->capture_delay()), restart_wall);
            const std::uint64_t front = restart_wall - behind_ms;
            if (front < started) skip = milliseconds(started - front);
          }
        }
        if (is_active(*state)) seen_active = true;
        // What is held after a failed write is written again about every second; until it is
        // stored the source shows the failure.
        if (!held_.empty() && clock_.monotonic() - last_write_attempt_ >= std::chrono::seconds(1)) {
          VD_TRY(flush());
        }
        if (!held_.empty() && !write_failure_.empty() && is_active(*state)) {
          publish(RecorderSourceState{RecorderSourceState::Error{write_failure_}});
        } else {
          publish(std::move(*state));
        }
        if (unavailable) {
          reason = ChunkEnd::Unavailable;
          break;
        }
        const nanoseconds polled = clock_.monotonic() - poll_began;
        if (polled >= remaining) {
          reason = ChunkEnd::Full;
          break;
        }
        if (flag(shared_.stop) || flag(shared_.paused) || shared_.generation->load() != baseline) {
          reason = ChunkEnd::Early;
          break;
        }
        wait_interruptibly(std::min<nanoseconds>(remaining - polled, milliseconds(250)), shared_, true, baseline);
      }
      // This cut answers the rotations, stop and pause asked so far. One asked while the chunk is
      // stored cuts the next chunk first, so the audio that came meanwhile is kept.
      baseline = shared_.generation->load();
      const bool ending = flag(shared_.stop) || flag(shared_.paused);

      VD_TRY_ASSIGN(end_unix, range_end(chunk.wall_ms));
      const Clock::time_point mono_now = clock_.monotonic();
      const nanoseconds monotonic = std::max(nanoseconds(0), mono_now - chunk.mono);

      if (reason == ChunkEnd::Unavailable && unavailable_detail) {
        // No audio of the application has appeared: the time is a gap, and a new session is
        // tried after the retry delay.
        VD_TRY(gap(chunk.wall_ms, end_unix, RecordingGapReason::SourceUnavailable, *unavailable_detail));
        wait_interruptibly(in_.settings.retry_delay, shared_, false, 0);
        return end_session(session_id, std::move(session));
      }

      if (reason == ChunkEnd::StateFailed) {
        // What was made before the session began is left out of its last audio.
        if (skip > nanoseconds(0)) (void)session->drain_wav_chunk(exact_duration(skip));
        const std::uint64_t dated = chunk.wall_ms - std::min(behind_ms, chunk.wall_ms) + duration_ms(skip);
        VD_TRY(failed_session(*session, *failure, dated, std::max(end_unix, dated + 1), session_id));
        return end_session(session_id, std::move(session));
      }

      const std::uint64_t wall_ms = end_unix - chunk.wall_ms;
      const std::uint64_t mono_ms = duration_ms(monotonic);
      const std::uint64_t divergence = wall_ms > mono_ms ? wall_ms - mono_ms : mono_ms - wall_ms;
      if (divergence > 2000) {
        VD_TRY(gap(chunk.wall_ms, end_unix, RecordingGapReason::Sleep,
                   "wall clock and monotonic duration diverged: wall_elapsed_ms=" + std::to_string(wall_ms) +
                       " monotonic_elapsed_ms=" + std::to_string(mono_ms)));
        publish(RecorderSourceState{
            RecorderSourceState::Unavailable{"sleep or wall clock jump detected; source session restarted"}});
        return end_session(session_id, std::move(session));
      }

      if (monotonic >= milliseconds(1)) {
        // The chunk holds the sounds of `behind_ms` before its wall-clock bounds; the part
        // made before the session began is drained first and dropped.
        const nanoseconds dropped = std::min(skip, monotonic);
        skip -= dropped;
        const std::uint64_t start = chunk.wall_ms - std::min(behind_ms, chunk.wall_ms) + duration_ms(dropped);
        const std::uint64_t end = end_unix - std::min(behind_ms, end_unix);
        auto audio = dropped > nanoseconds(0) ? session->drain_wav_chunk(exact_duration(dropped))
                                              : Result<ports::RecordedAudio, RecorderError>(ports::RecordedAudio{});
        if (audio && monotonic > dropped) audio = session->drain_wav_chunk(exact_duration(monotonic - dropped));
        if (!audio) {
          const std::string t = audio.error().text();
          VD_TRY(gap(chunk.wall_ms, end_unix, RecordingGapReason::Error, t));
          publish(RecorderSourceState{RecorderSourceState::Error{t}});
          (void)logger_.info("recording session will restart: " + t);
          return end_session(session_id, std::move(session));
        }
        if (monotonic > dropped && end > start) VD_TRY(finalize_chunk(session_id, start, end, std::move(*audio)));
        chunk = ChunkStart{end_unix, mono_now};
      }

      if (reason == ChunkEnd::Unavailable || reason == ChunkEnd::ApplicationGone || ending) {
        return end_session(session_id, std::move(session));
      }
    }
  }

  // The capture failed: keep what it still buffered as a last chunk, show the failure, wait
  // the retry delay and store the rest of the time as a gap.
  WorkerResult failed_session(ports::RecordingSession& session, const RecorderError& e, std::uint64_t chunk_start,
                              std::uint64_t end_unix, const std::string& session_id) {
    const std::string t = e.text();
    std::uint64_t written_end = chunk_start;
    auto buffered = session.drain_buffered_pcm();
    if (!buffered) return fail(worker_error(in_.source, buffered.error().text()));
    if (buffered->has_value()) {
      ports::RecordedAudio audio = std::move(**buffered);
      auto header = audio_codec::parse_wav(audio.bytes);
      if (!header) return fail(worker_error(in_.source, header.error().text));
      const audio_codec::WavFormat& format = header->format;
      std::uint64_t audio_ms = 0;
      if (format.channels > 0 && format.sample_rate > 0) {
        const std::uint64_t frames = header->sample_count() / format.channels;
        audio_ms = frames * 1000 / format.sample_rate;
      }
      const std::uint64_t end = std::min(add_saturating(chunk_start, audio_ms), end_unix);
      if (end > chunk_start) {
        VD_TRY(finalize_chunk(session_id, chunk_start, end, std::move(audio)));
        written_end = end;
      }
    }
    const bool permission = is_permission_error(e);
    if (permission) {
      publish(RecorderSourceState{RecorderSourceState::PermissionRequired{t}});
    } else {
      publish(RecorderSourceState{RecorderSourceState::Error{t}});
    }
    wait_interruptibly(in_.settings.retry_delay, shared_, false, 0);
    VD_TRY_ASSIGN(wall, now());
    const std::uint64_t gap_end = std::max(end_unix, wall);
    if (gap_end > written_end) {
      VD_TRY(gap(written_end, gap_end, permission ? RecordingGapReason::SourceUnavailable : RecordingGapReason::Error,
                 t));
    }
    return {};
  }


  ports::Recorder& recorder_;
  const SourceWorkerInputs& in_;
  RecorderSharedState shared_;
  diagnostics::LineLogger logger_;
  const WorkerClock& clock_;
  SqliteRecordingStore store_;
  FileRecordingChunkWriter writer_;
  // The end of the last chunk or gap of this source: the coverage mark the worker was handed,
  // then what it stored itself; nothing when it was handed none and stored nothing yet.
  std::optional<std::uint64_t> covered_until_{};
  // The last reason a session could not start, as logged.
  std::string last_start_failure_{};
  // What is not stored yet, oldest first; why the last attempt failed; when it was made.
  std::deque<HeldItem> held_{};
  std::string write_failure_{};
  Clock::time_point last_write_attempt_{};
  // The rows of the session being recorded, for an index opened anew while it runs; the index
  // this worker's connection is open on.
  std::optional<HeldItem> open_session_{};
  std::uint64_t epoch_ = 0;
  // Set while the worker hands on what it holds, which flushes once more.
  bool giving_up_ = false;
};

}  // namespace

namespace {

Result<void, ContinuousRecorderError> run_worker(ports::Recorder& recorder, SourceWorkerInputs inputs,
                                                 RecorderSharedState shared, diagnostics::LineLogger logger,
                                                 const WorkerClock& clock) {
  // The service checked the index's structure at its start.
  auto store = SqliteRecordingStore::open(inputs.recording_root, SqliteRecordingStore::Check::None);
  if (!store) return fail(worker_error(inputs.source, store.error()));
  SourceWorker worker(recorder, inputs, std::move(shared), std::move(logger), clock, std::move(*store));
  return worker.run();
}

}  // namespace

Result<void, ContinuousRecorderError> run_source_worker(ports::Recorder& recorder, const RecordingSource& source,
                                                        std::string display_name, fs::path recording_root,
                                                        std::uint64_t retention_ms, std::uint64_t max_bytes,
                                                        WorkerSettings settings, RecorderSharedState shared,
                                                        diagnostics::LineLogger logger, const WorkerClock& clock) {
  SourceWorkerInputs inputs{source, std::move(display_name), std::move(recording_root), retention_ms, max_bytes,
                            settings, {}};
  return run_worker(recorder, std::move(inputs), std::move(shared), std::move(logger), clock);
}

Result<void, ContinuousRecorderError> run_application_source_worker(
    ports::Recorder& recorder, const RecordingSource& source, std::string display_name, fs::path recording_root,
    std::uint64_t retention_ms, std::uint64_t max_bytes, WorkerSettings settings, RecorderSharedState shared,
    diagnostics::LineLogger logger, std::function<bool()> application_running, const WorkerClock& clock) {
  SourceWorkerInputs inputs{source,   std::move(display_name), std::move(recording_root),      retention_ms,
                            max_bytes, settings,               std::move(application_running)};
  return run_worker(recorder, std::move(inputs), std::move(shared), std::move(logger), clock);
}

}  // namespace vd::adapters
