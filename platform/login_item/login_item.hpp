#pragma once
// The login item on Linux: an XDG autostart entry in ${XDG_CONFIG_HOME:-$HOME/.config}/autostart
// that starts the login starter (without arguments) when the user logs in.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/files.hpp"
#include "common/result.hpp"
#include "platform/paths/environment.hpp"

namespace vd::platform {

// <config>/autostart/<identifier>.desktop, with <config> the absolute XDG_CONFIG_HOME or
// HOME/.config.
std::filesystem::path autostart_entry_path(const Environment& env, std::string_view identifier);

// The Exec value, escaped as a string value, that starts `program` with `arguments` (field codes
// such as "%U", written as they stand) after it: the program path as one quoted argument (a '%'
// written "%%", since desktop readers take a lone one for the start of a field code), through
// /bin/sh when the path holds a '%', which GLib would otherwise refuse. None for a path that no
// entry can hold: not UTF-8, or a control character other than a line feed, a tab or a carriage
// return. The menu entry written at install (cmake/vd_desktop_exec.cmake) has the same form.
std::optional<std::string> desktop_exec_value(const std::filesystem::path& program, std::string_view arguments = {});

// The entry's text, its Exec the `desktop_exec_value` of the program; none for a path that no
// entry can hold, and registering such a program fails.
std::optional<std::string> autostart_entry(const std::filesystem::path& program);

Result<void, FileError> register_login_item(const Environment& env, std::string_view identifier,
                                            const std::filesystem::path& program);
// Removing an entry that is not there succeeds.
Result<void, FileError> unregister_login_item(const Environment& env, std::string_view identifier);

// What the entry of `identifier` does at login:
// - `Missing`: there is no entry;
// - `Enabled`: it starts `program` (its Exec is the one we write for it, and the program is an
//   executable file) and the desktop's settings let it run;
// - `Disabled`: it starts `program`, but the desktop's settings turned it off (Hidden=true or
//   X-GNOME-Autostart-enabled=false);
// - `Stale`: it does not start `program`: it names another program (a moved or removed bundle),
//   the program is gone, or the entry cannot be read as one.
enum class LoginItemState { Missing, Enabled, Disabled, Stale };
LoginItemState login_item_state(const Environment& env, std::string_view identifier,
                                const std::filesystem::path& program);

}  // namespace vd::platform
