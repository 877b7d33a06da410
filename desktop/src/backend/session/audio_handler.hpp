#pragma once
// Opening an audio file for the user: only in the desktop's default application for the file's
// audio type. A generic opener would start whatever the file's type names, a program or a
// desktop entry included; this never does.

#include <filesystem>

#include "backend/core/error.hpp"

// GIO's launch context (gio/gio.h), named here without GIO's headers.
typedef struct _GAppLaunchContext GAppLaunchContext;

namespace desktop::backend {

// The file must be a regular file (not a link) whose content is audio; it is handed to the
// default application of that audio type. Refusals are `Invalid`.
// The application starts without the API keys of the desktop's environment.
Result<void> open_with_audio_handler(const std::filesystem::path& path);

// A launch context for programs the desktop has GLib start for the user (an audio player, a
// link's browser): the desktop's environment without the API keys. Released with
// g_object_unref.
GAppLaunchContext* keyless_launch_context();

// Takes the API keys out of this process's own environment, so that no program started
// without an explicit environment (by GLib, GTK or WebKit) inherits them; the engine receives
// them only from the environment kept at start-up, where it is allowed to. Call it while the
// process has a single thread.
void withhold_keys_from_inherited_environment();

}  // namespace desktop::backend
