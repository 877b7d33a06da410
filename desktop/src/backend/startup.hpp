#pragma once
// The backend's start-up: decides which engine the desktop talks to (stored connection,
// development fallback, or the managed profile made anew by the engine's initialize command),
// writes it to `connection.json`, and signals readiness through the ready file when asked to.

#include <filesystem>
#include <string>
#include <vector>

#include "backend/context.hpp"

namespace desktop::backend {

// The working directory of every unmanaged connection: "execution" in the state folder.
Result<std::filesystem::path> execution_directory(const Context& ctx);

// Runs the bundled engine's "config initialize --root <root>" and returns the managed connection.
Result<Connection> initialize_connection(const Context& ctx, const std::filesystem::path& profile_root);

// The start-up hook: `arguments` is the desktop's command line (for "--verification-recordings").
// On success the context holds the connection, which `connection.json` holds too.
Result<void> setup(Context& ctx, const std::vector<std::string>& arguments);

// The stored connection, completed, when `connection.json` exists; else `setup`. For tools
// (the probe) that run one command against the connection the desktop uses.
Result<void> load_or_setup(Context& ctx);

}  // namespace desktop::backend
