#pragma once
// The single-source capture pipeline: records one source as overlapping capture windows,
// transcribes them on worker threads while recording goes on, and stores and merges the
// results in capture order on a coordinator thread.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <variant>
#include <vector>

#include "application/ports/capture_store.hpp"
#include "application/ports/logger.hpp"
#include "application/ports/recorder.hpp"
#include "application/ports/transcriber.hpp"
#include "application/usecase/transcription_concurrency.hpp"
#include "common/result.hpp"
#include "domain/capture.hpp"
#include "domain/merge_records.hpp"
#include "domain/speech.hpp"

namespace vd::usecase {

struct CaptureConfig {
  domain::SpeakerOutputFilter speaker_output_filter = domain::SpeakerOutputFilter::all();
  std::vector<std::string> keywords{};
  ports::TranscriptionLanguage language{};
  double silence_threshold_dbfs = 0.0;
  domain::ExactDuration silence_min_duration{};
  domain::ExactDuration tail_silence_min_duration{};
  domain::CapturePolicy policy{};
  std::string model{};
  domain::TranscriptMergePolicy merge_policy{};
  bool plain_json_response = false;
  // The whole recording is at hand (an imported file): every window is read and stored as soon
  // as it is cut, not only one ahead of the workers, so that a run ended early, even killed,
  // leaves the audio of every window for a retry.
  bool store_windows_ahead = false;
};

// A capture whose transcription failed without ending the run.
struct CaptureTranscriptionFailure {
  std::string error;  // the transcriber error's display text
  std::uint64_t capture_index = 0;
  std::uint64_t start_ms = 0;

  bool operator==(const CaptureTranscriptionFailure&) const = default;
};

struct CaptureRunResult {
  std::vector<domain::DiarizedTranscript> transcripts;        // successful captures, capture order
  std::vector<domain::MergedTranscriptSegment> segments;      // merged, times from the run start
  std::vector<CaptureTranscriptionFailure> failures;          // capture order
  std::uint64_t started_at_unix_ms = 0;
  // The recording was stopped before the end of its range: the source is not finished even
  // when every capture it took was transcribed.
  bool interrupted = false;
};

struct CaptureError {
  // Recording, Transcription, Persistence, LoggerWrite.
  std::variant<ports::RecorderError, ports::TranscriberError, ports::CaptureStoreError, std::error_code> value{};

  static CaptureError recording(ports::RecorderError e) { return {std::move(e)}; }
  static CaptureError transcription(ports::TranscriberError e) { return {std::move(e)}; }
  static CaptureError persistence(ports::CaptureStoreError e) { return {std::move(e)}; }
  static CaptureError logger_write(std::error_code e) { return {e}; }

  std::string text() const;
  bool operator==(const CaptureError&) const = default;
};

// Everything a capture run uses besides its configuration. References must outlive the run.
struct CaptureRunInputs {
  const CaptureConfig& config;
  const std::vector<ports::KnownSpeakerSample>& known_speakers;
  std::optional<std::string> fixed_speaker_name;
  ports::Logger& logger;
  ports::Recorder& recorder;
  ports::Transcriber& transcriber;
  ports::CaptureStore& store;
  TranscriptionConcurrency concurrency;
  ports::TranscriptionProgressReporter& progress;
  ports::InterruptMonitor& interrupt;
};

// Runs one source; `clock` is asked once for the run's start time.
Result<CaptureRunResult, CaptureError> run_capture_with_clock_and_progress(const CaptureRunInputs& inputs,
                                                                         const std::function<std::uint64_t()>& clock);

Result<CaptureRunResult, CaptureError> run_capture_with_started_at_concurrency_and_progress(
    const CaptureRunInputs& inputs, std::uint64_t started_at_unix_ms);

// The source's session metadata as a capture run writes it.
ports::CaptureSessionMetadata capture_session_metadata(const CaptureConfig& config,
                                                       const std::vector<ports::KnownSpeakerSample>& known_speakers,
                                                       const std::optional<std::string>& fixed_speaker_name,
                                                       std::uint64_t started_at_unix_ms);

}  // namespace vd::usecase
