#pragma once
// The `sources` command family: the registered recording sources and read-only views of the
// rolling recording, for the desktop. Success prints one compact JSON value (object keys in
// ascending order) on standard output; a failure prints {"error": <text>} on standard error.

#include <filesystem>

#include "cli/action.hpp"
#include "platform/paths/environment.hpp"

namespace vd::bootstrap::sources {

// Returns the exit status: 0 after printing the result, 1 after printing the error. Only
// `location` reads the configuration at `configuration_path`.
int run(const cli::SourcesCliCommand& command, const std::filesystem::path& configuration_path,
        const platform::Environment& env);

}  // namespace vd::bootstrap::sources
