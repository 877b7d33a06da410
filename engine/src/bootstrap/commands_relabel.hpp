#pragma once
// The relabel commands: `relabel` gives the sources of a saved run new speaker labels with new
// speaker settings and rebuilds its final transcript and title; `transcript relabel-registered`
// inspects, then applies, a speaker-only relabel of one source against registered voices.

#include <filesystem>
#include <optional>
#include <string>

#include "adapters/conversation_library/relabel_run_store.hpp"
#include "application/ports/transcriber.hpp"
#include "cli/action.hpp"
#include "config/config.hpp"
#include "diagnostics/line_logger.hpp"
#include "domain/source.hpp"

namespace vd::bootstrap {

// The whole `relabel` command over the configured storage; returns the exit status.
// `settings_path` is the configuration file in effect, named in the remedy of a failure.
int run_relabel_command(const config::Config& config, const cli::RelabelCliCommand& command, bool json,
                        const std::filesystem::path& settings_path);

// One source: relabels its captures, records its new settings and prints the counts.
int run_relabel_action(const config::Config& config, const adapters::FileSystemRelabelRunStore& run,
                       const domain::TranscriptSource& source, const cli::SourceSpeakerConfig& speakers,
                       const diagnostics::LineLogger& logger, ports::TranscriptionProgressReporter& progress,
                       const std::filesystem::path& settings_path);

// Rebuilds the run's final transcript, title, summary and outline from its sources.
int refresh_relabel_output_action(const config::Config& config, adapters::FileSystemRelabelRunStore& run);

// `transcript relabel-registered`: JSON on standard output; 0, 1, 3, or 130 when canceled.
int registered_relabel_action(const config::Config& config, const cli::TranscriptCliCommand::RelabelRegistered& command,
                              const std::filesystem::path& settings_path);

}  // namespace vd::bootstrap
