#pragma once
// Choosing the configuration path of an engine process.

#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/paths/environment.hpp"

namespace vd::config {

// The application identifier of this build (the CFBundleIdentifier of its bundle, set when the
// build is configured): the engine reads the profile of that identifier when no --config is
// given, the one the desktop, the agent and the launcher of the same build use.
std::string_view build_identifier();

// `--config` when given; else VIDUZA_DAZO_DOTENV_PATH when set (even empty); else
// settings.json in the build's profile under the Application Support folder. Never fails and
// does not check that the file exists.
std::filesystem::path resolve_config_path(const std::optional<std::filesystem::path>& config_option,
                                          const platform::Environment& env);

// True when the path's final component has the extension "json" exactly (lower case, after
// the last dot, and not a bare ".json").
bool is_settings_path(const std::filesystem::path& path);

}  // namespace vd::config
