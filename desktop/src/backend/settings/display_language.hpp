#pragma once
// Where a saved display language goes beyond the profile: the shell installs the step that
// retitles the About menu item and window and announces "display-language-changed". Without a
// shell (the headless probe, tests) nothing is installed and applying does nothing.

#include <filesystem>
#include <functional>
#include <string_view>

#include "backend/core/error.hpp"

namespace desktop::backend {

// `code` is "ja" or "en".
using DisplayLanguageApplier = std::function<Result<void>(std::string_view code)>;

// Replaces the installed step; an empty one removes it.
void set_display_language_applier(DisplayLanguageApplier applier);

// Runs the installed step; success when none is installed.
Result<void> apply_display_language(std::string_view code);

// The window follows the system's language while the profile's `settings.json` names no
// `display_language`; the recording agent and the engine then speak the system's language too.
//
// The previous version kept "Use system language" in the window's state folder
// ("display-language.json") and named the language shown in the profile all the same. Such a
// choice is read as following the system: `display_follows_system` tells whether one is there,
// and `migrate_display_follows_system` moves it into the profile (the language removed from
// `settings.json` under the settings lock, then the file removed) and answers whether there was
// one. When the profile cannot be changed now, the file stays for the next read.
bool display_follows_system(const std::filesystem::path& state_directory);
bool migrate_display_follows_system(const std::filesystem::path& state_directory,
                                    const std::filesystem::path& profile_root);
// Removes the previous version's choice; a language saved since replaces it.
Result<void> forget_display_follows_system(const std::filesystem::path& state_directory);

}  // namespace desktop::backend
