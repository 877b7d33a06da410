#pragma once
// The backend's start-up: decides which engine the desktop talks to (stored connection,
// development fallback, or the managed profile made anew by the engine's initialize command),
// writes it to `connection.json`, and signals readiness through the ready file when asked to.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "backend/core/context.hpp"

namespace desktop::backend {

// The working directory of every unmanaged connection: "execution" in the state folder.
Result<std::filesystem::path> execution_directory(const Context& ctx);

// Runs the bundled engine's "config initialize --root <root>" and returns the managed connection.
Result<Connection> initialize_connection(const Context& ctx, const std::filesystem::path& profile_root);

// Starts what may run only once the service terms are accepted: the engine diagnostics of a
// managed profile (event delivery and the crash report handler) and the calendar watcher.
// Failures are dropped. Called by `setup` and by the acceptance that completes the setup.
void start_accepted_services(const Context& ctx);

// The start-up hook: `arguments` is the desktop's command line (for "--verification-recordings").
// On success the context holds the connection, which `connection.json` holds too. `shell_services`
// (the About menu, the person-summary scheduler) runs once the connection is registered, before
// the accepted services start and before the ready file signals that start-up has finished.
Result<void> setup(Context& ctx, const std::vector<std::string>& arguments,
                   const std::function<void()>& shell_services = {});

// The stored connection, completed, when `connection.json` exists; else `setup`. For tools
// (the probe) that run one command against the connection the desktop uses.
Result<void> load_or_setup(Context& ctx);

}  // namespace desktop::backend
