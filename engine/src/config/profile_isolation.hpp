#pragma once
// The isolation of a verification profile: a development build's profile must keep all its
// storage inside its own folder, so that testing never touches the user's real recordings.

#include <filesystem>

#include "common/result.hpp"
#include "config/profile.hpp"

namespace vd::config::profile {

// Loads the profile's settings (settings.json, else a converted settings.env, else the
// defaults of `root`) and checks the conversation, audio and recording roots, in that order:
// each lies inside `root` without a ".." component, an existing one also after links are
// resolved, and the recording root is exactly `<root>/recording`. Failures are `Invalid`
// "Verification requires <data|audio|recording> inside its own profile" or "Verification
// rejects external <name> symlink"; `Io` when a path cannot be resolved; `Settings` when the
// settings cannot be loaded.
Result<void, ProfileError> validate_isolation(const std::filesystem::path& root);

}  // namespace vd::config::profile
