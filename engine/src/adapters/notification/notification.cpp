#include "adapters/notification/notification.hpp"
#include "platform/effects/effects.hpp"

#include <cstdlib>
#include <cstring>

#include "common/subprocess.hpp"
#include "common/files.hpp"
#include "common/text.hpp"

namespace vd::adapters {

namespace {

// The session variables a notification client needs to reach the user's notification service.
std::vector<std::string> session_environment() {
  std::vector<std::string> env;
  for (const char* name : {"DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR", "DISPLAY", "WAYLAND_DISPLAY", "HOME",
                           "LANG", "LC_ALL"}) {
    if (const auto value = platform::effects().env(name)) env.push_back(std::string(name) + "=" + *value);
  }
  return env;
}

// A graphical session the notification service lives in: a session bus (named, or at its
// systemd place in the runtime folder) or a display. Without one, notify-send can only fail.
bool has_graphical_session() {
  auto& effects = platform::effects();
  for (const char* name : {"DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "WAYLAND_DISPLAY"}) {
    if (const auto value = effects.env(name); value && !value->empty()) return true;
  }
  const auto runtime = effects.env("XDG_RUNTIME_DIR");
  std::error_code ec;
  return runtime && !runtime->empty() && std::filesystem::is_socket(std::filesystem::path(*runtime) / "bus", ec);
}

std::string trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string_view::npos) return {};
  return std::string(text.substr(first, text.find_last_not_of(" \t\r\n\f\v") - first + 1));
}

}  // namespace

std::string NotificationError::text() const {
  if (kind == Kind::NotStarted) return "desktop notification was not shown: could not run notify-send: " + io_error;
  std::string text = "desktop notification was not shown: notify-send ";
  text += status_code ? "exited with status " + std::to_string(*status_code) : std::string("was ended by a signal");
  if (!stderr_text.empty()) text += ": " + stderr_text;
  return text;
}

std::string completion_text(bool english) { return english ? kCompletedEn : kCompletedJa; }

Result<void, NotificationError> notify_transcription_completed(bool english, const std::filesystem::path& program) {
  if (!has_graphical_session()) return {};
  Subprocess child{.argv = {program.string(), "--app-name=viduza-dazo", kNotificationTitle, completion_text(english)},
                   .env = session_environment()};
  auto ran = child.run();
  if (!ran) {
    NotificationError e;
    e.io_error = ran.error().code != 0 ? errno_text(ran.error().code) : ran.error().text;
    return fail(std::move(e));
  }
  if (ran->exited && ran->exit_code == 0) return {};
  NotificationError e;
  e.kind = NotificationError::Kind::Failed;
  if (ran->exited) e.status_code = ran->exit_code;
  e.stderr_text = trimmed(to_valid_utf8(ran->stderr_data));
  return fail(std::move(e));
}

}  // namespace vd::adapters
