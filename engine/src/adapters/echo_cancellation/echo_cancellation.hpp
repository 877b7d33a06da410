#pragma once
// Echo cancellation of the microphone: removes from each microphone capture of a run the sound
// that the computer itself played (the audio of the chosen reference applications, read back
// from the continuous recording). The cancelling is done by the runtime's worker
// `echo_canceller.py`; this module holds the run's echo snapshot, the transcriber decorator
// that hands the inner transcriber the cleaned audio, and the per-capture echo directory
//
//   <audio root>/runs/<run id>/sources/microphone/echo-cancellation/<capture stem>/
//     near-context.<ext>          microphone audio of the capture plus up to 20 s before it
//     reference-<n>.<ext>         reference application n over the same span
//     reference-<n>.coverage.json what the recording held of it (gaps go to the worker)
//     processed.<ext>             the cleaned capture audio
//     result.json                 the worker's result with the receipt tying it to the capture
//
// whose files are reused by later runs and vouched for by the receipt when playback reads the
// processed audio. <ext> is "opus" when the run stores compressed audio, else "wav". Files
// are only ever replaced by rename; "result.json" is written last.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "application/ports/transcriber.hpp"
#include "common/json.hpp"
#include "common/error.hpp"
#include "common/result.hpp"
#include "domain/recording.hpp"
#include "domain/transcription_preset.hpp"
#include "platform/paths/environment.hpp"

namespace vd::adapters::echo_cancellation {

inline constexpr const char* kSnapshotFileName = "echo-cancellation.json";
inline constexpr const char* kWorkerScript = "echo_canceller.py";
inline constexpr std::chrono::milliseconds kWorkerTimeLimit{300'000};
inline constexpr std::uint64_t kMaxContextMs = 20'000;
inline constexpr std::size_t kWorkerErrorBytes = 8192;  // of the worker's error output ever looked at

inline constexpr const char* kCacheMismatch = "echo_cache_mismatch: processed audio changed; original audio is preserved";

// echo-cancellation.json in a run's sources/microphone directory.
struct EchoSnapshot {
  bool audio_compression_enabled = false;
  std::string audio_directory{};  // informative only: recomputed when read back
  std::uint64_t lease_expires_at_unix_ms = 0;
  std::string owner_run_id{};
  std::string recording_root{};
  domain::MicrophoneEchoCancellation settings{};
  std::uint64_t started_at_unix_ms = 0;

  bool operator==(const EchoSnapshot&) const = default;
};
const json::RecordDesc& json_describe(json::Tag<EchoSnapshot>);

// ---- the worker ------------------------------------------------------------------------------

// The worker program before its own arguments: interpreter, script and the child environment
// (exactly PATH=/usr/bin:/bin, PYTHONNOUSERSITE=1 and PYTHONDONTWRITEBYTECODE=1).
struct WorkerCommand {
  std::vector<std::string> argv{};
  std::vector<std::string> env{};
  bool own_process_group = true;  // false in a cancellable desktop job (see runtime_workers)
};

// The runtime's worker, once the configured runtime has been verified; the development
// checkout's when no runtime is configured.
Result<WorkerCommand, Error> command(const platform::Environment& env);

// Runs the command to its end: success on exit status 0, else "echo_processing_failed: ..." or,
// when the first 8192 bytes of its error output name it, "echo_alignment_unstable: ...";
// "echo_processing_timeout" once it runs longer than `limit` (it is then killed).
Result<void, Error> wait(const WorkerCommand& command, std::chrono::milliseconds limit = kWorkerTimeLimit);

// `command` with "--check", then `wait`: the check before a transcription with echo
// cancellation starts.
Result<void, Error> check_available(const platform::Environment& env,
                                          std::chrono::milliseconds limit = kWorkerTimeLimit);

// ---- files of the echo directory ---------------------------------------------------------------

// Writes `bytes` through a synced ".tmp"-prefixed sibling renamed over `path`.
Result<void, Error> atomic_audio(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);
// Pretty-printed (two-space indentation), through `atomic_audio`.
Result<void, Error> write_json_atomic(const std::filesystem::path& path, const json::Value& value);
Result<void, Error> write_json_atomic(const std::filesystem::path& path,
                                            const domain::RecordingCoverageReport& report);
// Stores a WAV as it is, or as Ogg Opus when `compress`; returns the WAV the stored file
// decodes to, which is what callers hash and hand on. Nothing is written on failure.
Result<std::vector<std::uint8_t>, Error> store_audio(const std::filesystem::path& path,
                                                           const std::vector<std::uint8_t>& wav, bool compress);

// Creates `directory` and writes echo-cancellation.json in it.
Result<void, Error> save_snapshot(const std::filesystem::path& directory, const EchoSnapshot& snapshot);

// ---- the transcriber decorator -----------------------------------------------------------------

// A reference recording read back out of the continuous recording.
struct SourceRecording {
  std::vector<std::uint8_t> wav{};
  domain::RecordingCoverageReport coverage{};
};

class EchoTranscriber final : public ports::Transcriber {
 public:
  // `snapshot.audio_directory` is the echo root that is used; `env` finds the runtime.
  EchoTranscriber(EchoSnapshot snapshot, std::unique_ptr<ports::Transcriber> inner, platform::Environment env);

  bool supports_capture_preparation() const override { return inner_->supports_capture_preparation(); }
  ports::PreparationResult prepare_capture(const ports::CaptureTranscriptionRequest& request) override;
  Result<domain::DiarizedTranscript, ports::TranscriberError> transcribe(
      const ports::CaptureTranscriptionRequest& request) override;

  // The echo-cancelled WAV of one microphone capture, from the echo directory when it already
  // holds a result whose receipt matches the capture, else made by the worker and stored.
  // The capture is named by the request's state directory, captures/<stem>.requests, whose
  // sibling <stem>.timing.json holds its offset and length.
  Result<ports::RecordedAudio, Error> prepare(const ports::CaptureTranscriptionRequest& request) const;

  // One source over [start, end) of the continuous recording: the microphone when
  // `bundle_id` is empty, else that application.
  Result<SourceRecording, Error> recording(const std::optional<std::string>& bundle_id,
                                                 std::uint64_t start_unix_ms, std::uint64_t end_unix_ms) const;

  const EchoSnapshot& snapshot() const { return snapshot_; }
  void set_worker_time_limit(std::chrono::milliseconds limit) { time_limit_ = limit; }

 private:
  EchoSnapshot snapshot_;
  std::unique_ptr<ports::Transcriber> inner_;
  platform::Environment env_;
  std::chrono::milliseconds time_limit_ = kWorkerTimeLimit;
};

// The transcriber to use for one source directory of a saved run: `inner` itself when the
// directory holds no echo snapshot, else an EchoTranscriber owning it, whose echo root is
// recomputed under `audio_storage_root` from the run id (the directory's grandparent), so a
// run that moved with its storage keeps working.
Result<std::unique_ptr<ports::Transcriber>, Error> wrap_saved(std::unique_ptr<ports::Transcriber> inner,
                                                                   const std::filesystem::path& source_directory,
                                                                   const std::filesystem::path& audio_storage_root,
                                                                   const platform::Environment& env);

}  // namespace vd::adapters::echo_cancellation
