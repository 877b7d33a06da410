#pragma once
// Which recorder: `recorder` is the live microphone recorder, a `ports::Recorder` that the
// continuous recorder's source workers open (applications have core_audio_process_tap); not
// the recorder service of continuous_recorder, nor the readers of finished audio in
// recording_range_recorder and recorded_audio_recorder.
//
// Capture of the default microphone (the sound server's default source) for the continuous
// recorder, delivered as 24000 Hz mono 16-bit WAV.
//
// The record stream asks the server for 24000 Hz mono signed 16-bit directly: the server's
// resampler filters properly (plain interpolation would alias everything above 12 kHz), keeps
// its state across chunk boundaries, and the buffer holds a quarter of what a 48 kHz stereo
// device would need. The buffer is therefore already in the output format; the session still
// normalises through the shared PCM functions so other formats would work the same way.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "common/error.hpp"
#include "adapters/recorder/pcm.hpp"
#include "application/ports/recorder.hpp"
#include "diagnostics/line_logger.hpp"
#include "platform/audio/pulse.hpp"

namespace vd::adapters {

// Microphone access as the recorder understands it on Linux: authorised when the sound server
// is reachable and offers a capture source. The values match the system's access codes.
enum class MicrophoneAuthorization : int { NotDetermined = 0, Authorized = 1, Denied = 2, Restricted = 3 };

MicrophoneAuthorization microphone_authorization_status();
// The server's default source name; empty when the server is unreachable or has none.
std::string default_input_device();

// The default output device (the server's default sink); with no default sink every field is
// absent. Fails with "application discovery failed: " and the server's error text.
Result<ports::DefaultOutputDevice, Error> default_output_device();

inline constexpr std::chrono::milliseconds kMicrophoneStallLimit{2000};

class MicrophoneRecordingSession final : public ports::RecordingSession {
 public:
  struct Shared {
    SampleBuffer buffer;
    RecorderErrorChannel errors;
  };

  MicrophoneRecordingSession(std::unique_ptr<platform::audio::Connection> connection, std::shared_ptr<Shared> shared,
                             std::string device_id, std::string device_name, diagnostics::LineLogger logger,
                             std::uint32_t sample_rate, std::uint16_t channels);
  ~MicrophoneRecordingSession() override;

  std::string source_display_name(std::string_view name) const override;
  Result<ports::RecordedAudio, ports::RecorderError> drain_wav_chunk(domain::ExactDuration duration) override;
  Result<domain::RecorderSourceState, ports::RecorderError> recording_state() override;
  Result<std::optional<ports::RecordedAudio>, ports::RecorderError> drain_buffered_pcm() override;
  // The buffered audio.
  std::chrono::nanoseconds capture_delay() override;

  Result<std::uint64_t, ports::RecorderError> available_frame_count();
  const std::string& device_name() const { return device_name_; }
  const std::string& device_id() const { return device_id_; }
  std::uint32_t sample_rate() const { return sample_rate_; }
  std::uint16_t channels() const { return channels_; }

  // Starts the record stream; used by MicrophoneRecorder.
  Result<void, ports::RecorderError> start_stream();

 private:
  std::unique_ptr<platform::audio::Connection> connection_;
  std::shared_ptr<Shared> shared_;
  std::unique_ptr<platform::audio::RecordStream> stream_;  // destroyed before the connection
  std::string device_id_;
  std::string device_name_;
  diagnostics::LineLogger logger_;
  std::uint32_t sample_rate_;
  std::uint16_t channels_;
  std::uint64_t last_frame_count_ = 0;
  std::chrono::steady_clock::time_point last_progress_;
};

class MicrophoneRecorder final : public ports::Recorder {
 public:
  explicit MicrophoneRecorder(diagnostics::LineLogger logger) : logger_(std::move(logger)) {}
  Result<std::unique_ptr<ports::RecordingSession>, ports::RecorderError> start_recording() override;
  // The concrete session, for callers that need its device or format.
  Result<std::unique_ptr<MicrophoneRecordingSession>, ports::RecorderError> start();

 private:
  diagnostics::LineLogger logger_;
};

}  // namespace vd::adapters
