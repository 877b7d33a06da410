#pragma once
// Stopping `transcribe` on a termination signal, caught from the command's start
// (bootstrap/stop_signals): the run stops taking captures, the captures under way fail at once
// (their children killed, their requests ended), every capture keeps its saved audio for a
// retry, and the temporary folders go as on every other path.

#include <memory>

#include "application/ports/recorder.hpp"
#include "application/ports/transcriber.hpp"
#include "common/error.hpp"
#include "common/result.hpp"

namespace vd::bootstrap::transcribe {

// A run whose recording a stop reached fails, whatever it saved.
Result<void, Error> unless_stopped(Result<void, Error> outcome);

// What a stop request does to a recording. A recording whose audio is all at hand (an imported
// file, or a range that already lies in the past) is cut into its windows to the end as usual:
// their audio is saved while the stopped transcriber fails them, so a retry finishes the run. A
// live range (`hears_stop`) hears the stop in its wait and ends with one last window of the audio
// recorded so far; what was not yet recorded is not waited for.
class StoppingRecorder final : public ports::Recorder {
 public:
  StoppingRecorder(ports::Recorder& inner, bool hears_stop) : inner_(inner), hears_stop_(hears_stop) {}
  Result<std::unique_ptr<ports::RecordingSession>, ports::RecorderError> start_recording() override;

 private:
  ports::Recorder& inner_;
  bool hears_stop_;
};

// `inner`, whose captures fail as ordinary failed captures once a stop is requested (never ones
// that end the run or stop calling the transcriber), so the run is saved with their audio to
// retry; captures still queued are not sent at all.
std::unique_ptr<ports::Transcriber> stopping_transcriber(std::unique_ptr<ports::Transcriber> inner);

}  // namespace vd::bootstrap::transcribe
