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
  std::unique_ptr<ports::RecordingSession> session = std::move(started).value();

  RunShared sh{in, {}, {}, in.concurrency.limit()};
  const bool preparation_mode = sh.limit == 1 && in.transcriber.supports_capture_preparation();
  ThreadOutcome<CoordinatorOutput> coordinator_outcome;
  std::vector<ThreadOutcome<void>> worker_outcomes(sh.limit);
  // One window per worker and one more read, stored and queued ahead, so that a worker that
  // frees up finds its next capture ready; a serial source with preparation holds two (one
  // being prepared while the previous one is finished).
  WindowSlots window_slots(in.config.store_windows_ahead ? std::numeric_limits<std::size_t>::max()
                           : preparation_mode                ? 2
                                                             : sh.limit + 1);
  std::atomic<std::size_t> running_workers{sh.limit};
  // Declared before the job sender so that, however this function is left, the job queue is
  // closed before the threads are joined.
  std::jthread coordinator;
  std::vector<std::jthread> workers;

  auto job_channel = channel::make<TranscriptionJob>();
  channel::Sender<TranscriptionJob> job_tx = std::move(job_channel.first);
  JobReceiver job_rx = std::move(job_channel.second);
  auto result_channel = channel::make<TranscriptionResult>();
  ResultSender result_tx = std::move(result_channel.first);

  coordinator = std::jthread([&sh, &coordinator_outcome, context = performance::Context::current(),
                              rx = std::move(result_channel.second)]() mutable {
    try {
      context.enter([&] { coordinator_outcome.value = coordinate(sh, *rx); });
    } catch (...) {
    }
    rx.reset();
  });
  for (std::size_t i = 0; i < sh.limit; ++i) {
    workers.emplace_back([&sh, &worker_outcomes, &window_slots, &running_workers, i, preparation_mode, rx = job_rx,
                          tx = result_tx]() mutable {
      try {
        worker_outcomes[i].value = preparation_mode ? preparation_worker(sh, std::move(rx), std::move(tx))
                                                    : plain_worker(sh, std::move(rx), std::move(tx));
      } catch (...) {
      }
      // The last worker gone: a capture loop waiting for a window slot must not wait forever.
      if (--running_workers == 0) window_slots.close();
    });
  }
  job_rx.reset();
  result_tx.close();

  const domain::CapturePolicy& policy = in.config.policy;
  const ports::SilenceSettings silence{in.config.silence_threshold_dbfs, in.config.silence_min_duration,
                                       in.config.tail_silence_min_duration};
  uint64_t counter = 1;
  uint64_t queued = 0;
  ExactDuration cursor{};
  bool interrupted = false;

  auto stopped_worker = [&](const domain::CaptureRange& range) {
    return CaptureError::transcription(TranscriberError::send_request(
        "transcription worker stopped before accepting capture " + std::to_string(range.index) + ": " +
        closed_channel_text()));
  };

  // A window's audio is read only once a worker can take it.
  auto read_window = [&](const domain::CaptureRange& range) -> Result<ReadWindow, CaptureError> {
    if (!window_slots.take()) return fail(stopped_worker(range));
    WindowSlot slot(&window_slots);
    auto audio = performance::measure(Stage::audio_read,
                                      [&] { return session->capture_wav(range.start_offset, range.duration); });
    if (!audio.ok()) return fail(CaptureError::recording(audio.error()));
    return ReadWindow{std::move(slot), range, std::move(audio).value()};
  };

  // Stores a window's audio and timing, then queues it for a worker.
  auto store_window = [&](ReadWindow window) -> Result<void, CaptureError> {
    const domain::CaptureRange& range = window.range;
    std::lock_guard lock(sh.store_mutex);
    auto processing = in.store.persist_processing_audio(range.index, std::move(window.audio));
    if (!processing.ok()) return fail(CaptureError::persistence(processing.error()));
    auto timing = in.store.persist_capture_timing(range.index, duration_to_millis(range.start_offset),
                                                  duration_to_millis(range.duration));
    if (!timing.ok()) return fail(CaptureError::persistence(timing.error()));
    auto directory = in.store.request_state_directory(range.index);
    if (!directory.ok()) return fail(CaptureError::persistence(directory.error()));
    VD_TRY(logged(in.progress.capture_queued()));
    performance::Fields fields;
    fields.capture_index = range.index;
    auto capture_span = std::make_unique<Span>(Span::begin(Stage::capture, std::move(fields)));
    auto wait_span =
        std::make_unique<Span>(capture_span->context().enter([] { return Span::begin(Stage::local_slot_wait); }));
    TranscriptionJob job{std::move(window.slot), range, std::move(processing).value(), std::move(directory).value(),
                         std::move(capture_span), std::move(wait_span)};
    if (job_tx.send(std::move(job))) return fail(stopped_worker(range));
    ++queued;
    VD_TRY(logged(in.logger.info("transcription queued for capture " + std::to_string(range.index))));
    return {};
  };

  // The writer stores and queues each window while the loop reads the next one, so reading a
  // window (a copy of its samples) and storing it (a file write) overlap. Windows reach it one
  // at a time, in capture order; after its first fault it takes no more.
  std::optional<CaptureError> writer_error;
  std::jthread writer;
  auto window_channel = channel::make<ReadWindow>(/*rendezvous=*/true);
  channel::Sender<ReadWindow> window_tx = std::move(window_channel.first);
  writer = std::jthread([&store_window, &writer_error, context = performance::Context::current(),
                         rx = std::move(window_channel.second)]() mutable {
    try {
      context.enter([&] {
        while (std::optional<ReadWindow> window = rx->receive()) {
          auto stored = store_window(std::move(*window));
          if (!stored.ok()) {
            writer_error = std::move(stored).error();
            break;
          }
        }
      });
    } catch (...) {
      writer_error = CaptureError::transcription(TranscriberError::send_request("capture writer thread panicked"));
    }
    rx.reset();  // a loop waiting to hand over a window sees the writer gone
  });
  // Waits until every window handed over is stored and queued; the writer's fault, if any.
  auto finish_writer = [&]() -> std::optional<CaptureError> {
    window_tx.close();
    if (writer.joinable()) writer.join();
    return writer_error;
  };
  auto hand_over = [&](ReadWindow window) -> Result<void, CaptureError> {
    const uint64_t index = window.range.index;
    if (window_tx.send(std::move(window))) {
      if (auto error = finish_writer()) return fail(std::move(*error));
      return fail(CaptureError::transcription(TranscriberError::send_request(
          "capture writer stopped before accepting capture " + std::to_string(index) + ": " + closed_channel_text())));
    }
    return {};
  };

  auto finish_recording = [&]() -> Result<void, CaptureError> {
    session.reset();
    return logged(in.logger.info("recording finished"));
  };

  auto capture_loop = [&]() -> Result<void, CaptureError> {
    while (cursor < policy.recording_duration) {
      auto waited = session->wait_for_capture_boundary(cursor, policy, silence, in.interrupt);
      if (!waited.ok()) return fail(CaptureError::recording(waited.error()));
      const ports::CaptureBoundary boundary = waited.value();
      if (boundary.kind == CaptureBoundaryKind::Interrupted) {
        interrupted = true;
        VD_TRY(logged(in.logger.info("interrupt received, finalizing recorded audio")));
      }
      if (boundary.duration == ExactDuration{}) return finish_recording();

      const domain::CaptureRange range{counter, cursor, boundary.duration};
      auto window = read_window(range);
      if (!window.ok()) return fail(window.error());
      VD_TRY(hand_over(std::move(window).value()));

      const ExactDuration end = cursor.checked_add(boundary.duration).value_or(policy.recording_duration);
      const bool reached = end >= policy.recording_duration;
      const ExactDuration next = end.checked_sub(policy.capture_overlap).value_or(ExactDuration{});

      bool finish = false;
      bool continues = false;
      if (boundary.kind == CaptureBoundaryKind::Reached && reached &&
          boundary.duration == policy.capture_duration && policy.capture_overlap != ExactDuration{}) {
        // Final-window rule: a full window that ends at the end is followed by one more that
        // covers the recording's last overlap.
        if (next <= cursor) {
          finish = true;
        } else if (next >= policy.recording_duration) {
          finish = true;
        } else {
          continues = true;
        }
      }
      if (!continues) {
        if (boundary.kind == CaptureBoundaryKind::Interrupted || reached) finish = true;
        // A window cut short by the end of the available audio is the source's last: the
        // audio may be shorter than the configured recording duration.
        if (boundary.kind == CaptureBoundaryKind::Reached && boundary.duration < policy.capture_duration) {
          finish = true;
        }
        // A window that would not move the cursor forward (overlap not below the window) ends it too.
        if (boundary.kind != CaptureBoundaryKind::Seam && next <= cursor) finish = true;
      }
      if (finish) return finish_recording();

      if (in.interrupt.is_interrupt_requested()) {
        interrupted = true;
        VD_TRY(logged(in.logger.info("interrupt received, finalizing recorded audio")));
        auto recorded = session->recorded_duration();
        if (!recorded.ok()) return fail(CaptureError::recording(recorded.error()));
        const ExactDuration resume = boundary.kind == CaptureBoundaryKind::Seam ? end : next;
        const ExactDuration tail = recorded.value().checked_sub(resume).value_or(ExactDuration{});
        if (end < recorded.value() && tail != ExactDuration{}) {
          ++counter;
          const domain::CaptureRange last{counter, resume, tail};
          auto last_window = read_window(last);
          if (!last_window.ok()) return fail(last_window.error());
          VD_TRY(finish_recording());
          return hand_over(std::move(last_window).value());
        }
        return finish_recording();
      }
      cursor = boundary.kind == CaptureBoundaryKind::Seam ? end : next;
      ++counter;
    }
    return {};
  };

  Result<void, CaptureError> loop = capture_loop();
  // A fault of the writer came first: it stores windows the loop read before its own fault.
  if (std::optional<CaptureError> stored = finish_writer()) loop = fail(std::move(*stored));
  job_tx.close();
  std::optional<CaptureError> closing_error;
  if (loop.ok()) {
    auto closing = [&]() -> Result<void, CaptureError> {
      VD_TRY(logged(in.progress.source_queue_closed()));
      if (queued > 0) {
        VD_TRY(logged(in.logger.info("all transcription queued: total=" + std::to_string(queued))));
        VD_TRY(logged(in.logger.info("recording closed; waiting for transcription requests to finish")));
      }
      return {};
    }();
    if (!closing.ok()) closing_error = closing.error();
  }
  for (auto& worker : workers) worker.join();
  coordinator.join();
  if (!loop.ok()) return fail(std::move(loop).error());
  if (closing_error) return fail(std::move(*closing_error));

  for (auto& outcome : worker_outcomes) {
    if (!outcome.value) {
      return fail(
          CaptureError::transcription(TranscriberError::send_request("transcription worker thread panicked")));
    }
    if (!outcome.value->ok()) return fail(outcome.value->error());
  }
  if (!coordinator_outcome.value) {
    return fail(
        CaptureError::transcription(TranscriberError::send_request("transcription coordinator thread panicked")));
  }
  if (!coordinator_outcome.value->ok()) return fail(coordinator_outcome.value->error());
  CoordinatorOutput output = std::move(*coordinator_outcome.value).value();
  return CaptureRunResult{std::move(output.transcripts), std::move(output.segments), std::move(output.failures),
                          started_at, interrupted};
}

}  // namespace vd::usecase
