#pragma once
// The user's per-application folders on Linux, in place of the folders under HOME/Library:
//   Application Support -> ${XDG_DATA_HOME:-$HOME/.local/share}
//   Caches              -> ${XDG_CACHE_HOME:-$HOME/.cache}
//   Logs                -> ${XDG_STATE_HOME:-$HOME/.local/state}
// An XDG variable counts only when it holds an absolute path (relative values are ignored,
// as the XDG base directory rules require). Without HOME the fallbacks are relative paths.

#include <filesystem>

#include "common/files.hpp"
#include "common/result.hpp"
#include "platform/paths/environment.hpp"

namespace vd::platform {

// HOME as given (no check), or an empty path when unset.
std::filesystem::path home_dir(const Environment& env);

std::filesystem::path application_support_dir(const Environment& env);
std::filesystem::path caches_dir(const Environment& env);
std::filesystem::path logs_dir(const Environment& env);

// Creates the folder with missing ancestors, each created one 0700, the folder itself set to
// 0700 whatever the umask, and returns it.
Result<std::filesystem::path, FileError> ensure_application_support_dir(const Environment& env);

}  // namespace vd::platform
