#include "platform/login_item/login_item.hpp"

#include <cerrno>
#include <system_error>

#include "platform/paths/paths.hpp"
#include "common/text.hpp"
#include "platform/effects/effects.hpp"

namespace vd::platform {

namespace fs = std::filesystem;

fs::path autostart_entry_path(const Environment& env, std::string_view identifier) {
  fs::path config;
  if (auto xdg = env.get("XDG_CONFIG_HOME"); xdg && !xdg->empty() && (*xdg)[0] == '/') config = *xdg;
  else config = home_dir(env) / ".config";
  return config / "autostart" / (std::string(identifier) + ".desktop");
}

std::optional<std::string> autostart_entry(const fs::path& program) {
  const std::string path = program.string();
  if (!is_valid_utf8(path)) return std::nullopt;
  // The Exec value first: one quoted argument, in which '"', '`', '$' and '\' take a backslash
  // and a literal '%' is "%%" (field codes start with '%').
  std::string exec = "\"";
  for (const char c : path) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') exec += '\\';
    if (c == '%') exec += '%';
    exec += c;
  }
  exec += '"';
  // Then the escapes of a string value, which readers undo before they read the quoting: each
  // backslash is doubled, and a line feed (raw, it would end the line and could start another
  // key), a tab and a carriage return become a backslash and 'n', 't' or 'r'. Other control
  // characters have no form.
  std::string value;
  for (const char c : exec) {
    switch (c) {
      case '\\': value += "\\\\"; break;
      case '\n': value += "\\n"; break;
      case '\t': value += "\\t"; break;
      case '\r': value += "\\r"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return std::nullopt;
        value += c;
    }
  }
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Zozovezor\n"
         "Exec=" + value + "\n"
         "NoDisplay=true\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

Result<void, FileError> register_login_item(const Environment& env, std::string_view identifier,
                                            const fs::path& program) {
  const auto entry = autostart_entry(program);
  if (!entry) {
    return fail(FileError{EINVAL, program.string() + ": an autostart entry cannot name this program path", "write"});
  }
  const fs::path path = autostart_entry_path(env, identifier);
  VD_TRY(create_private_dirs(path.parent_path()));
  return effects().replace_file(path, *entry, {.mode = 0644});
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
