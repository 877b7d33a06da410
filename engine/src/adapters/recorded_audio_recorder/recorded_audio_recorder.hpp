#pragma once
// Which recorder: `recorded_audio_recorder` is the `ports::Recorder` over one finished WAV file
// (an imported file; not the live capture of recorder nor the continuous recording read back
// by recording_range_recorder).
//
// A recorder over audio that is already complete: the bytes of a mono 16-bit WAV file. Its
// session hands out any stretch of the file at once, as if it had just been recorded, so the
// capture loop can transcribe an existing file the way it transcribes a live recording.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "application/ports/recorder.hpp"
#include "common/result.hpp"

namespace vd::adapters {

class RecordedAudioSession final : public ports::RecordingSession {
 public:
  // Keeps the WAV's bytes as they are: its samples are the `sample_count` 16-bit little-endian
  // mono samples from `data_offset` on.
  RecordedAudioSession(std::vector<std::uint8_t> wav, std::size_t data_offset, std::size_t sample_count,
                       std::uint32_t sample_rate)
      : wav_(std::move(wav)), data_offset_(data_offset), sample_count_(sample_count), sample_rate_(sample_rate) {}

  // The samples from `start` up to `start + length` at the file's own rate; fails when that
  // reaches past the end of the recording.
  Result<ports::RecordedAudio, ports::RecorderError> capture_wav(domain::ExactDuration start,
                                                                 domain::ExactDuration length) override;
  // Sample count / rate, to the nearest nanosecond. Never fails.
  Result<domain::ExactDuration, ports::RecorderError> recorded_duration() override;
  // Never waits: the smaller of the window and what remains after `captured`, `Interrupted`
  // when the monitor asks to stop.
  Result<ports::CaptureBoundary, ports::RecorderError> wait_for_capture_boundary(
      domain::ExactDuration captured, const domain::CapturePolicy& policy, const ports::SilenceSettings& silence,
      ports::InterruptMonitor& interrupt) override;

  std::uint32_t sample_rate() const { return sample_rate_; }
  std::size_t sample_count() const { return sample_count_; }

 private:
  std::vector<std::uint8_t> wav_;
  std::size_t data_offset_;
  std::size_t sample_count_;
  std::uint32_t sample_rate_;
};

class RecordedAudioRecorder final : public ports::Recorder {
 public:
  explicit RecordedAudioRecorder(std::vector<std::uint8_t> wav) : wav_(std::move(wav)) {}

  // Works once: the bytes are taken by the first start and kept by its session without a copy.
  Result<std::unique_ptr<ports::RecordingSession>, ports::RecorderError> start_recording() override;

 private:
  std::optional<std::vector<std::uint8_t>> wav_;
};

}  // namespace vd::adapters
