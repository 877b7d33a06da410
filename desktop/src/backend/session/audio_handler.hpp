#pragma once
// Opening an audio file for the user: only in the desktop's default application for the file's
// audio type. A generic opener would start whatever the file's type names, a program or a
// desktop entry included; this never does.

#include <filesystem>

#include "backend/core/error.hpp"

namespace desktop::backend {

// The file must be a regular file (not a link) whose content is audio; it is handed to the
// default application of that audio type. Refusals are `Invalid`.
Result<void> open_with_audio_handler(const std::filesystem::path& path);

}  // namespace desktop::backend
