#pragma once
// The `transcript` subcommands that change a saved conversation: export-summary, delete and
// rename (printed through the transcript printer), regenerate-summary, retry-failed, and
// display-alignment, which only adds a cache file beside the run.

#include <filesystem>
#include <variant>
#include <optional>
#include <string>

#include "application/ports/transcription_list_store.hpp"
#include "cli/action.hpp"
#include "config/config.hpp"
#include "platform/paths/environment.hpp"

namespace vd::bootstrap {

// The subcommands that change a run and print through the transcript printer.
using TranscriptEditCommand = std::variant<cli::TranscriptCliCommand::ExportSummary,
                                           cli::TranscriptCliCommand::Delete, cli::TranscriptCliCommand::Rename>;

// export-summary, delete or rename over the library at `roots`; returns the exit status.
int run_transcript_edit_action(const config::StorageRoots& roots, const TranscriptEditCommand& command);

// Gives one saved utterance (with `--whole-conversation`, also the unidentified utterances of
// the same voice) a registered speaker; prints nothing, or with `--json` the saved record.
int correct_speaker_action(const config::StorageRoots& roots, const cli::TranscriptCliCommand::CorrectSpeaker& command,
                           const platform::Environment& env);

// The registered voices an utterance resembles, as one compact JSON line.
int speaker_matches_action(const config::StorageRoots& roots, const cli::TranscriptCliCommand::SpeakerMatches& command,
                           const platform::Environment& env);

// The run's final transcript with its fixed-speaker sources re-timed on this machine, one
// compact segment per line; the run is not changed.
int retime_action(const config::StorageRoots& roots, const std::string& run_id);

// Regenerates the run's title, summary and outline with the providers it was saved with;
// prints "Summary regenerated: <run id>".
int regenerate_summary_action(const config::Config& config, const std::string& run_id);

// Re-transcribes the run's failed captures from their saved audio with the providers the run
// was saved with, then lets its title, summary and outline be generated. Prints nothing on
// success; a failure is written to the progress file (when given) and to standard error.
int retry_failed_action(const config::Config& config, const std::string& run_id,
                        const std::optional<std::string>& progress_path);

// Sentence display times of the run from the local drafts of the same time, as one JSON line.
int display_alignment_action(const std::filesystem::path& storage_root, const std::filesystem::path& recording_root,
                             const std::string& run_id);

}  // namespace vd::bootstrap
