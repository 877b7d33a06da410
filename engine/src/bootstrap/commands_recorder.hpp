#pragma once
// The `recorder` commands (run the continuous recorder, or send it one control command) and
// the `recording` commands (coverage and suggestions of the recording index).

#include <cstdint>
#include <filesystem>
#include <vector>

#include "cli/action.hpp"
#include "config/recording.hpp"
#include "diagnostics/line_logger.hpp"
#include "domain/source.hpp"

namespace vd::bootstrap {

// `recorder run` blocks until the service stops: 0 after an orderly stop, 1 with the error's
// text on standard error. The other subcommands print the reply: 0 for a status or an accepted
// reply, 1 for an error reply or a failed exchange.
int run_recorder_action(config::RecordingConfig recording, const cli::RecorderCommand& command,
                        const diagnostics::LineLogger& logger);

// Says that no recorder runs for this profile and how to start one.
extern const char* const kNoRecorderText;

// False when nothing listens on the control socket in `recording_root`: no recorder runs for
// this profile. A recorder that accepts but does not answer in time still counts as running.
bool recorder_listens(const std::filesystem::path& recording_root);

// `recording coverage` (and `recording suggestions`, not available in this build).
int run_recording_action(const config::RecordingConfig& recording, const cli::RecordingCommand& command);

}  // namespace vd::bootstrap
