#pragma once
// Recording ports: audio sources that can be recorded and cut into capture windows.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "application/ports/recorded_audio.hpp"
#include "application/ports/transcriber.hpp"
#include "common/result.hpp"
#include "domain/capture.hpp"

namespace vd::ports {

enum class CaptureBoundaryKind {
  Seam,         // the next capture can start at this one's end, without overlap
  Reached,      // the window, or the rest of the recording, is available
  Interrupted,  // the interrupt monitor stopped the wait; duration is what was recorded by then
};

struct CaptureBoundary {
  // Audio available from the requested start: at most the capture duration, never past the
  // end of the recording.
  domain::ExactDuration duration{};
  CaptureBoundaryKind kind = CaptureBoundaryKind::Reached;

  bool operator==(const CaptureBoundary&) const = default;
};

// The silence settings of a run, handed to sessions that cut windows at silences.
struct SilenceSettings {
  double threshold_dbfs = 0.0;
  domain::ExactDuration min_duration{};
  domain::ExactDuration tail_min_duration{};
};

struct RecorderError {
  enum class Kind {
    InputDeviceMissing,
    MicrophoneNotAuthorized,
    InputConfig,
    TargetNotRunning,
    StreamBuild,
    StreamStart,
    ProcessTapStart,
    SampleFormat,
    StreamCallback,
    BufferPoisoned,
    Decode,
    Encode,
    RollingRange,
    NotEnoughSamples,
    BeyondRecordedAudio,
  };

  Kind kind = Kind::Decode;
  std::string message{};
  // NotEnoughSamples: expected and available samples; BeyondRecordedAudio: requested and
  // available end in milliseconds.
  std::uint64_t first = 0;
  std::uint64_t second = 0;

  static RecorderError of(Kind k) { return {k, {}, 0, 0}; }
  static RecorderError with_message(Kind k, std::string m) { return {k, std::move(m), 0, 0}; }
  static RecorderError not_enough_samples(std::uint64_t expected, std::uint64_t available) {
    return {Kind::NotEnoughSamples, {}, expected, available};
  }
  static RecorderError beyond_recorded_audio(std::uint64_t requested_end_ms, std::uint64_t available_end_ms) {
    return {Kind::BeyondRecordedAudio, {}, requested_end_ms, available_end_ms};
  }

  std::string text() const;
  bool operator==(const RecorderError&) const = default;
};

// One started recording. Used by one thread at a time; destroying it closes it.
class RecordingSession {
 public:
  virtual ~RecordingSession() = default;

  virtual std::string source_display_name(std::string_view name) const { return std::string(name); }
  // Takes the audio buffered so far, at most `max_duration`, as one WAV chunk; an error
  // reported by the capture stream comes first.
  virtual Result<std::vector<std::uint8_t>, RecorderError> drain_wav_chunk(domain::ExactDuration max_duration) = 0;
  // The audio of one window as mono 16-bit WAV.
  virtual Result<RecordedAudio, RecorderError> capture_wav(domain::ExactDuration start,
                                                           domain::ExactDuration duration) = 0;
  // How much audio the session holds from its start.
  virtual Result<domain::ExactDuration, RecorderError> recorded_duration() = 0;
  // Waits until the window starting at `start` is available or the monitor asks to stop.
  virtual Result<CaptureBoundary, RecorderError> wait_for_capture_boundary(domain::ExactDuration start,
                                                                           const domain::CapturePolicy& policy,
                                                                           const SilenceSettings& silence,
                                                                           InterruptMonitor& interrupt) = 0;
};

class Recorder {
 public:
  virtual ~Recorder() = default;
  virtual Result<std::unique_ptr<RecordingSession>, RecorderError> start_recording() = 0;
};

}  // namespace vd::ports
