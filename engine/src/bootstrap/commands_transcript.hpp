#pragma once
// The `transcript` command family: listing, reading, searching and inspecting saved runs of
// the conversation library.

#include <variant>

#include "cli/action.hpp"
#include "config/config.hpp"

namespace vd::bootstrap {

// The subcommands that only read the library.
using TranscriptReadCommand =
    std::variant<cli::TranscriptCliCommand::List, cli::TranscriptCliCommand::Show, cli::TranscriptCliCommand::Search,
                 cli::TranscriptCliCommand::Path, cli::TranscriptCliCommand::Inspect>;

// Runs one reading subcommand over the library at `roots`; returns the exit status.
int run_transcript_action(const config::StorageRoots& roots, const TranscriptReadCommand& command);

}  // namespace vd::bootstrap
