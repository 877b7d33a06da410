#include "platform/login_item/login_item.hpp"

#include <cerrno>
#include <system_error>

#include "platform/paths/paths.hpp"
#include "platform/effects/effects.hpp"

namespace vd::platform {

namespace fs = std::filesystem;

fs::path autostart_entry_path(const Environment& env, std::string_view identifier) {
  fs::path config;
  if (auto xdg = env.get("XDG_CONFIG_HOME"); xdg && !xdg->empty() && (*xdg)[0] == '/') config = *xdg;
  else config = home_dir(env) / ".config";
  return config / "autostart" / (std::string(identifier) + ".desktop");
}

std::string autostart_entry(const fs::path& program) {
  // Inside a quoted Exec argument '"', '`', '$' and '\' are escaped with a backslash, and a
  // literal '%' is written "%%" (field codes start with '%').
  std::string quoted = "\"";
  for (char c : program.string()) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Zozovezor\n"
         "Exec=" + quoted + "\n"
         "NoDisplay=true\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

Result<void, FileError> register_login_item(const Environment& env, std::string_view identifier,
                                            const fs::path& program) {
  const fs::path path = autostart_entry_path(env, identifier);
  VD_TRY(create_private_dirs(path.parent_path()));
  return effects().replace_file(path, autostart_entry(program), {.mode = 0644});
}

Result<void, FileError> unregister_login_item(const Environment& env, std::string_view identifier) {
  const fs::path path = autostart_entry_path(env, identifier);
  std::error_code ec;
  if (!fs::remove(path, ec) && ec) return fail(FileError::from_errno("remove", path, ec.value()));
  return {};
}

bool login_item_registered(const Environment& env, std::string_view identifier) {
  std::error_code ec;
  return fs::is_regular_file(autostart_entry_path(env, identifier), ec);
}

}  // namespace vd::platform
