#pragma once
// The `transcribe` command: a recorded time range or an imported audio file becomes a saved
// transcription run. Previews read settings and coverage only; executions validate, finalise
// the recorder's open chunks, hold one of the three transcription slots of the recording
// index while they run, and report the run's result in text or JSON.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "adapters/transcription_progress/transcription_progress.hpp"
#include "application/ports/capture_store.hpp"
#include "cli/action.hpp"
#include "common/json.hpp"
#include "common/error.hpp"
#include "common/result.hpp"
#include "config/config.hpp"
#include "diagnostics/line_logger.hpp"
#include "domain/source.hpp"
#include "domain/speaker_candidates.hpp"

namespace vd::bootstrap {

// What a run leaves for its report: filled as far as the run got.
struct TranscriptionExecutionReport {
  std::optional<std::string> run_id{};
  std::optional<std::filesystem::path> run_dir{};
  std::optional<std::filesystem::path> audio_run_dir{};
  std::optional<adapters::TranscriptionProgressState> progress{};
};

// The handler of `transcribe`; returns the exit code.
int run_retroactive_transcribe_action(const config::Config& config, const std::filesystem::path& recording_root,
                                      cli::RetroactiveTranscribeCliCommand command,
                                      const diagnostics::LineLogger& logger);

Result<void, Error> validate_transcription_settings(const config::Config& config,
                                                          const cli::RetroactiveTranscribeCliCommand& command);

// Microphone first, then the applications in order, then echo references not yet listed.
Result<std::vector<domain::RecordingSource>, Error> resolve_retroactive_sources(
    const cli::RetroactiveTranscribeCliCommand& command);

// The identification a diarized source resolves to; none for other forms and for "all".
std::optional<domain::ResolvedSpeakerCandidates> resolved_identification(const cli::SourceSpeakerConfig& speakers);

// The range preview as a JSON object and as its text form.
json::Value range_preview(const config::Config& config, const cli::RetroactiveTranscribeCliCommand& command,
                          std::uint64_t from_unix_ms, std::uint64_t to_unix_ms, const json::Value& coverage);
std::string range_preview_text(const json::Value& preview, bool coverage_complete);

// The run metadata that a mixed run starts from; the use case fills title and outcomes.
ports::MixedCaptureSessionMetadata build_mixed_capture_metadata(
    const config::Config& config, std::vector<ports::MixedCaptureSourceSettings> source_settings,
    ports::TranscriptionOrigin origin);

// "one or more captures failed or were interrupted" when `failed`.
Result<void, Error> require_capture_success(bool failed);

// Prints the run's result and returns the exit code. `warnings` are problems that did not
// change the result (each printed as a "warning: " line on standard error).
int finish_transcription(const Result<void, Error>& outcome, const TranscriptionExecutionReport& report, bool json,
                         const std::vector<std::string>& warnings);

// The transcription slot's expiry: max(now, end) + 6 h, saturating.
std::uint64_t slot_expiry(std::uint64_t now_unix_ms, std::uint64_t end_unix_ms);

}  // namespace vd::bootstrap
