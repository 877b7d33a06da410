#pragma once
// Capture of what one application plays, as a source of the continuous recorder, delivered
// like the microphone as 24000 Hz mono 16-bit WAV.
//
// The session starts a process tap over the application's audio processes, runs an ingest
// thread that empties the tap's ring into a 24000 Hz sample buffer, and follows the
// application's processes as they come and go: when the worker drains or asks for the state,
// they are resolved again (at most every 250 ms) after the sound server reported a change of
// its clients or playback streams, and at the latest every 2 s, and the tap is re-targeted.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "adapters/application_audio/application_audio.hpp"
#include "adapters/recorder/pcm.hpp"
#include "application/ports/recorder.hpp"
#include "diagnostics/line_logger.hpp"
#include "platform/audio/bridge.hpp"

namespace vd::adapters {

struct ProcessTapInputFormat {
  double sample_rate = 0;
  std::uint32_t bits_per_channel = 0;
  bool is_float = false;
};

struct ProcessTapDiagnostics {
  application_audio::AudioApplication application;
  std::vector<application_audio::AudioProcess> processes;
  std::uint64_t io_callbacks = 0;
  std::uint64_t bytes_written = 0;
};

// The text of a bridge error buffer (invalid UTF-8 replaced), or a fixed text when it is empty.
std::string ffi_error_message(const char* buffer);

// The processes that belong to `target` now, sorted by object id without repeats.
Result<std::vector<application_audio::AudioProcess>, ports::RecorderError> resolve_current_processes(
    const application_audio::AudioApplication& target);

// Decodes one read of tap bytes into samples at the tap's rate.
Result<std::vector<std::int16_t>, ports::RecorderError> decode_process_tap_bytes(std::span<const std::uint8_t> bytes,
                                                                                 const ProcessTapInputFormat& format);

// Empties the tap's ring into `buffer` at 24000 Hz until `stop` is set or a read fails.
Result<void, ports::RecorderError> run_process_tap_ingest(ViduzaDazoProcessTap* tap, ProcessTapInputFormat format,
                                                          SampleBuffer& buffer, const std::atomic<bool>& stop);

inline constexpr std::chrono::milliseconds kProcessTapStallLimit{2000};
inline constexpr std::chrono::milliseconds kProcessRefreshInterval{250};
inline constexpr std::chrono::milliseconds kProcessRecheckInterval{2000};

class CoreAudioProcessTapSession final : public ports::RecordingSession {
 public:
  // The ingest thread's one result, and whether the thread has ended.
  struct IngestChannel {
    std::mutex mutex;
    std::optional<ports::RecorderError> error;
    bool sender_gone = false;
    bool panicked = false;
  };

  CoreAudioProcessTapSession(ViduzaDazoProcessTap* tap, application_audio::AudioApplication application,
                             std::vector<application_audio::AudioProcess> processes, diagnostics::LineLogger logger);
  ~CoreAudioProcessTapSession() override;
  CoreAudioProcessTapSession(const CoreAudioProcessTapSession&) = delete;
  CoreAudioProcessTapSession& operator=(const CoreAudioProcessTapSession&) = delete;

  Result<ports::RecordedAudio, ports::RecorderError> drain_wav_chunk(domain::ExactDuration duration) override;
  Result<domain::RecorderSourceState, ports::RecorderError> recording_state() override;
  Result<std::optional<ports::RecordedAudio>, ports::RecorderError> drain_buffered_pcm() override;
  // The buffered audio plus the tap's own delay behind the sounds.
  std::chrono::nanoseconds capture_delay() override;

  Result<ProcessTapDiagnostics, ports::RecorderError> diagnostics();
  Result<void, ports::RecorderError> poll_ingest_error();
  void log_unrecorded_streams();
  Result<std::uint64_t, ports::RecorderError> buffered_samples();

  // Starts the ingest thread; used by the recorder.
  Result<void, ports::RecorderError> start_ingest(ProcessTapInputFormat format);

 private:
  ViduzaDazoProcessTap* tap_;
  std::shared_ptr<IngestChannel> ingest_result_ = std::make_shared<IngestChannel>();
  application_audio::AudioApplication application_;
  std::vector<application_audio::AudioProcess> processes_;
  // While none of the application's processes is followed: why, when a stream that may be its
  // own fits another application's sandbox alike.
  std::string unresolved_{};
  diagnostics::LineLogger logger_;
  std::chrono::steady_clock::time_point last_process_refresh_;
  std::uint64_t seen_changes_ = 0;  // the tap's change count at the last refresh
  std::chrono::steady_clock::time_point started_;
  std::uint64_t stall_threshold_ms_ = 2000;
  std::uint64_t last_callback_count_ = 0;
  std::uint64_t last_bytes_written_ = 0;
  std::uint64_t last_callback_progress_ms_ = 0;
  std::uint64_t last_byte_progress_ms_ = 0;
  bool output_was_running_ = false;
  std::shared_ptr<std::atomic<bool>> stop_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<SampleBuffer> buffer_ = std::make_shared<SampleBuffer>();
  std::thread ingest_thread_;
};

class CoreAudioProcessTapRecorder final : public ports::Recorder {
 public:
  // `application`: a desktop-entry id, or an absolute path naming the application.
  CoreAudioProcessTapRecorder(std::string application, diagnostics::LineLogger logger)
      : application_(std::move(application)), logger_(std::move(logger)) {}
  Result<std::unique_ptr<ports::RecordingSession>, ports::RecorderError> start_recording() override;
  Result<std::unique_ptr<CoreAudioProcessTapSession>, ports::RecorderError> start();

 private:
  std::string application_;
  diagnostics::LineLogger logger_;
};

}  // namespace vd::adapters
