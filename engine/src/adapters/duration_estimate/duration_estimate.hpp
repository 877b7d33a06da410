#pragma once
// How much speech recognition and diarization a transcription request would use, estimated on
// this machine without uploading anything: the capture windows of each source, and with
// refinement the speech a voice-activity worker measures in the windows of diarized sources.
// The same worker gives the speech ranges of a fixed-speaker capture.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "adapters/desktop_job/desktop_job.hpp"
#include "common/json.hpp"
#include "common/error.hpp"
#include "common/result.hpp"
#include "platform/effects/effects.hpp"
#include "platform/paths/environment.hpp"

namespace vd::adapters::duration_estimate {

struct DurationEstimate {
  uint64_t asr_ms = 0;
  uint64_t diarization_ms = 0;
  std::string basis = "duration";          // "speech" or "duration"
  std::vector<std::string> assumptions{};  // sorted, without duplicates
  bool operator==(const DurationEstimate&) const = default;
};
const json::RecordDesc& json_describe(json::Tag<DurationEstimate>);

// The worker's answer for one window.
struct WorkerResult {
  uint64_t estimated_ms = 0;
  std::string basis{};  // "speech" or "duration_fallback"
  bool operator==(const WorkerResult&) const = default;
};
const json::RecordDesc& json_describe(json::Tag<WorkerResult>);

// One capture window, in milliseconds from the start.
struct Window {
  uint64_t start_ms = 0;
  uint64_t duration_ms = 0;
  bool operator==(const Window&) const = default;
};

// The windows a transcription of `total_ms` processes: 480 s long, 15 s overlap.
std::vector<Window> windows(uint64_t total_ms);

// How the worker is run; the engine uses the defaults.
struct WorkerHost {
  platform::Environment env = platform::effects().environment_snapshot();
  std::chrono::milliseconds limit = std::chrono::seconds(90);
};

// The estimate for `request` over the recordings under `recording_root`. Failure: its text.
Result<DurationEstimate, Error> estimate(const std::filesystem::path& recording_root, const StartRequest& request,
                                               bool refine, const WorkerHost& host = {});

// The speech ranges [start_ms, end_ms) of a WAV, padded and merged as the worker does.
Result<std::vector<std::pair<uint64_t, uint64_t>>, Error> fixed_speech_ranges(const std::vector<uint8_t>& wav,
                                                                                      uint64_t duration_ms,
                                                                                      const WorkerHost& host = {});

// Speech workers kept running for the captures of one run: each starts once, when first needed
// or ahead of the captures, and then answers capture after capture over its pipes, so the
// interpreter's start is paid once and not per capture. As many run as captures are measured
// at the same time. A worker that fails, runs out of time or is stopped is ended; the next
// capture starts a new one.
class SpeechRangeWorkers {
 public:
  explicit SpeechRangeWorkers(WorkerHost host = {});
  ~SpeechRangeWorkers();
  SpeechRangeWorkers(const SpeechRangeWorkers&) = delete;
  SpeechRangeWorkers& operator=(const SpeechRangeWorkers&) = delete;

  // The ranges `fixed_speech_ranges` gives for the same audio, with the same failures.
  Result<std::vector<std::pair<uint64_t, uint64_t>>, Error> fixed_speech_ranges(const std::vector<uint8_t>& wav,
                                                                                uint64_t duration_ms);
  // Starts `count` workers now, so that their interpreters load while the run prepares its
  // captures. A worker that cannot start is left to the first capture, which reports why.
  void prestart(std::size_t count);
  // How many worker processes have been started so far.
  std::size_t started() const;

  struct Kept;

 private:
  Result<std::unique_ptr<Kept>, Error> start_worker();

  WorkerHost host_;
  mutable std::mutex mutex_;
  std::vector<std::unique_ptr<Kept>> idle_;
  std::size_t started_ = 0;
};

// The worker script the engine writes next to the audio it analyses, and the audio module of the
// speaker workers that it imports, written beside it as "speaker_audio.py".
extern const char* const kWorkerScript;
extern const char* const kSharedModuleScript;

}  // namespace vd::adapters::duration_estimate
