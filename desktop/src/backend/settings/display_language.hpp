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

// Whether the window follows the system's language. The profile then still names the language
// shown, which the recording agent and the engine read (they read Japanese where it names none);
// the choice itself is the window's, kept in its state folder ("display-language.json").
bool display_follows_system(const std::filesystem::path& state_directory);
Result<void> set_display_follows_system(const std::filesystem::path& state_directory, bool follows);

}  // namespace desktop::backend
