#pragma once
// Applications as the recorder sees them on Linux: desktop entries (XDG `.desktop` files) and
// the processes that belong to them.
//
// An application is a desktop-entry id ("org.example.App" for
// `applications/org/example.App.desktop` or `applications/org.example.App.desktop`), named by
// the entry's `Name`. Its install path is the folder its program lives in: the real path of
// the `Exec` program's folder, one level up when that folder is called "bin". A program that
// sits in a shared program folder (/usr/bin and the like) has no folder of its own; there the
// install path is the program itself. A process belongs to the application when its
// executable (`/proc/<pid>/exe`) is the install path or lies below it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vd::platform::audio {

struct DesktopApplication {
  std::string id;            // desktop-entry id
  std::string name;          // `Name`, or the id when the entry has none
  std::string program;       // real path of the program the entry starts
  std::string install_path;  // see above
  // The `Exec` line's arguments after the program, field codes (%u, %F, ...) left out: what tells
  // apart applications that one shared launcher starts (`flatpak run org.a.App`).
  std::string arguments;
  bool shown = true;  // false for `NoDisplay=true`: launchable, but not offered in application lists
  bool operator==(const DesktopApplication&) const = default;
};

// What one desktop file says, before its program is looked up.
struct DesktopEntry {
  std::string type;
  std::string name;
  std::string exec;
  std::string try_exec;
  bool hidden = false;
  bool no_display = false;
};

// Reads the [Desktop Entry] group of a desktop file (other groups, comments and localised
// keys are skipped). None when the text has no such group.
std::optional<DesktopEntry> parse_desktop_entry(std::string_view text);

// The program of an `Exec` line: its first word, with the desktop-entry quoting rules applied.
std::string exec_program(std::string_view exec);

// The install path of a program at real path `program` (see the header comment).
std::string install_path_of(const std::string& program);

// True when `path` equals `root` or lies below it, compared by whole path components; both
// must be absolute.
bool path_within(std::string_view path, std::string_view root);

// The applications folders in lookup order: $XDG_DATA_HOME/applications (default
// ~/.local/share), then each $XDG_DATA_DIRS entry's (default /usr/local/share:/usr/share).
std::vector<std::string> application_dirs();

// Every launchable application entry (Type=Application, not Hidden, with a program that
// exists); for an id found in several folders the first folder wins. Sorted by id.
std::vector<DesktopApplication> installed_applications();

// The applications a person may choose from: the installed ones without `NoDisplay=true`, one per
// application. Entries that start the same program of their own folder are one application (the
// first id wins); entries that start a shared launcher (a program in a shared folder, such as
// /usr/bin/flatpak) are told apart by their arguments. Sorted by id.
std::vector<DesktopApplication> listed_applications();

// What makes two entries one application in `listed_applications`.
std::string listing_key(const DesktopApplication& app);

// The entry with this id, or none.
std::optional<DesktopApplication> find_application(std::string_view id);

// The application a path names: a `.desktop` file inside an applications folder, or an
// install path of an entry. None otherwise.
std::optional<DesktopApplication> application_at(std::string_view path);

struct ProcessInfo {
  std::int32_t pid = 0;
  std::string executable;  // real path; empty when it cannot be read
};

// The processes whose executable can be read (processes of other users are left out).
std::vector<ProcessInfo> running_processes();

// The real path of a process's executable; empty when it cannot be read or the process is gone.
std::string process_executable(std::int32_t pid);

}  // namespace vd::platform::audio
