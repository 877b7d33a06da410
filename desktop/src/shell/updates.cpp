// The staged install at start-up: runs in the instance that stays, before the shared state.
#include <gio/gio.h>

#include <filesystem>
#include <system_error>

#include "desktop_update/pending.hpp"
#include "shell/modules.hpp"

namespace desktop::updates {

std::optional<std::string> apply_pending(std::string_view identifier) {
  // The program's path as started, taken before anything is moved.
  std::error_code ec;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return ec.message();
  const std::vector<std::string> arguments = desktop_update::pending::own_arguments();
  desktop_update::pending::Options options;
  // The new program registers the same application name on the session bus: give it up first.
  options.before_restart = [] {
    GApplication* app = g_application_get_default();
    GDBusConnection* bus = app != nullptr ? g_application_get_dbus_connection(app) : nullptr;
    if (bus != nullptr) g_dbus_connection_close_sync(bus, nullptr, nullptr);
  };
  return desktop_update::pending::apply_pending(identifier, program, arguments, options);
}

}  // namespace desktop::updates
