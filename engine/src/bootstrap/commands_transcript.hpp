#pragma once
// The `transcript` command family: listing, reading, searching and inspecting saved runs of
// the conversation library.

#include "cli/action.hpp"
#include "config/config.hpp"

namespace vd::bootstrap {

// Runs one reading subcommand (list, show, search, path, inspect) over the library at `roots`;
// returns the exit status. The dispatcher serves the others through commands_transcript_edit
// and never passes them here.
int run_transcript_action(const config::StorageRoots& roots, const cli::TranscriptCliCommand& command);

}  // namespace vd::bootstrap
