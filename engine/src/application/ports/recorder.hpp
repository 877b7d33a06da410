#pragma once
// Recording ports: audio sources that can be recorded and cut into capture windows.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "application/ports/recorded_audio.hpp"
#include "application/ports/transcriber.hpp"
#include "common/result.hpp"
#include "domain/capture.hpp"
#include "domain/recording.hpp"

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
  // The two start failures that the source worker treats as waiting rather than failing.
  bool is_permission() const { return kind == Kind::MicrophoneNotAuthorized; }
  bool is_target_not_running() const { return kind == Kind::TargetNotRunning; }
  bool operator==(const RecorderError&) const = default;
};

// One started recording. Used by one thread at a time; destroying it closes it.
//
// Live captures (the continuous recorder's sources) buffer audio until it is drained:
// `recording_state` is polled, `drain_wav_chunk` cuts chunks, and after a failed
// `recording_state` the rest is taken with `drain_buffered_pcm`. Window reads
// (`capture_wav`, `recorded_duration`, `wait_for_capture_boundary`) belong to sessions that
// keep their whole recording; the others answer them with an error.
class RecordingSession {
 public:
  virtual ~RecordingSession() = default;

  // The name under which the session's source is recorded in the index, given the source's
  // registered name. A microphone session appends the name of the input device it opened.
  virtual std::string source_display_name(std::string_view name) const { return std::string(name); }

  // Removes exactly `duration` of buffered audio from the front of the buffer and returns it
  // as 24000 Hz mono 16-bit WAV. A small shortfall (up to the smaller of the duration and
  // 500 ms) is padded with silence; a larger one fails with NotEnoughSamples and removes
  // nothing. An error reported by the capture stream comes first, one per call.
  virtual Result<RecordedAudio, RecorderError> drain_wav_chunk(domain::ExactDuration duration) {
    (void)duration;
    return fail(RecorderError::with_message(RecorderError::Kind::RollingRange,
                                            "this session does not buffer live audio"));
  }

  // The session's health: Starting until audio flows, then Active (an application session
  // may also report Unavailable). An error means that the session cannot go on.
  virtual Result<domain::RecorderSourceState, RecorderError> recording_state() {
    return domain::RecorderSourceState{domain::RecorderSourceState::Active{}};
  }

  // Everything still buffered, as 24000 Hz mono 16-bit WAV; none when nothing is buffered.
  // Taken after a failed `recording_state`, on the way out of the session.
  virtual Result<std::optional<RecordedAudio>, RecorderError> drain_buffered_pcm() {
    return std::optional<RecordedAudio>{};
  }

  // How long ago the sound at the front of the buffer was made: the audio buffered and not
  // yet drained plus the latency of the capture path (the sound server's stream latency, a
  // jitter buffer). The source worker dates a session's chunks by it once audio flows. Zero
  // when the session cannot tell.
  virtual std::chrono::nanoseconds capture_delay() { return std::chrono::nanoseconds(0); }

  // The audio of one window as mono 16-bit WAV.
  virtual Result<RecordedAudio, RecorderError> capture_wav(domain::ExactDuration start,
                                                           domain::ExactDuration duration) {
    (void)start;
    (void)duration;
    return fail(RecorderError::with_message(RecorderError::Kind::RollingRange,
                                            "this session does not keep its recording"));
  }
  // How much audio the session holds from its start.
  virtual Result<domain::ExactDuration, RecorderError> recorded_duration() {
    return fail(RecorderError::with_message(RecorderError::Kind::RollingRange,
                                            "this session does not keep its recording"));
  }
  // Waits until the window starting at `start` is available or the monitor asks to stop.
  virtual Result<CaptureBoundary, RecorderError> wait_for_capture_boundary(domain::ExactDuration start,
                                                                           const domain::CapturePolicy& policy,
                                                                           const SilenceSettings& silence,
                                                                           InterruptMonitor& interrupt) {
    (void)start;
    (void)policy;
    (void)silence;
    (void)interrupt;
    return fail(RecorderError::with_message(RecorderError::Kind::RollingRange,
                                            "this session does not keep its recording"));
  }
};

// The system's default output device as the capture layer reports it. `transport_type` and
// `data_source` are four-character codes (built-in "bltn", Bluetooth "blue", USB "usb ",
// HDMI "hdmi", virtual "virt"; speakers "ispk", headphones "hdpn"); each field is absent
// when it cannot be told.
struct DefaultOutputDevice {
  std::optional<std::string> device_uid{};
  std::optional<std::string> device_name{};
  std::optional<std::int64_t> transport_type{};
  std::optional<std::int64_t> data_source{};

  bool operator==(const DefaultOutputDevice&) const = default;
};

class Recorder {
 public:
  virtual ~Recorder() = default;
  virtual Result<std::unique_ptr<RecordingSession>, RecorderError> start_recording() = 0;
};

}  // namespace vd::ports
