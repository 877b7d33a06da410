#pragma once
// The shell's half of the page bridge, for the window set-up: the script every page gets and the
// message handler that carries its calls to the shell. Main thread only.

#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

namespace desktop::shell {

class Shell;

// Installs the bridge script in `content` and routes its messages to `shell` as calls of the
// window `label`.
void connect_bridge(WebKitUserContentManager* content, Shell* shell, const std::string& label);

}  // namespace desktop::shell
