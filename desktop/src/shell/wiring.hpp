#pragma once
// How the shell puts its About window, deep links and media controls together.

#include <optional>

#include "backend/core/context.hpp"
#include "shell/about.hpp"

namespace desktop::shell {

// The profile's display-language preference, read with the engine's readers: "display_language"
// of a managed profile's settings.json, or the last VIDUZA_DAZO_DISPLAY_LANGUAGE of a dotenv
// configuration when it is "ja" or "en". Nothing when none is stored or the file cannot be read
// or parsed; the About item and window then follow the system's language.
std::optional<Language> profile_display_language(const backend::Context& ctx);

}  // namespace desktop::shell
