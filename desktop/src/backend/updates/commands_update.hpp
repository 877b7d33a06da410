#pragma once
// What the updater's commands take from outside the table: the running application as the
// updater sees it, and the restart after an install request. Tests and the probe replace them.

#include <functional>

#include "backend/core/context.hpp"
#include "desktop_update/client.hpp"

namespace desktop::backend {

// Replaces the running application the commands work on; an empty function restores it.
void set_update_host(std::function<desktop::desktop_update::Host(const Context&)> host);

// Replaces the restart that follows an install request (by default this process is replaced by
// its own program, whose start installs the update); an empty function restores it.
void set_update_restart(std::function<void()> restart);

}  // namespace desktop::backend
