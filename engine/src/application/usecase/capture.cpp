#include "application/usecase/capture.hpp"

#include <atomic>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "application/ports/performance.hpp"
#include "application/usecase/capture_result.hpp"
#include "application/usecase/capture_workers.hpp"
#include "application/usecase/channel.hpp"

namespace vd::usecase {

namespace {

using domain::ExactDuration;
using ports::CaptureBoundaryKind;
using ports::TranscriberError;
using performance::Outcome;
using performance::Span;
using performance::Stage;
using namespace capture_workers;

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
