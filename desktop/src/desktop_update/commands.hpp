#pragma once
// The updater's commands as the interface calls them: status, check, download, cancel, the
// install request and the distribution credentials. Errors are the updater's codes.

#include <functional>
#include <string>

#include "common/result.hpp"
#include "desktop_update/client.hpp"

namespace desktop::desktop_update::commands {

client::Status app_update_status(client::Updates& updates, const Host& host);
vd::Result<client::Status, Code> check_app_update(client::Updates& updates, const Host& host);
vd::Result<client::Status, Code> download_app_update(client::Updates& updates, const Host& host);
void cancel_app_update(client::Updates& updates);
// Checks the staged update again and writes the install request; then `restart` is called
// (the application ends and starts again, which installs it).
vd::Result<void, Code> apply_app_update(client::Updates& updates, const Host& host, const std::function<void()>& restart);
vd::Result<void, Code> save_update_credentials(const Host& host, const std::string& username, const std::string& password);

}  // namespace desktop::desktop_update::commands
