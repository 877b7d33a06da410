#include "application/usecase/capture.hpp"

#include <atomic>
#include <condition_variable>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "application/ports/performance.hpp"
#include "application/usecase/capture_result.hpp"
#include "application/usecase/channel.hpp"

namespace vd::usecase {

namespace {

using domain::ExactDuration;
using ports::CaptureBoundaryKind;
using ports::TranscriberError;
using performance::Outcome;
using performance::Span;
using performance::Stage;
using TranscriptionOutcome = Result<domain::DiarizedTranscript, TranscriberError>;

// Bounds how many capture windows a run holds at once: a slot is taken before a window's audio
// is read and given back when its worker is done with it, so a long range is read a window
// ahead of the workers instead of all at once.
class WindowSlots {
 public:
  explicit WindowSlots(std::size_t slots) : free_(slots) {}

  // Waits for a free slot; false once no worker is left to give one back.
  bool take() {
    std::unique_lock lock(mutex_);
    available_.wait(lock, [&] { return free_ > 0 || closed_; });
    if (free_ == 0) return false;
    --free_;
    return true;
  }
  void give() {
    {
      std::lock_guard lock(mutex_);
      ++free_;
    }
    available_.notify_all();
  }
  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    available_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable available_;
  std::size_t free_;
  bool closed_ = false;
};

// One taken window slot; given back when dropped.
class WindowSlot {
 public:
  WindowSlot() = default;
  explicit WindowSlot(WindowSlots* slots) : slots_(slots) {}
  WindowSlot(WindowSlot&& o) noexcept : slots_(std::exchange(o.slots_, nullptr)) {}
  WindowSlot& operator=(WindowSlot&& o) noexcept {
    if (this != &o) {
      release();
      slots_ = std::exchange(o.slots_, nullptr);
    }
    return *this;
  }
  ~WindowSlot() { release(); }

 private:
  void release() {
    if (slots_ != nullptr) std::exchange(slots_, nullptr)->give();
  }
  WindowSlots* slots_ = nullptr;
};

// One queued capture; its spans stay open until the worker knows the result. Members go in
// reverse order: declared first, the slot is given back only after the audio is gone.
struct TranscriptionJob {
  WindowSlot slot;
  domain::CaptureRange range;
  ports::RecordedAudio audio;
  std::optional<std::filesystem::path> state_directory;
  std::unique_ptr<Span> capture_span;
  std::unique_ptr<Span> wait_span;  // the queue wait; null once ended
};

// A window read from the session, on its way to the store and the job queue.
struct ReadWindow {
  WindowSlot slot;
  domain::CaptureRange range;
  ports::RecordedAudio audio;
};

struct TranscriptionResult {
  domain::CaptureRange range;
  uint64_t capture_span_id = 0;
  TranscriptionOutcome outcome;
};

struct PreparedJob {
  TranscriptionJob job;
  ports::PreparationResult preparation;
};

using JobReceiver = std::shared_ptr<channel::Receiver<TranscriptionJob>>;
using ResultSender = channel::Sender<TranscriptionResult>;

// The last access failure seen by any worker of the run.
class AccessFailureState {
 public:
  std::optional<TranscriberError> get() const {
    switch (value_.load()) {
      case 1: return TranscriberError::of(TranscriberError::Kind::LoginRequired);
      case 2: return TranscriberError::of(TranscriberError::Kind::AccessDenied);
      case 3: return TranscriberError::of(TranscriberError::Kind::CredentialAccessFailed);
      default: return std::nullopt;
    }
  }
  void note(const TranscriberError& e) {
    if (e.kind == TranscriberError::Kind::LoginRequired) value_.store(1);
    if (e.kind == TranscriberError::Kind::AccessDenied) value_.store(2);
    if (e.kind == TranscriberError::Kind::CredentialAccessFailed) value_.store(3);
  }

 private:
  std::atomic<uint8_t> value_{0};
};

struct RunShared {
  const CaptureRunInputs& in;
  std::mutex store_mutex;
  AccessFailureState access;
  std::size_t limit = 1;
};

std::string closed_channel_text() { return std::string(channel::kClosedText); }

ports::CaptureTranscriptionRequest make_request(const CaptureRunInputs& in, const TranscriptionJob& job) {
  return ports::CaptureTranscriptionRequest{job.audio,
                                            in.known_speakers,
                                            in.config.model,
                                            in.config.keywords,
                                            in.progress,
                                            in.config.language.code,
                                            job.state_directory,
                                            in.config.plain_json_response};
}

// Ends the job's queue wait the first time it is called.
void end_queue_wait(TranscriptionJob& job, std::size_t limit) {
  if (!job.wait_span) return;
  performance::Fields fields;
  fields.parallelism = limit;
  job.wait_span->metadata(std::move(fields));
  std::move(*job.wait_span).finish(Outcome::succeeded);
  job.wait_span.reset();
}

Result<void, CaptureError> send_result(ResultSender& tx, TranscriptionJob& job, TranscriptionOutcome outcome) {
  const uint64_t span_id = job.capture_span->id();
  std::move(*job.capture_span).finish(outcome.ok() ? Outcome::succeeded : Outcome::failed);
  job.capture_span.reset();
  if (tx.send(TranscriptionResult{job.range, span_id, std::move(outcome)})) {
    return fail(CaptureError::transcription(TranscriberError::send_request(
        "transcription coordinator stopped before accepting capture result: " + closed_channel_text())));
  }
  return {};
}

Result<void, CaptureError> plain_worker(RunShared& sh, JobReceiver jobs, ResultSender results) {
  while (std::optional<TranscriptionJob> job = jobs->receive()) {
    TranscriptionOutcome outcome = job->capture_span->context().enter([&]() -> TranscriptionOutcome {
      TranscriptionPermit permit = sh.in.concurrency.acquire();
      end_queue_wait(*job, sh.limit);
      if (auto failure = sh.access.get()) return fail(*failure);
      TranscriptionOutcome r = sh.in.transcriber.transcribe(make_request(sh.in, *job));
      if (!r.ok()) sh.access.note(r.error());
      return r;
    });
    VD_TRY(send_result(results, *job, std::move(outcome)));
  }
  return {};
}

// A strictly serial source: one preparation thread prepares the next capture (in a slot of
// the outer pool) while this thread finishes the previous one.
Result<void, CaptureError> preparation_worker(RunShared& sh, JobReceiver jobs, ResultSender results) {
  auto prepared_channel = channel::make<PreparedJob>(/*rendezvous=*/true);
  std::shared_ptr<channel::Receiver<PreparedJob>> prepared = std::move(prepared_channel.second);
  std::atomic<bool> preparation_panicked{false};

  std::jthread preparation([&sh, &preparation_panicked, jobs, tx = std::move(prepared_channel.first)]() mutable {
    try {
      while (std::optional<TranscriptionJob> job = jobs->receive()) {
        ports::PreparationResult prep = job->capture_span->context().enter([&]() -> ports::PreparationResult {
          std::optional<TranscriptionPermit> permit = sh.in.concurrency.acquire_preparation();
          end_queue_wait(*job, sh.limit);
          if (auto failure = sh.access.get()) return fail(*failure);
          ports::PreparationResult r = sh.in.transcriber.prepare_capture(make_request(sh.in, *job));
          if (!r.ok()) sh.access.note(r.error());
          return r;
        });
        if (tx.send(PreparedJob{std::move(*job), std::move(prep)})) break;  // the worker stopped taking
      }
    } catch (...) {
      preparation_panicked = true;
    }
  });

  auto run = [&]() -> Result<void, CaptureError> {
    while (std::optional<PreparedJob> item = prepared->receive()) {
      TranscriptionJob& job = item->job;
      TranscriptionOutcome outcome = job.capture_span->context().enter([&]() -> TranscriptionOutcome {
        TranscriptionPermit permit = sh.in.concurrency.acquire();
        end_queue_wait(job, sh.limit);
        TranscriptionOutcome r = [&]() -> TranscriptionOutcome {
          if (auto failure = sh.access.get()) return fail(*failure);
          if (!item->preparation.ok()) return fail(item->preparation.error());
          const ports::CaptureTranscriptionRequest request = make_request(sh.in, job);
          if (std::unique_ptr<ports::PreparedTranscription> p = std::move(item->preparation.value())) {
            return p->finish(request);
          }
          return sh.in.transcriber.transcribe(request);
        }();
        if (!r.ok()) sh.access.note(r.error());
        return r;
      });
      VD_TRY(send_result(results, job, std::move(outcome)));
    }
    return {};
  };
  Result<void, CaptureError> outcome = run();
  prepared.reset();  // a preparation thread blocked on a hand-over sees the worker gone
  preparation.join();
  if (outcome.ok() && preparation_panicked) {
    return fail(CaptureError::transcription(TranscriberError::send_request("transcription worker thread panicked")));
  }
  return outcome;
}

struct CoordinatorOutput {
  std::vector<domain::DiarizedTranscript> transcripts;
  std::vector<domain::MergedTranscriptSegment> segments;
  std::vector<CaptureTranscriptionFailure> failures;
};

Result<CoordinatorOutput, CaptureError> coordinate(RunShared& sh, channel::Receiver<TranscriptionResult>& results) {
  const CaptureRunInputs& in = sh.in;
  CaptureProcessingState state(in.config.merge_policy);
  uint64_t next = 1;
  std::map<uint64_t, TranscriptionResult> pending;
  std::optional<CaptureError> error;

  while (std::optional<TranscriptionResult> received = results.receive()) {
    const uint64_t index = received->range.index;
    Result<void, std::error_code> reported =
        received->outcome.ok() ? in.progress.capture_succeeded() : in.progress.capture_failed();
    if (reported.ok() && received->outcome.ok()) {
      reported = in.logger.info("transcription response received for capture " + std::to_string(index));
    }
    if (!reported.ok() && !error) error = CaptureError::logger_write(reported.error());
    pending.erase(index);
    pending.emplace(index, std::move(*received));

    while (!error) {
      auto it = pending.find(next);
      if (it == pending.end()) break;
      TranscriptionResult result = std::move(it->second);
      pending.erase(it);
      performance::joined(result.capture_span_id);
      std::lock_guard lock(sh.store_mutex);
      auto processed = process_transcription_result(result.range, std::move(result.outcome), in.fixed_speaker_name,
                                                    in.logger, in.store, state);
      if (!processed.ok()) {
        error = processed.error();
      } else {
        ++next;
      }
    }
  }
  if (error) return fail(std::move(*error));

  {
    std::lock_guard lock(sh.store_mutex);
    std::vector<domain::MergedTranscriptSegment> tail = std::exchange(state.merger.segments, {});
    auto persisted = in.store.persist_merged_segments(tail);
    if (!persisted.ok()) return fail(CaptureError::persistence(persisted.error()));
    state.segments.insert(state.segments.end(), std::make_move_iterator(tail.begin()),
                          std::make_move_iterator(tail.end()));
  }
  if (!state.failures.empty()) {
    const auto succeeded = state.transcripts.size();
    const auto failed = state.failures.size();
    VD_TRY(logged(in.logger.info("capture run completed with partial transcription failures: succeeded=" +
                                 std::to_string(succeeded) + " failed=" + std::to_string(failed) +
                                 " total=" + std::to_string(succeeded + failed))));
  }
  return CoordinatorOutput{std::move(state.transcripts), std::move(state.segments), std::move(state.failures)};
}

// What a thread handed back; empty when it ended by an exception.
template <class T>
struct ThreadOutcome {
  std::optional<Result<T, CaptureError>> value;
};

CaptureError worker_gone_error(const domain::CaptureRange& range) {
  return CaptureError::transcription(TranscriberError::send_request(
      "transcription worker stopped before accepting capture " + std::to_string(range.index) + ": " +
      closed_channel_text()));
}

// Whether the window just handed over, from `cursor` to `end`, is the source's last; `next` is
// where an overlapping window after it would start.
bool window_ends_source(const domain::CapturePolicy& policy, const ports::CaptureBoundary& boundary,
                        ExactDuration cursor, ExactDuration end, ExactDuration next) {
  const bool reached = end >= policy.recording_duration;
  if (boundary.kind == CaptureBoundaryKind::Reached && reached && boundary.duration == policy.capture_duration &&
      policy.capture_overlap != ExactDuration{}) {
    // Final-window rule: a full window that ends at the end is followed by one more that
    // covers the recording's last overlap.
    return next <= cursor || next >= policy.recording_duration;
  }
  if (boundary.kind == CaptureBoundaryKind::Interrupted || reached) return true;
  // A window cut short by the end of the available audio is the source's last: the
  // audio may be shorter than the configured recording duration.
  if (boundary.kind == CaptureBoundaryKind::Reached && boundary.duration < policy.capture_duration) return true;
  // A window that would not move the cursor forward (overlap not below the window) ends it too.
  return boundary.kind != CaptureBoundaryKind::Seam && next <= cursor;
}

// One source's run once its recording has started: the capture loop cuts windows and reads
// them, a writer thread stores and queues each one, workers transcribe them and a coordinator
// stores and merges the results in capture order.
//
// Members are declared in the order they must outlive each other: however the run is left, the
// window sender and then the job sender close before the writer, the workers and the
// coordinator are joined, and the window slots outlive every thread that gives one back.
class CaptureRunner {
 public:
  CaptureRunner(const CaptureRunInputs& in, std::unique_ptr<ports::RecordingSession> session)
      : in_(in),
        session_(std::move(session)),
        sh_{in, {}, {}, in.concurrency.limit()},
        preparation_mode_(sh_.limit == 1 && in.transcriber.supports_capture_preparation()),
        worker_outcomes_(sh_.limit),
        window_slots_(window_budget()),
        running_workers_(sh_.limit) {}

  Result<CaptureRunResult, CaptureError> run(uint64_t started_at) {
    start_transcription_threads();
    start_writer();
    Result<void, CaptureError> loop = capture_loop();
    // A fault of the writer came first: it stores windows the loop read before its own fault.
    if (std::optional<CaptureError> stored = finish_writer()) loop = fail(std::move(*stored));
    job_tx_.close();
    std::optional<CaptureError> closing_error;
    if (loop.ok()) {
      auto closing = report_queue_closed();
      if (!closing.ok()) closing_error = closing.error();
    }
    for (auto& worker : workers_) worker.join();
    coordinator_.join();
    if (!loop.ok()) return fail(std::move(loop).error());
    if (closing_error) return fail(std::move(*closing_error));

    auto output = transcription_output();
    if (!output.ok()) return fail(std::move(output).error());
    return CaptureRunResult{std::move(output->transcripts), std::move(output->segments),
                            std::move(output->failures), started_at, interrupted_};
  }

 private:
  // One window per worker and one more read, stored and queued ahead, so that a worker that
  // frees up finds its next capture ready; a serial source with preparation holds two (one
  // being prepared while the previous one is finished).
  std::size_t window_budget() const {
    if (in_.config.store_windows_ahead) return std::numeric_limits<std::size_t>::max();
    return preparation_mode_ ? 2 : sh_.limit + 1;
  }

  void start_transcription_threads() {
    auto job_channel = channel::make<TranscriptionJob>();
    job_tx_ = std::move(job_channel.first);
    const JobReceiver job_rx = std::move(job_channel.second);
    auto result_channel = channel::make<TranscriptionResult>();
    const ResultSender result_tx = std::move(result_channel.first);

    coordinator_ = std::jthread(
        [this, context = performance::Context::current(), rx = std::move(result_channel.second)]() mutable {
          try {
            context.enter([&] { coordinator_outcome_.value = coordinate(sh_, *rx); });
          } catch (...) {
          }
          rx.reset();
        });
    workers_.reserve(sh_.limit);
    for (std::size_t i = 0; i < sh_.limit; ++i) {
      workers_.emplace_back([this, i, rx = job_rx, tx = result_tx]() mutable {
        try {
          worker_outcomes_[i].value = preparation_mode_ ? preparation_worker(sh_, std::move(rx), std::move(tx))
                                                        : plain_worker(sh_, std::move(rx), std::move(tx));
        } catch (...) {
        }
        // The last worker gone: a capture loop waiting for a window slot must not wait forever.
        if (--running_workers_ == 0) window_slots_.close();
      });
    }
    // Leaving drops this thread's job receiver and result sender: the workers hold the rest.
  }

  // The writer stores and queues each window while the loop reads the next one, so reading a
  // window (a copy of its samples) and storing it (a file write) overlap. Windows reach it one
  // at a time, in capture order; after its first fault it takes no more.
  void start_writer() {
    auto window_channel = channel::make<ReadWindow>(/*rendezvous=*/true);
    window_tx_ = std::move(window_channel.first);
    writer_ = std::jthread(
        [this, context = performance::Context::current(), rx = std::move(window_channel.second)]() mutable {
          try {
            context.enter([&] {
              while (std::optional<ReadWindow> window = rx->receive()) {
                auto stored = store_window(std::move(*window));
                if (!stored.ok()) {
                  writer_error_ = std::move(stored).error();
                  break;
                }
              }
            });
          } catch (...) {
            writer_error_ =
                CaptureError::transcription(TranscriberError::send_request("capture writer thread panicked"));
          }
          rx.reset();  // a loop waiting to hand over a window sees the writer gone
        });
  }

  // Waits until every window handed over is stored and queued; the writer's fault, if any.
  std::optional<CaptureError> finish_writer() {
    window_tx_.close();
    if (writer_.joinable()) writer_.join();
    return writer_error_;
  }

  Result<void, CaptureError> capture_loop() {
    const domain::CapturePolicy& policy = in_.config.policy;
    const ports::SilenceSettings silence{in_.config.silence_threshold_dbfs, in_.config.silence_min_duration,
                                         in_.config.tail_silence_min_duration};
    while (cursor_ < policy.recording_duration) {
      auto waited = session_->wait_for_capture_boundary(cursor_, policy, silence, in_.interrupt);
      if (!waited.ok()) return fail(CaptureError::recording(waited.error()));
      const ports::CaptureBoundary boundary = waited.value();
      if (boundary.kind == CaptureBoundaryKind::Interrupted) {
        interrupted_ = true;
        VD_TRY(logged(in_.logger.info("interrupt received, finalizing recorded audio")));
      }
      if (boundary.duration == ExactDuration{}) return finish_recording();

      VD_TRY(capture_window(domain::CaptureRange{counter_, cursor_, boundary.duration}));

      const ExactDuration end = cursor_.checked_add(boundary.duration).value_or(policy.recording_duration);
      const ExactDuration next = end.checked_sub(policy.capture_overlap).value_or(ExactDuration{});
      if (window_ends_source(policy, boundary, cursor_, end, next)) return finish_recording();
      const ExactDuration resume = boundary.kind == CaptureBoundaryKind::Seam ? end : next;
      if (in_.interrupt.is_interrupt_requested()) return finish_after_interrupt(end, resume);
      cursor_ = resume;
      ++counter_;
    }
    return {};
  }

  // An interrupt between windows: the audio recorded after the last window, if any, becomes
  // one more window before the recording ends.
  Result<void, CaptureError> finish_after_interrupt(ExactDuration end, ExactDuration resume) {
    interrupted_ = true;
    VD_TRY(logged(in_.logger.info("interrupt received, finalizing recorded audio")));
    auto recorded = session_->recorded_duration();
    if (!recorded.ok()) return fail(CaptureError::recording(recorded.error()));
    const ExactDuration tail = recorded.value().checked_sub(resume).value_or(ExactDuration{});
    if (end < recorded.value() && tail != ExactDuration{}) {
      ++counter_;
      auto last_window = read_window(domain::CaptureRange{counter_, resume, tail});
      if (!last_window.ok()) return fail(last_window.error());
      VD_TRY(finish_recording());
      return hand_over(std::move(last_window).value());
    }
    return finish_recording();
  }

  Result<void, CaptureError> finish_recording() {
    session_.reset();
    return logged(in_.logger.info("recording finished"));
  }

  Result<void, CaptureError> capture_window(const domain::CaptureRange& range) {
    auto window = read_window(range);
    if (!window.ok()) return fail(window.error());
    return hand_over(std::move(window).value());
  }

  // A window's audio is read only once a worker can take it.
  Result<ReadWindow, CaptureError> read_window(const domain::CaptureRange& range) {
    if (!window_slots_.take()) return fail(worker_gone_error(range));
    WindowSlot slot(&window_slots_);
    auto audio = performance::measure(Stage::audio_read,
                                      [&] { return session_->capture_wav(range.start_offset, range.duration); });
    if (!audio.ok()) return fail(CaptureError::recording(audio.error()));
    return ReadWindow{std::move(slot), range, std::move(audio).value()};
  }

  Result<void, CaptureError> hand_over(ReadWindow window) {
    const uint64_t index = window.range.index;
    if (window_tx_.send(std::move(window))) {
      if (auto error = finish_writer()) return fail(std::move(*error));
      return fail(CaptureError::transcription(TranscriberError::send_request(
          "capture writer stopped before accepting capture " + std::to_string(index) + ": " + closed_channel_text())));
    }
    return {};
  }

  // On the writer thread: stores a window's audio and timing, then queues it for a worker.
  Result<void, CaptureError> store_window(ReadWindow window) {
    const domain::CaptureRange& range = window.range;
    std::lock_guard lock(sh_.store_mutex);
    auto processing = in_.store.persist_processing_audio(range.index, std::move(window.audio));
    if (!processing.ok()) return fail(CaptureError::persistence(processing.error()));
    auto timing = in_.store.persist_capture_timing(range.index, duration_to_millis(range.start_offset),
                                                   duration_to_millis(range.duration));
    if (!timing.ok()) return fail(CaptureError::persistence(timing.error()));
    auto directory = in_.store.request_state_directory(range.index);
    if (!directory.ok()) return fail(CaptureError::persistence(directory.error()));
    VD_TRY(logged(in_.progress.capture_queued()));
    performance::Fields fields;
    fields.capture_index = range.index;
    auto capture_span = std::make_unique<Span>(Span::begin(Stage::capture, std::move(fields)));
    auto wait_span =
        std::make_unique<Span>(capture_span->context().enter([] { return Span::begin(Stage::local_slot_wait); }));
    TranscriptionJob job{std::move(window.slot), range, std::move(processing).value(), std::move(directory).value(),
                         std::move(capture_span), std::move(wait_span)};
    if (job_tx_.send(std::move(job))) return fail(worker_gone_error(range));
    ++queued_;
    VD_TRY(logged(in_.logger.info("transcription queued for capture " + std::to_string(range.index))));
    return {};
  }

  Result<void, CaptureError> report_queue_closed() {
    VD_TRY(logged(in_.progress.source_queue_closed()));
    if (queued_ > 0) {
      VD_TRY(logged(in_.logger.info("all transcription queued: total=" + std::to_string(queued_))));
      VD_TRY(logged(in_.logger.info("recording closed; waiting for transcription requests to finish")));
    }
    return {};
  }

  // What the joined workers and coordinator handed back.
  Result<CoordinatorOutput, CaptureError> transcription_output() {
    for (auto& outcome : worker_outcomes_) {
      if (!outcome.value) {
        return fail(
            CaptureError::transcription(TranscriberError::send_request("transcription worker thread panicked")));
      }
      if (!outcome.value->ok()) return fail(outcome.value->error());
    }
    if (!coordinator_outcome_.value) {
      return fail(
          CaptureError::transcription(TranscriberError::send_request("transcription coordinator thread panicked")));
    }
    if (!coordinator_outcome_.value->ok()) return fail(coordinator_outcome_.value->error());
    return std::move(*coordinator_outcome_.value).value();
  }

  const CaptureRunInputs& in_;
  std::unique_ptr<ports::RecordingSession> session_;
  RunShared sh_;
  const bool preparation_mode_;
  ThreadOutcome<CoordinatorOutput> coordinator_outcome_;
  std::vector<ThreadOutcome<void>> worker_outcomes_;
  WindowSlots window_slots_;
  std::atomic<std::size_t> running_workers_;
  std::jthread coordinator_;
  std::vector<std::jthread> workers_;
  channel::Sender<TranscriptionJob> job_tx_;
  uint64_t counter_ = 1;
  uint64_t queued_ = 0;  // written by the writer thread, read once it is joined
  ExactDuration cursor_{};
  bool interrupted_ = false;
  std::optional<CaptureError> writer_error_;
  std::jthread writer_;
  channel::Sender<ReadWindow> window_tx_;
};

}  // namespace

std::string CaptureError::text() const {
  struct Visitor {
    std::string operator()(const ports::RecorderError& e) const { return "recording failed: " + e.text(); }
    std::string operator()(const ports::TranscriberError& e) const { return "transcription failed: " + e.text(); }
    std::string operator()(const ports::CaptureStoreError& e) const {
      return "capture persistence failed: " + e.text();
    }
    std::string operator()(const std::error_code& e) const { return "logger write failed: " + e.message(); }
  };
  return std::visit(Visitor{}, value);
}

ports::CaptureSessionMetadata capture_session_metadata(const CaptureConfig& config,
                                                       const std::vector<ports::KnownSpeakerSample>& known_speakers,
                                                       const std::optional<std::string>& fixed_speaker_name,
                                                       uint64_t started_at_unix_ms) {
  ports::CaptureSessionMetadata m;
  m.started_at_unix_ms = started_at_unix_ms;
  m.recording_duration_ms = duration_to_millis(config.policy.recording_duration);
  m.capture_duration_ms = duration_to_millis(config.policy.capture_duration);
  m.capture_overlap_ms = duration_to_millis(config.policy.capture_overlap);
  m.capture_silence_threshold_dbfs = config.silence_threshold_dbfs;
  m.capture_silence_min_duration_ms = duration_to_millis(config.silence_min_duration);
  m.capture_tail_silence_min_duration_ms = duration_to_millis(config.tail_silence_min_duration);
  m.transcription_model = config.model;
  m.transcription_language = config.language.text();
  m.transcription_keywords = config.keywords;
  m.response_format = config.plain_json_response ? "json" : "diarized_json";
  m.chunking_strategy = "auto";
  m.merge_policy = config.merge_policy;
  m.fixed_speaker = fixed_speaker_name;
  for (const auto& sample : known_speakers) m.known_speakers.push_back(sample.speaker_id);
  m.speaker_output_filter = config.speaker_output_filter;
  m.initial_speaker_output_filter = config.speaker_output_filter;
  return m;
}

Result<CaptureRunResult, CaptureError> run_capture_with_started_at_concurrency_and_progress(
    const CaptureRunInputs& inputs, uint64_t started_at_unix_ms) {
  return run_capture_with_clock_and_progress(inputs, [started_at_unix_ms] { return started_at_unix_ms; });
}

Result<CaptureRunResult, CaptureError> run_capture_with_clock_and_progress(const CaptureRunInputs& in,
                                                                         const std::function<uint64_t()>& clock) {
  const uint64_t started_at = clock();
  {
    auto r = in.store.persist_session_metadata(
        capture_session_metadata(in.config, in.known_speakers, in.fixed_speaker_name, started_at));
    if (!r.ok()) return fail(CaptureError::persistence(r.error()));
  }
  VD_TRY(logged(in.logger.info("recording started")));
  auto started = in.recorder.start_recording();
  if (!started.ok()) return fail(CaptureError::recording(started.error()));
  CaptureRunner runner(in, std::move(started).value());
  return runner.run(started_at);
}

}  // namespace vd::usecase
