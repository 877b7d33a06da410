#include "platform/login_item/login_item.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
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

namespace {

std::string_view trimmed_blank(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// The keys of the entry's "[Desktop Entry]" group (the first value of a repeated key); none when
// the file has no such group.
std::optional<std::map<std::string, std::string>> desktop_entry_keys(std::string_view text) {
  std::map<std::string, std::string> keys;
  bool seen = false;
  bool inside = false;
  while (!text.empty()) {
    const std::size_t end = std::min(text.find('\n'), text.size());
    const std::string_view line = trimmed_blank(text.substr(0, end));
    text.remove_prefix(std::min(end + 1, text.size()));
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      inside = line == "[Desktop Entry]";
      seen = seen || inside;
      continue;
    }
    if (!inside) continue;
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    keys.emplace(std::string(trimmed_blank(line.substr(0, eq))), std::string(trimmed_blank(line.substr(eq + 1))));
  }
  if (!seen) return std::nullopt;
  return keys;
}

}  // namespace

std::optional<std::string> desktop_exec_value(const fs::path& program, std::string_view arguments) {
  const std::string path = program.string();
  if (!is_valid_utf8(path)) return std::nullopt;
  // One quoted argument, in which '"', '`', '$' and '\\' take a backslash, and '%' is written as
  // "%%", the field code of a literal percent sign.
  std::string quoted = "\"";
  for (const char c : path) {
    if (c == '%') {
      quoted += "%%";
      continue;
    }
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  // GLib (2.74) refuses an entry whose first Exec word, read before "%%" becomes '%', names no
  // program; so a path with '%' is handed to /bin/sh as $0 and run by `exec`, where the path is
  // plain data (unlike env, which takes a word holding '=' for a variable).
  std::string exec = path.find('%') == std::string::npos
                         ? quoted
                         : "/bin/sh -c \"exec \\\"\\$0\\\" \\\"\\$@\\\"\" " + quoted;
  if (!arguments.empty()) exec += ' ', exec += arguments;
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
  return value;
}

std::optional<std::string> autostart_entry(const fs::path& program) {
  const auto exec = desktop_exec_value(program);
  if (!exec) return std::nullopt;
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Zozovezor\n"
         "Exec=" + *exec + "\n"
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

LoginItemState login_item_state(const Environment& env, std::string_view identifier, const fs::path& program) {
  const fs::path path = autostart_entry_path(env, identifier);
  auto text = read_file(path);
  if (!text) {
    std::error_code ec;
    return fs::symlink_status(path, ec).type() == fs::file_type::not_found ? LoginItemState::Missing
                                                                            : LoginItemState::Stale;
  }
  const auto keys = desktop_entry_keys(*text);
  const auto exec = desktop_exec_value(program);
  if (!keys || !exec) return LoginItemState::Stale;
  const auto value = [&](const char* key) -> std::string {
    auto it = keys->find(key);
    return it == keys->end() ? std::string() : it->second;
  };
  if (value("Type") != "Application" || value("Exec") != *exec) return LoginItemState::Stale;
  std::error_code ec;
  if (!fs::is_regular_file(program, ec) || ::access(program.c_str(), X_OK) != 0) return LoginItemState::Stale;
  const std::string hidden = value("Hidden"), allowed = value("X-GNOME-Autostart-enabled");
  if (hidden == "true" || hidden == "1" || allowed == "false" || allowed == "0") return LoginItemState::Disabled;
  return LoginItemState::Enabled;
}

}  // namespace vd::platform
