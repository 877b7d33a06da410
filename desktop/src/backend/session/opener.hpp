#pragma once
// The desktop session's providers on Linux: audio files open in the default audio application
// (never a generic opener), files are shown through the file manager's D-Bus ShowItems (else
// their folder is opened), links open through xdg-open; the login item is the XDG autostart
// entry. Whatever the desktop opens for the user is started detached and left running.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/core/context.hpp"

namespace desktop::backend {

std::shared_ptr<Opener> system_opener(const Context& ctx);
std::shared_ptr<LoginItem> system_login_item(const Context& ctx);

// Gives the context the system's providers (and the job view of the job family).
void install_system_providers(Context& ctx);

// "file://" and the path with every byte outside the unreserved set and "/" percent-encoded.
std::string file_uri(const std::filesystem::path& path);

// The executable file `name` in the first folder of the environment's PATH that has one; none
// when no folder has it (relative folders are skipped).
std::optional<std::filesystem::path> find_program(const std::vector<std::string>& environment, std::string_view name);

// Starts a program for the user (a browser, a file manager, a settings window) and leaves it to
// run (`vd::Subprocess::start_released`): never waited for, never killed, never our zombie, in a
// session of its own and without the API keys of `environment`. Only a failure to start it is
// reported: `Io` with the reason, also when the program cannot be executed.
Result<void> launch_detached(const std::vector<std::string>& environment, const std::vector<std::string>& argv);

}  // namespace desktop::backend
