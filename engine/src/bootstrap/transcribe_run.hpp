#pragma once
// What the two roads of `transcribe` (a recorded range, an imported file) share: the run's id,
// capture settings and session metadata, each source's capture store and transcriber, the run
// folders and progress a run starts with, and the slot and notification it ends with.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "adapters/recording_store/sqlite_recording_store.hpp"
#include "adapters/run_store/capture_store.hpp"
#include "adapters/run_store/run_layout.hpp"
#include "adapters/transcription_progress/transcription_progress.hpp"
#include "application/ports/capture_store.hpp"
#include "application/ports/transcriber.hpp"
#include "application/usecase/capture.hpp"
#include "bootstrap/commands_transcribe.hpp"
#include "bootstrap/transcriber_assembly.hpp"
#include "cli/action.hpp"
#include "common/error.hpp"
#include "common/result.hpp"
#include "config/config.hpp"
#include "diagnostics/line_logger.hpp"

namespace vd::bootstrap::transcribe {

// Captures of one run transcribed at once, across its sources.
inline constexpr std::size_t kRunTranscriptionLimit = 3;

// The transcription run identifier: prefix, now, "-", process id.
std::string transcription_run_id(std::string_view prefix, std::uint64_t now);

// The capture settings of a run whose recording lasts `recording_duration`.
usecase::CaptureConfig run_capture_config(const config::Config& config, const domain::SpeakerOutputFilter& filter,
                                          domain::ExactDuration recording_duration);

// The session metadata of one source as its plan and capture settings describe it.
ports::CaptureSessionMetadata plan_session_metadata(const config::Config& config, const SourceExecutionPlan& plan,
                                                    const usecase::CaptureConfig& capture,
                                                    std::uint64_t started_at_unix_ms);

// The capture store of one source of the run, storing Ogg Opus when compression is on.
Result<std::unique_ptr<adapters::FileSystemCaptureStore>, Error> open_source_capture_store(
    const config::Config& config, const adapters::CaptureSessionDirs& dirs, const domain::TranscriptSource& source);

// The capture source directory: two levels above capture 1's request-state directory.
Result<void, Error> check_capture_source_directory(ports::CaptureStore& store);

// The source's transcriber, wrapped by the echo canceller when its directory holds a snapshot,
// and failing its captures once a stop is requested.
Result<std::unique_ptr<ports::Transcriber>, Error> build_source_transcriber(
    const config::Config& config, const SourceExecutionPlan& plan, const adapters::CaptureSessionDirs& dirs,
    const diagnostics::LineLogger& logger, ports::TranscriptionProgressReporter& progress,
    providers::HeadStart head_start = {});

// A run from the command line that needs a cloud sign-in nobody has fails before anything of it
// is saved. The desktop checks access itself before it starts a job, and follows the check
// in the run's progress (a keyring prompt among it).
Result<void, Error> check_access_before_run(const config::Config& config,
                                            const cli::RetroactiveTranscribeCliCommand& command);

// Creates the run folders and records the run in the report at once, so that whatever fails
// afterwards, the report names the folder that exists; then saves the start conditions.
Result<adapters::CaptureSessionDirs, Error> create_run(const config::Config& config,
                                                       const cli::RetroactiveTranscribeCliCommand& command,
                                                       TranscriptionExecutionReport& report);

// The run's progress over `sources` sources, written to the command's progress file when it
// names one.
Result<adapters::FileTranscriptionProgressReporter, Error> create_progress(
    const config::Config& config, const cli::RetroactiveTranscribeCliCommand& command, const std::string& run_id,
    std::uint64_t sources);

// A run that failed before it saved any capture holds nothing to show or retry: it is deleted,
// and the report names no run. A run that saved a capture stays, listed as failed with what a
// retry needs. A deletion that fails becomes a warning; the library does not list such a run
// once this process has ended.
void discard_run_without_captures(const config::Config& config, TranscriptionExecutionReport& report,
                                  std::vector<std::string>& warnings);

// Releases the leases and the slot of `owner`; each error becomes a warning text.
std::vector<std::string> release_run(adapters::SqliteRecordingStore& store, const std::string& owner, bool leases);

// A completed transcription posts the desktop notification; when it cannot be posted, its
// text joins the warnings and the result stands.
void notify_completion(const config::Config& config, const Result<void, Error>& outcome,
                       std::vector<std::string>& warnings);

}  // namespace vd::bootstrap::transcribe
