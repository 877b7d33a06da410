#pragma once
// Speech timing from on-device recognition: a transcriber that moves another transcriber's
// segment bounds onto the times the words were spoken, and the read-only re-timing of a saved
// run's fixed-speaker sources.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "adapters/apple_models/bridge.hpp"
#include "adapters/playback_audio/playback_audio.hpp"
#include "application/ports/logger.hpp"
#include "application/ports/transcriber.hpp"
#include "application/ports/transcription_list_store.hpp"
#include "common/json.hpp"
#include "domain/merge_records.hpp"
#include "domain/speech_timing.hpp"

namespace vd::adapters::speech_timing {

// One on-device recognition with word times, stopped with the Apple time-out when `limit` passes.
using TimingRecognizer = std::function<Result<domain::DiarizedTranscript, ports::TranscriberError>(
    const ports::CaptureTranscriptionRequest& request, std::chrono::milliseconds limit)>;

// A pass that measures the on-device recognizer's pace over the opening `domain::kTimingProbeMs`
// of audio still being prepared (an imported file's opening while the rest is decoded), on a
// thread of its own, so that its time is not spent once the captures are under way. Given to
// a SpeechTimedTranscriber, it stands for the measure its first long capture would take.
class PaceMeasure {
 public:
  // `opening` is the first kTimingProbeMs of the audio; `recognizer` defaults to on-device
  // recognition with word timestamps.
  PaceMeasure(ports::RecordedAudio opening, std::optional<std::string> language, TimingRecognizer recognizer = {},
              std::chrono::milliseconds time_limit = apple_models::kExecutionLimit);
  ~PaceMeasure();  // stops an on-device pass nobody took and waits for the pass to end
  PaceMeasure(const PaceMeasure&) = delete;
  PaceMeasure& operator=(const PaceMeasure&) = delete;

  struct Outcome {
    std::optional<domain::TimingPace> pace;  // the pass finished
    bool timed_out = false;                  // the pass was stopped at its limit
  };
  // Waits for the pass to end.
  Outcome wait();

 private:
  Outcome outcome_;
  std::atomic<bool> cancel_{false};
  std::jthread pass_;
};

// Wraps `inner`; the on-device timing recognition runs only for a non-empty transcript, over
// the span of its segments, and when it fails or is not worth running (`domain::plan_timing`)
// the inner bounds are kept and one "info" line says so. The passes of one transcriber run one
// at a time (the helper serves one request at a time anyway), each timed on the monotonic
// clock; the first, which measures the recognizer's pace, is stopped as soon as it has taken
// longer than a recognizer that keeps pace would, and then no pass runs again.
class SpeechTimedTranscriber : public ports::Transcriber {
 public:
  // `timing` defaults to on-device recognition with word timestamps (a given transcriber is
  // not stopped early); `time_limit` is the limit of one pass.
  SpeechTimedTranscriber(std::unique_ptr<ports::Transcriber> inner, ports::Logger& logger,
                         std::unique_ptr<ports::Transcriber> timing = nullptr,
                         std::chrono::milliseconds time_limit = apple_models::kExecutionLimit);
  SpeechTimedTranscriber(std::unique_ptr<ports::Transcriber> inner, ports::Logger& logger, TimingRecognizer timing,
                         std::chrono::milliseconds time_limit = apple_models::kExecutionLimit);

  Result<domain::DiarizedTranscript, ports::TranscriberError> transcribe(
      const ports::CaptureTranscriptionRequest& request) override;

  // The pace measured ahead, in place of the measure of the first long capture; set before
  // the first capture is transcribed.
  void take_pace_measure(std::shared_ptr<PaceMeasure> measure) { ahead_ = std::move(measure); }

 private:
  // One timing pass over `audio`, timed; a finished pass updates the pace.
  Result<domain::DiarizedTranscript, ports::TranscriberError> timed_pass(
      const ports::CaptureTranscriptionRequest& request, const ports::RecordedAudio& audio, uint64_t audio_ms);

  std::unique_ptr<ports::Transcriber> inner_;
  ports::Logger& logger_;
  TimingRecognizer timing_;
  std::chrono::milliseconds time_limit_;
  std::mutex pace_mutex_;  // held for a whole pass
  std::optional<domain::TimingPace> pace_;
  bool timed_out_ = false;
  std::shared_ptr<PaceMeasure> ahead_;  // until a capture takes its outcome
};

inline constexpr const char* kTimingUnavailable = "speech_timing_unavailable: preserving original transcript bounds";

// The error of `retime_saved`; `text()` is the wrapped error's text or the fixed message.
struct SavedTimingError {
  enum class Kind { Store, Parse, Playback, Transcriber, NoAbsoluteTiming, EchoAudioMissing, TranscriptChanged,
                    WouldReorder };
  Kind kind = Kind::Store;
  std::string message{};  // the wrapped error's text

  std::string text() const;
  bool operator==(const SavedTimingError&) const = default;
};

// Re-recognises the saved audio of every fixed-speaker source of `run_id` with `timing` and
// returns the run's final transcript with those sources' segment bounds moved onto the
// recognised speech, sorted by start. Reads only; the run is never changed.
Result<std::vector<domain::SourcedTranscriptSegment>, SavedTimingError> retime_saved(
    ports::TranscriptionListStore& store, const std::string& run_id, ports::Transcriber& timing);

// The same with on-device recognition.
Result<std::vector<domain::SourcedTranscriptSegment>, SavedTimingError> retime_saved(
    ports::TranscriptionListStore& store, const std::string& run_id);

}  // namespace vd::adapters::speech_timing
