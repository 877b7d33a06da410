#include "bootstrap/transcribe_stop.hpp"

#include <atomic>
#include <string>
#include <string_view>
#include <utility>

#include "common/stop_request.hpp"

namespace vd::bootstrap::transcribe {
namespace {

// Set once a stop request has reached a recording: the run then did not cover its audio.
std::atomic<bool> g_recording_stopped{false};

class StopSignalMonitor final : public ports::InterruptMonitor {
 public:
  bool is_interrupt_requested() override { return stop_requested(); }
};

// The session of a StoppingRecorder; a live range's wait hears the stop.
class StoppingSession final : public ports::RecordingSession {
 public:
  StoppingSession(std::unique_ptr<ports::RecordingSession> inner, bool hears_stop)
      : inner_(std::move(inner)), hears_stop_(hears_stop) {}

  std::string source_display_name(std::string_view name) const override { return inner_->source_display_name(name); }
  Result<ports::RecordedAudio, ports::RecorderError> capture_wav(domain::ExactDuration start,
                                                                 domain::ExactDuration duration) override {
    return inner_->capture_wav(start, duration);
  }
  Result<domain::ExactDuration, ports::RecorderError> recorded_duration() override {
    return inner_->recorded_duration();
  }
  Result<ports::CaptureBoundary, ports::RecorderError> wait_for_capture_boundary(
      domain::ExactDuration start, const domain::CapturePolicy& policy, const ports::SilenceSettings& silence,
      ports::InterruptMonitor&) override {
    StopSignalMonitor stop;
    ports::NeverInterrupted never;
    auto waited =
        inner_->wait_for_capture_boundary(start, policy, silence, hears_stop_ ? static_cast<ports::InterruptMonitor&>(stop) : never);
    if (stop.is_interrupt_requested()) g_recording_stopped.store(true);
    return waited;
  }

 private:
  std::unique_ptr<ports::RecordingSession> inner_;
  bool hears_stop_;
};

// Once a stop is requested, a capture's transcription fails as an ordinary failed capture (never
// one that ends the run or stops calling the transcriber), so the run is saved with that
// capture's audio to retry; captures still queued are not sent at all.
ports::TranscriberError stopped_or(ports::TranscriberError error) {
  if (!stop_requested()) return error;
  return ports::TranscriberError::send_request("the transcription was stopped");
}

// `call()` unless a stop was requested before it; its error, once a stop is requested, is the stop's.
template <class Call>
Result<domain::DiarizedTranscript, ports::TranscriberError> transcribe_unless_stopped(Call call) {
  if (stop_requested()) return fail(stopped_or({}));
  auto done = call();
  if (!done.ok()) return fail(stopped_or(std::move(done).error()));
  return done;
}

class StoppingPrepared final : public ports::PreparedTranscription {
 public:
  explicit StoppingPrepared(std::unique_ptr<ports::PreparedTranscription> inner) : inner_(std::move(inner)) {}
  Result<domain::DiarizedTranscript, ports::TranscriberError> finish(
      const ports::CaptureTranscriptionRequest& request) override {
    return transcribe_unless_stopped([&] { return inner_->finish(request); });
  }

 private:
  std::unique_ptr<ports::PreparedTranscription> inner_;
};

class StoppingTranscriber final : public ports::Transcriber {
 public:
  explicit StoppingTranscriber(std::unique_ptr<ports::Transcriber> inner) : inner_(std::move(inner)) {}
  bool supports_capture_preparation() const override { return inner_->supports_capture_preparation(); }
  ports::PreparationResult prepare_capture(const ports::CaptureTranscriptionRequest& request) override {
    if (stop_requested()) return fail(stopped_or({}));
    auto prepared = inner_->prepare_capture(request);
    if (!prepared.ok()) return fail(stopped_or(std::move(prepared).error()));
    if (!*prepared) return prepared;
    return std::unique_ptr<ports::PreparedTranscription>(std::make_unique<StoppingPrepared>(std::move(*prepared)));
  }
  Result<domain::DiarizedTranscript, ports::TranscriberError> transcribe(
      const ports::CaptureTranscriptionRequest& request) override {
    return transcribe_unless_stopped([&] { return inner_->transcribe(request); });
  }

 private:
  std::unique_ptr<ports::Transcriber> inner_;
};

}  // namespace

Result<void, Error> unless_stopped(Result<void, Error> outcome) {
  if (outcome.ok() && g_recording_stopped.load()) return fail(std::string("the transcription was stopped"));
  return outcome;
}

Result<std::unique_ptr<ports::RecordingSession>, ports::RecorderError> StoppingRecorder::start_recording() {
  auto started = inner_.start_recording();
  if (!started.ok()) return fail(std::move(started).error());
  return std::unique_ptr<ports::RecordingSession>(std::make_unique<StoppingSession>(std::move(*started), hears_stop_));
}

std::unique_ptr<ports::Transcriber> stopping_transcriber(std::unique_ptr<ports::Transcriber> inner) {
  return std::make_unique<StoppingTranscriber>(std::move(inner));
}

}  // namespace vd::bootstrap::transcribe
