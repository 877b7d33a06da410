#pragma once
// The managed profile as the settings commands reach it: its folder beside `settings.json`,
// and changes of `settings.json` made under the profile's settings lock, as every writer does.

#include <filesystem>
#include <functional>

#include "backend/core/context.hpp"
#include "desktop_api/desktop_api.hpp"

namespace desktop::backend {

// The folder that holds the connection's configuration file; "Missing profile" when it has none.
Result<std::filesystem::path> profile_folder(const Connection& c);

// Reads `settings.json` of `folder` under `settings.lock` (taken without waiting), applies
// `change` and writes the settings back validated and atomically. Every failure is `Invalid`
// with the profile error's text ("another settings update is in progress" while it is held).
Result<void> update_profile_settings(const std::filesystem::path& folder,
                                     const std::function<void(vd::config::Settings&)>& change);

// The build's authentication environment: only local and staging builds accept the user's own
// service keys.
bool own_keys_allowed();
inline constexpr const char* kOwnKeysRefused = "BYOK settings require a local or staging authentication environment.";

}  // namespace desktop::backend
