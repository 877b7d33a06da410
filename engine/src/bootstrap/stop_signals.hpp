#pragma once
// Stopping a command on SIGINT, SIGTERM or SIGHUP. The signal does not end the process where it
// stands: it is recorded as a stop request (common/stop_request), the children the
// command runs are killed, network transfers and waits end, the command unwinds through its own
// clean-up (its temporary folders go), and it exits 130 with a text that says what was kept (a
// command that only reads says that nothing was changed).

#include <optional>
#include <string>

#include "cli/action.hpp"

namespace vd::bootstrap {

// True for every command but help, the root lookup and the background services (the recorder,
// the draft worker, the calendar watcher); those keep the signals' usual effect or their own.
bool stops_in_order(const cli::CliAction& action);

// Records SIGINT, SIGTERM and SIGHUP as stop requests from now on; a signal whose inherited
// disposition `was_ignored` reports as ignored stays ignored. Called while SIGINT and SIGTERM
// are still held, so one sent before this call is recorded, not lost.
void catch_stop_signals(bool (*was_ignored)(int signal_number));

// The exit status and the text of a command that a stop request reached: 130, and what was kept,
// told by whether the command still finished (`exit_code` 0). No text for a transcription that
// said it itself.
struct StoppedCommand {
  int exit_code = 130;
  std::optional<std::string> text;
};
StoppedCommand stopped_command(const cli::CliAction& action, int exit_code);

}  // namespace vd::bootstrap
