#pragma once
// What the entry calls in the shell's other modules. Each has a do-nothing default (modules.cpp,
// weak) that the module's own file replaces by defining the same function.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace desktop::shell {
class Shell;
}

namespace desktop::about {
// Once the shell is set up, before the main window exists: the application menu, the About
// window, and the shell commands they answer (app_info, close_about, show_update_window).
void install(shell::Shell& shell);
}  // namespace desktop::about

namespace desktop::deep_link {
// Once the shell is set up: the commands transcript_link and current_deep_link.
void install(shell::Shell& shell);
// The system handed the application these URLs (a clicked link, a forwarded launch). Called on
// the main thread, possibly before the interface has loaded.
void opened(shell::Shell& shell, const std::vector<std::string>& urls);
}  // namespace desktop::deep_link

namespace desktop::media_controls {
// Once the shell is set up: the media-key service and the command update_media_controls.
void install(shell::Shell& shell);
}  // namespace desktop::media_controls

namespace desktop::updates {
// Applies a staged update of the application with this identifier. Returns when there is
// nothing to apply or the step failed (its failure text); replaces the process on success.
std::optional<std::string> apply_pending(std::string_view identifier);
}  // namespace desktop::updates

namespace desktop::speakers {
// Stops the person-summary scheduler and its child processes.
void stop_summary_scheduler();
}  // namespace desktop::speakers

namespace desktop::local_models {
// Stops a running local-model preparation.
void stop_preparation(shell::Shell& shell);
}  // namespace desktop::local_models
