#pragma once
// Applications as the recorder sees them on Linux: desktop entries (XDG `.desktop` files) and
// the processes that belong to them.
//
// An application is a desktop-entry id ("org.example.App" for
// `applications/org/example.App.desktop` or `applications/org.example.App.desktop`), named by
// the entry's `Name`. Its install path is the folder its program lives in: the real path of
// the `Exec` program's folder, one level up when that folder is called "bin". A program that
// sits in a shared program folder (/usr/bin and the like) has no folder of its own; there the
// install path is the program itself.
//
// Which processes belong to an application depends on what its entry starts (`process_belongs`):
//
// | entry (`ApplicationKind`)                   | a process belongs to it when                       |
// |---------------------------------------------|----------------------------------------------------|
// | Flatpak: `X-Flatpak=<id>`, or Exec          | its Flatpak application id is <id>: the `name` of  |
// |   `flatpak run [options] <id> ...`          |   [Application] in the sandbox's `.flatpak-info`   |
// |                                             |   (through /proc/<pid>/root), else its cgroup      |
// |                                             |   scope `app-flatpak-<id>-<n>.scope`               |
// | Snap: `X-SnapInstanceName=<name>`, or Exec  | its cgroup scope is `snap.<name>.<app>-...` (the   |
// |   `[env VAR=value ...] /snap/bin/<name>[.<app>]` |   app too, when the entry names one)          |
// | Launcher: a program in a shared folder,     | it is no sandboxed process, its executable is the  |
// |   started with arguments                    |   program, and its arguments hold the entry's      |
// |                                             |   (field codes left out) in order, side by side    |
// | Program: anything else                      | it is no sandboxed process and its executable is   |
// |                                             |   the install path or lies below it; for a shared  |
// |                                             |   program, no Launcher entry of the same program   |
// |                                             |   matches it                                       |
//
// A Flatpak entry's install path is the application's folder in its installation
// (`<installation>/app/<id>`, the installation being the folder whose `exports/share/applications`
// holds the entry), a snap's `/snap/<name>`.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/audio/stream_origin.hpp"

namespace vd::platform::audio {

enum class ApplicationKind { Program, Launcher, Flatpak, Snap };

struct DesktopApplication {
  std::string id;            // desktop-entry id
  std::string name;          // `Name`, or the id when the entry has none
  std::string program;       // real path of the program the entry starts
  std::string install_path;  // see above
  // The `Exec` line's arguments after the program, field codes (%u, %F, ...) left out: what tells
  // apart applications that one shared launcher starts (`flatpak run org.a.App`).
  std::string arguments;
  // false for `NoDisplay=true`, and for a script in a shared folder (its processes run another
  // program): launchable, but not offered in application lists
  bool shown = true;
  ApplicationKind kind = ApplicationKind::Program;
  std::string sandbox_id;  // Flatpak: the application id; Snap: the snap's instance name
  std::string snap_app;    // Snap: the app of the snap that the entry starts; empty when it names none
  std::vector<std::string> launch_arguments;  // Launcher: the `Exec` words after the program, no field codes
  // Program, in a shared folder: the `launch_arguments` of the Launcher entries of the same program
  std::vector<std::vector<std::string>> sibling_launches;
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
  std::string flatpak;        // `X-Flatpak`: the Flatpak application id of an exported entry
  std::string snap_instance;  // `X-SnapInstanceName`
};

// Reads the [Desktop Entry] group of a desktop file (other groups, comments and localised
// keys are skipped). None when the text has no such group.
std::optional<DesktopEntry> parse_desktop_entry(std::string_view text);

// The words of an `Exec` line, with the desktop-entry quoting rules applied; none for an
// unterminated quote.
std::vector<std::string> exec_words(std::string_view exec);

// The words of a shell command line that runs one program (`exec program "$@"`, `VAR=value program
// 'arg'`), from the program on, quotes removed and `"$@"` left out; none for anything else the
// shell would expand, redirect or join (variables, globs, lists, pipelines, substitutions).
std::optional<std::vector<std::string>> simple_command_words(std::string_view command);

// The program of an `Exec` line: its first word; empty when it has none.
std::string exec_program(std::string_view exec);

// The install path of a program at real path `program` (see the header comment).
std::string install_path_of(const std::string& program);

// True when `path` equals `root` or lies below it, compared by whole path components; both
// must be absolute.
bool path_within(std::string_view path, std::string_view root);

// The applications folders in lookup order: $XDG_DATA_HOME/applications (default
// ~/.local/share), then each $XDG_DATA_DIRS entry's (default /usr/local/share:/usr/share).
// Flatpak's exports (the user's $XDG_DATA_HOME/flatpak/exports/share and the system's) and
// snapd's are looked in whether the session names them or not, when they exist: Flatpak's
// before the session's folders and snapd's after them, where the session does not name them
// itself.
inline constexpr const char* kSystemFlatpakExports = "/var/lib/flatpak/exports/share";
inline constexpr const char* kSnapDesktopExports = "/var/lib/snapd/desktop";
std::vector<std::string> application_dirs();

// Every launchable application entry (Type=Application, not Hidden, with a program that
// exists); for an id found in several folders the first folder wins. Sorted by id.
std::vector<DesktopApplication> installed_applications();

// The applications a person may choose from: the installed ones that are `shown`, one per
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

// What tells a process's application apart, read from /proc as it is first asked for (each file
// once).
class ProcessFacts {
 public:
  explicit ProcessFacts(ProcessInfo info) : info_(std::move(info)) {}
  std::int32_t pid() const { return info_.pid; }
  const std::string& executable() const { return info_.executable; }
  const std::vector<std::string>& arguments();  // argv after argv[0]
  const std::string& flatpak_id();              // empty outside a Flatpak sandbox
  const std::string& snap_scope();              // "<name>.<app>" of a snap's scope; empty outside one

 private:
  const std::string& cgroup();  // the /proc/<pid>/cgroup text, which both sandboxes are told by

  ProcessInfo info_;
  std::optional<std::string> cgroup_;
  std::optional<std::vector<std::string>> arguments_;
  std::optional<std::string> flatpak_id_;
  std::optional<std::string> snap_scope_;
};

// Whether the process belongs to the application, by the table in the header comment.
bool process_belongs(const DesktopApplication& app, ProcessFacts& process);

// The Flatpak application id that a `/proc/<pid>/cgroup` text's scope `app-flatpak-<id>-<n>.scope`
// names; empty when none. (`flatpak_id_of_info` reads a sandbox's `.flatpak-info`.)
std::string flatpak_id_of_cgroup(std::string_view cgroup);
// "<name>.<app>" of a `/proc/<pid>/cgroup` text's snap scope (`snap.<name>.<app>-<uuid>.scope`,
// `snap.<name>.<app>.service`); empty when none.
std::string snap_scope_of_cgroup(std::string_view cgroup);

// The processes whose executable can be read (processes of other users are left out).
std::vector<ProcessInfo> running_processes();

// `process_executable` (platform/audio/stream_origin.hpp) reads a process's executable.

}  // namespace vd::platform::audio
