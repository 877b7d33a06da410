#pragma once
// The `draft` family: the local drafts' switch, status, list, audio and retry, and `draft watch`,
// the background worker the recording agent keeps running.

#include <filesystem>

#include "cli/action.hpp"
#include "platform/paths/environment.hpp"

namespace vd::bootstrap::drafts {

// The exit status: 0 on success, 1 on failure (its text on standard error).
int run(const cli::DraftCliCommand& command, const std::filesystem::path& settings_path,
        const platform::Environment& env);

}  // namespace vd::bootstrap::drafts
