#include "platform/audio/applications.hpp"

#include <dirent.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>

#include "common/files.hpp"

namespace vd::platform::audio {

namespace {

std::string env_or_empty(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

std::string real_path(const std::string& path) {
  char buf[PATH_MAX];
  if (!::realpath(path.c_str(), buf)) return {};
  return buf;
}

bool is_executable_file(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

bool is_directory(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string parent_of(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos || slash == 0) return "/";
  return path.substr(0, slash);
}

std::string base_of(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Folders that hold the programs of many packages; none of them is one application's folder.
bool is_shared_folder(const std::string& dir) {
  static const std::set<std::string> kShared = {
      "/",         "/bin",           "/sbin",           "/usr",           "/usr/bin",   "/usr/sbin",
      "/usr/lib",  "/usr/libexec",   "/usr/games",      "/usr/local",     "/usr/local/bin",
      "/usr/local/sbin", "/usr/local/lib", "/usr/local/libexec", "/usr/local/games", "/opt",
      "/snap/bin", "/lib",           "/lib64",          "/usr/lib64",     "/tmp",
  };
  if (kShared.count(dir) != 0) return true;
  const std::string home = env_or_empty("HOME");
  if (!home.empty()) {
    const std::string real_home = real_path(home);
    for (const std::string& h : {home, real_home}) {
      if (h.empty()) continue;
      if (dir == h || dir == h + "/bin" || dir == h + "/.local/bin") return true;
    }
  }
  return false;
}

// Resolves a program word of an Exec line to a real executable path (PATH lookup for a bare
// name); empty when there is none.
std::string resolve_program(const std::string& program) {
  if (program.empty()) return {};
  if (program.find('/') != std::string::npos) {
    if (program.front() != '/') return {};
    return is_executable_file(program) ? real_path(program) : std::string();
  }
  std::string path = env_or_empty("PATH");
  if (path.empty()) path = "/usr/local/bin:/usr/bin:/bin";
  std::stringstream dirs(path);
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    if (dir.empty() || dir.front() != '/') continue;
    const std::string candidate = dir + "/" + program;
    if (is_executable_file(candidate)) return real_path(candidate);
  }
  return {};
}

// Desktop-entry value escapes: \s \n \t \r \\.
std::string unescape_value(std::string_view v) {
  std::string out;
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (v[i] == '\\' && i + 1 < v.size()) {
      switch (v[++i]) {
        case 's': out += ' '; break;
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        case '\\': out += '\\'; break;
        default: out += '\\', out += v[i]; break;
      }
    } else {
      out += v[i];
    }
  }
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// The words of an `Exec` line after its program, joined by single spaces, without field codes.
std::string exec_arguments(std::string_view exec) {
  exec = trim(exec);
  std::size_t at = 0;
  if (!exec.empty() && exec.front() == '"') {
    for (at = 1; at < exec.size() && exec[at] != '"'; ++at) {
      if (exec[at] == '\\') ++at;
    }
    ++at;
  } else {
    at = std::min(exec.find_first_of(" \t"), exec.size());
  }
  std::string out;
  std::size_t i = std::min(at, exec.size());
  while (i < exec.size()) {
    while (i < exec.size() && (exec[i] == ' ' || exec[i] == '\t')) ++i;
    const std::size_t end = std::min(exec.find_first_of(" \t", i), exec.size());
    const std::string_view word = exec.substr(i, end - i);
    i = end;
    if (word.empty() || (word.size() == 2 && word[0] == '%' && word[1] != '%')) continue;
    if (!out.empty()) out += ' ';
    out += word;
  }
  return out;
}

bool starts_as_script(const std::string& program) {
  std::ifstream in(program, std::ios::binary);
  char head[2] = {};
  return in.read(head, 2) && head[0] == '#' && head[1] == '!';
}

bool is_field_code(std::string_view word) { return word.size() == 2 && word[0] == '%' && word[1] != '%'; }

// The real path of `path` when it exists, else `path` as it stands.
std::string real_or_same(const std::string& path) {
  std::string real = real_path(path);
  return real.empty() ? path : real;
}

// A Flatpak application's folder in the installation whose exported entries hold `file`.
std::string flatpak_folder(const std::string& id, const std::string& file) {
  constexpr std::string_view kExports = "/exports/share/applications/";
  const auto at = file.rfind(kExports);
  const std::string installation = at == std::string::npos ? "/var/lib/flatpak" : file.substr(0, at);
  return real_or_same(installation + "/app/" + id);
}

// `env VAR=value ... program ...`, `VAR=value program ...` (in a shell command) and `exec program
// ...`: the words from the program on.
void strip_environment(std::vector<std::string>& words) {
  std::size_t at = 0;
  if (!words.empty() && base_of(words.front()) == "env") {
    at = 1;
    while (at < words.size() && (words[at].find('=') != std::string::npos || words[at].starts_with('-'))) {
      at += (words[at] == "-u" || words[at] == "--unset") ? 2 : 1;
    }
  }
  words.erase(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(std::min(at, words.size())));
}

bool is_shell(const std::string& program) {
  const std::string name = base_of(program);
  return name == "sh" || name == "bash" || name == "dash";
}

// The line of a script that hands the process over to another program (`exec program ...`): the
// last such line at the start of a line; empty when there is none.
std::string exec_line_of(const std::string& script) {
  std::ifstream in(script, std::ios::binary);
  std::string line;
  std::string found;
  for (std::size_t n = 0; n < 4096 && std::getline(in, line); ++n) {
    const std::string_view t = trim(line);
    if (t.starts_with("exec ") || t.starts_with("exec\t")) found = std::string(t);
  }
  return found;
}

}  // namespace

std::optional<std::vector<std::string>> simple_command_words(std::string_view command) {
  std::vector<std::string> words;
  std::string word;
  bool in_word = false;
  for (std::size_t i = 0; i < command.size(); ++i) {
    const char c = command[i];
    if (c == ' ' || c == '\t') {
      if (in_word) words.push_back(std::move(word)), word.clear(), in_word = false;
      continue;
    }
    in_word = true;
    if (c == '\'') {
      const std::size_t end = command.find('\'', i + 1);
      if (end == std::string_view::npos) return std::nullopt;
      word.append(command.substr(i + 1, end - i - 1));
      i = end;
    } else if (c == '"') {
      for (++i;; ++i) {
        if (i >= command.size()) return std::nullopt;
        if (command[i] == '"') break;
        if (command[i] == '`') return std::nullopt;
        if (command[i] == '$') {
          // "$@": the arguments the command was given, which it passes on.
          if (command.substr(i, 3) == "$@\"" && word.empty() && i >= 1 && command[i - 1] == '"') {
            word = "$@";
            ++i;
            continue;
          }
          return std::nullopt;
        }
        if (command[i] == '\\' && i + 1 < command.size() && std::string_view("\"\\$`").find(command[i + 1]) != std::string_view::npos) ++i;
        word += command[i];
      }
    } else if (c == '\\') {
      if (i + 1 >= command.size() || command[i + 1] == '\n') return std::nullopt;
      word += command[++i];
    } else if (c == '$' && command.substr(i, 2) == "$@" && word.empty() &&
               (i + 2 == command.size() || command[i + 2] == ' ' || command[i + 2] == '\t')) {
      word = "$@";
      ++i;
    } else if (std::string_view(";&|<>()$`*?[]{}~#!\n\r").find(c) != std::string_view::npos) {
      return std::nullopt;
    } else {
      word += c;
    }
  }
  if (in_word) words.push_back(std::move(word));
  // Assignments before the program, and `exec`, leave the program as it is.
  std::size_t at = 0;
  while (at < words.size() && words[at].find('=') != std::string::npos && words[at].front() != '=' &&
         words[at].find('/') > words[at].find('=')) {
    ++at;
  }
  if (at < words.size() && words[at] == "exec") ++at;
  words.erase(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(at));
  std::erase(words, std::string("$@"));
  if (words.empty()) return std::nullopt;
  return words;
}

namespace {

std::optional<DesktopApplication> read_application(const std::string& id, const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto entry = parse_desktop_entry(text);
  if (!entry || entry->type != "Application" || entry->hidden) return std::nullopt;
  std::vector<std::string> words = exec_words(entry->exec);
  strip_environment(words);
  DesktopApplication app;
  app.id = id;
  app.name = entry->name.empty() ? id : entry->name;
  app.arguments = exec_arguments(entry->exec);
  app.shown = !entry->no_display;
  // What the entry really runs: the program of `sh -c "exec program ..."`, and the program a script
  // hands over to with `exec` when that lies outside the script's own folder (no process has the
  // script for its program then). A shell command or script that runs more than one plain command
  // cannot be followed: its entry is not offered.
  bool followed = false;
  for (int depth = 0; depth < 4 && !words.empty(); ++depth) {
    std::optional<std::vector<std::string>> next;
    if (is_shell(words.front()) && words.size() >= 3 && words[1] == "-c") {
      next = simple_command_words(words[2]);
      if (!next) {
        app.shown = false;
        break;
      }
    } else {
      const std::string program = resolve_program(words.front());
      if (program.empty() || !starts_as_script(program)) break;
      const std::string line = exec_line_of(program);
      if (!line.empty()) next = simple_command_words(line);
      if (!next) break;
      const std::string target = resolve_program(next->front());
      const std::string own = install_path_of(program);
      if (target.empty() || (own != program && path_within(target, own))) break;
    }
    strip_environment(*next);
    if (next->empty()) break;
    words = std::move(*next);
    followed = true;
  }
  if (followed) {
    app.arguments.clear();
    for (std::size_t i = 1; i < words.size(); ++i) {
      if (is_field_code(words[i])) continue;
      if (!app.arguments.empty()) app.arguments += ' ';
      app.arguments += words[i];
    }
  }
  const std::string written = words.empty() ? std::string() : words.front();
  app.program = resolve_program(written);
  if (app.program.empty() && !entry->try_exec.empty()) app.program = resolve_program(entry->try_exec);

  // `flatpak run [options] <id> ...`
  std::string flatpak = entry->flatpak;
  if (flatpak.empty() && base_of(written) == "flatpak" && words.size() > 2 && words[1] == "run") {
    for (std::size_t i = 2; i < words.size(); ++i) {
      if (!words[i].starts_with('-')) {
        flatpak = words[i];
        break;
      }
    }
  }
  constexpr std::string_view kSnapBin = "/snap/bin/";
  if (!flatpak.empty()) {
    app.kind = ApplicationKind::Flatpak;
    app.sandbox_id = flatpak;
    app.install_path = flatpak_folder(flatpak, file);
    if (app.program.empty()) app.program = written;
    return app;
  }
  if (!entry->snap_instance.empty() || written.starts_with(kSnapBin)) {
    // /snap/bin/<name> starts the snap's app of the same name, /snap/bin/<name>.<app> another.
    const std::string command = written.starts_with(kSnapBin) ? written.substr(kSnapBin.size()) : std::string();
    const auto dot = command.find('.');
    app.kind = ApplicationKind::Snap;
    app.sandbox_id = !entry->snap_instance.empty() ? entry->snap_instance : command.substr(0, dot);
    if (!command.empty()) app.snap_app = dot == std::string::npos ? command : command.substr(dot + 1);
    if (app.sandbox_id.empty() || app.sandbox_id.find('/') != std::string::npos) return std::nullopt;
    app.install_path = real_or_same("/snap/" + app.sandbox_id.substr(0, app.sandbox_id.find('_')));
    if (app.program.empty()) app.program = written;
    return app;
  }
  if (app.program.empty()) return std::nullopt;
  app.install_path = install_path_of(app.program);
  for (std::size_t i = 1; i < words.size(); ++i) {
    if (!is_field_code(words[i])) app.launch_arguments.push_back(words[i]);
  }
  if (app.install_path == app.program && !app.launch_arguments.empty()) {
    app.kind = ApplicationKind::Launcher;
  } else {
    app.launch_arguments.clear();
  }
  // A script in a shared folder runs as its interpreter, and whatever it starts runs from
  // elsewhere: no process ever has it for its program, so it is not offered.
  if (app.install_path == app.program && starts_as_script(app.program)) app.shown = false;
  return app;
}

// Entries already read, by file, while the file keeps its size and modification time: the
// recorder asks several times a second.
std::optional<DesktopApplication> application_from(const std::string& id, const std::string& file) {
  struct Cached {
    std::int64_t mtime_ns;
    std::int64_t size;
    std::optional<DesktopApplication> app;
  };
  static std::mutex mutex;
  static std::map<std::string, Cached> cache;
  struct stat st{};
  if (::stat(file.c_str(), &st) != 0) return std::nullopt;
  const std::int64_t mtime = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  const std::string key = id + '\n' + file;
  {
    std::lock_guard lock(mutex);
    const auto it = cache.find(key);
    if (it != cache.end() && it->second.mtime_ns == mtime && it->second.size == st.st_size && it->second.app) {
      return it->second.app;
    }
  }
  auto app = read_application(id, file);
  std::lock_guard lock(mutex);
  cache[key] = Cached{mtime, static_cast<std::int64_t>(st.st_size), app};
  return app;
}

// Every `.desktop` file below `dir`, keyed by desktop-entry id (sub-folders joined with "-").
void collect_entries(const std::string& dir, const std::string& prefix, std::map<std::string, std::string>& out,
                     int depth) {
  if (depth > 8) return;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = dir + "/" + name;
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      collect_entries(path, prefix + name + "-", out, depth + 1);
    } else if (S_ISREG(st.st_mode) && name.size() > 8 && name.ends_with(".desktop")) {
      out.emplace(prefix + name.substr(0, name.size() - 8), path);  // the first folder wins
    }
  }
  ::closedir(d);
}

std::map<std::string, std::string> entry_files() {
  std::map<std::string, std::string> files;
  for (const std::string& dir : application_dirs()) {
    std::map<std::string, std::string> here;
    collect_entries(dir, "", here, 0);
    for (auto& [id, path] : here) files.emplace(id, path);
  }
  return files;
}

}  // namespace

std::optional<DesktopEntry> parse_desktop_entry(std::string_view text) {
  DesktopEntry entry;
  bool found = false;
  bool in_group = false;
  std::size_t at = 0;
  while (at <= text.size()) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    const std::string_view line = trim(text.substr(at, end - at));
    at = end + 1;
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      in_group = line == "[Desktop Entry]";
      found = found || in_group;
      continue;
    }
    if (!in_group) continue;
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = trim(line.substr(0, eq));
    const std::string value = unescape_value(trim(line.substr(eq + 1)));
    if (key == "Type") entry.type = value;
    else if (key == "Name") entry.name = value;
    else if (key == "Exec") entry.exec = value;
    else if (key == "TryExec") entry.try_exec = value;
    else if (key == "Hidden") entry.hidden = value == "true";
    else if (key == "NoDisplay") entry.no_display = value == "true";
    else if (key == "X-Flatpak") entry.flatpak = value;
    else if (key == "X-SnapInstanceName") entry.snap_instance = value;
  }
  if (!found) return std::nullopt;
  return entry;
}

std::vector<std::string> exec_words(std::string_view exec) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < exec.size()) {
    while (i < exec.size() && (exec[i] == ' ' || exec[i] == '\t')) ++i;
    if (i >= exec.size()) break;
    std::string word;
    if (exec[i] == '"') {
      for (++i;; ++i) {
        if (i >= exec.size()) return {};  // unterminated quote
        if (exec[i] == '"') break;
        if (exec[i] == '\\' && i + 1 < exec.size()) ++i;
        word += exec[i];
      }
      ++i;
    } else {
      while (i < exec.size() && exec[i] != ' ' && exec[i] != '\t') word += exec[i++];
    }
    // "%%" is a literal percent sign; a field code stays as written, for the caller to drop.
    std::string unescaped;
    for (std::size_t k = 0; k < word.size(); ++k) {
      unescaped += word[k];
      if (word[k] == '%' && k + 1 < word.size() && word[k + 1] == '%') ++k;
    }
    words.push_back(std::move(unescaped));
  }
  return words;
}

std::string exec_program(std::string_view exec) {
  std::vector<std::string> words = exec_words(exec);
  return words.empty() ? std::string() : std::move(words.front());
}

std::string install_path_of(const std::string& program) {
  const std::string dir = parent_of(program);
  if (is_shared_folder(dir)) return program;
  if (base_of(dir) == "bin") {
    const std::string up = parent_of(dir);
    if (!is_shared_folder(up)) return up;
  }
  return dir;
}

bool path_within(std::string_view path, std::string_view root) {
  if (path.empty() || root.empty() || path.front() != '/' || root.front() != '/') return false;
  while (root.size() > 1 && root.back() == '/') root.remove_suffix(1);
  if (root == "/") return true;
  if (!path.starts_with(root)) return false;
  return path.size() == root.size() || path[root.size()] == '/';
}

std::vector<std::string> application_dirs() {
  std::vector<std::string> dirs;
  std::string data_home = env_or_empty("XDG_DATA_HOME");
  if (data_home.empty() || data_home.front() != '/') {
    const std::string home = env_or_empty("HOME");
    data_home = home.empty() ? std::string() : home + "/.local/share";
  }
  if (!data_home.empty()) dirs.push_back(data_home + "/applications");
  std::vector<std::string> data_dirs;
  std::stringstream list(env_or_empty("XDG_DATA_DIRS").empty() ? std::string("/usr/local/share:/usr/share")
                                                                : env_or_empty("XDG_DATA_DIRS"));
  for (std::string dir; std::getline(list, dir, ':');) {
    if (dir.empty() || dir.front() != '/') continue;
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    data_dirs.push_back(dir + "/applications");
  }
  // Flatpak's and snapd's exported entries, where they exist, wherever the session's data folders
  // leave them out (a login whose session scripts did not add them): Flatpak's before the others
  // and snapd's after them, as their own session scripts place them.
  std::vector<std::string> first;
  for (const std::string& exports : {data_home.empty() ? std::string() : data_home + "/flatpak/exports/share",
                                     std::string(kSystemFlatpakExports)}) {
    if (!exports.empty() && is_directory(exports)) first.push_back(exports + "/applications");
  }
  std::vector<std::string> last;
  if (is_directory(kSnapDesktopExports)) last.push_back(std::string(kSnapDesktopExports) + "/applications");
  const auto named = [&](const std::string& apps) {
    return std::find(data_dirs.begin(), data_dirs.end(), apps) != data_dirs.end();
  };
  std::erase_if(first, named);
  std::erase_if(last, named);
  for (const auto* group : {&first, &data_dirs, &last}) {
    for (const std::string& apps : *group) {
      if (std::find(dirs.begin(), dirs.end(), apps) == dirs.end()) dirs.push_back(apps);
    }
  }
  return dirs;
}

namespace {

// An entry that starts a program of a shared folder without arguments.
bool starts_shared_program(const DesktopApplication& app) {
  return app.kind == ApplicationKind::Program && app.install_path == app.program;
}

// Notes, in each entry that starts a shared program without arguments, the arguments of the
// entries that start the same program with theirs.
void note_sibling_launches(std::vector<DesktopApplication>& apps) {
  std::map<std::string, std::vector<std::vector<std::string>>> launches;
  for (const auto& app : apps) {
    if (app.kind == ApplicationKind::Launcher) launches[app.program].push_back(app.launch_arguments);
  }
  for (auto& app : apps) {
    const auto it = launches.find(app.program);
    if (starts_shared_program(app) && it != launches.end()) app.sibling_launches = it->second;
  }
}

// `app` with its sibling launches noted, when it needs them.
std::optional<DesktopApplication> with_siblings(std::optional<DesktopApplication> app) {
  if (!app || !starts_shared_program(*app)) return app;
  for (auto& installed : installed_applications()) {
    if (installed.id == app->id && installed.program == app->program) return std::move(installed);
  }
  return app;
}

bool holds_in_order(const std::vector<std::string>& words, const std::vector<std::string>& wanted) {
  return !wanted.empty() && std::search(words.begin(), words.end(), wanted.begin(), wanted.end()) != words.end();
}

}  // namespace

std::vector<DesktopApplication> installed_applications() {
  std::vector<DesktopApplication> apps;
  for (const auto& [id, file] : entry_files()) {
    if (auto app = application_from(id, file)) apps.push_back(std::move(*app));
  }
  note_sibling_launches(apps);
  return apps;
}

std::string listing_key(const DesktopApplication& app) {
  if (app.kind == ApplicationKind::Flatpak) return "flatpak\n" + app.sandbox_id;
  if (app.kind == ApplicationKind::Snap) return "snap\n" + app.sandbox_id + '\n' + app.snap_app;
  if (app.program != app.install_path) return app.install_path;
  return app.install_path + '\n' + app.arguments;
}

std::vector<DesktopApplication> listed_applications() {
  std::vector<DesktopApplication> apps;
  std::set<std::string> keys;
  for (auto& app : installed_applications()) {
    if (!app.shown || !keys.insert(listing_key(app)).second) continue;
    apps.push_back(std::move(app));
  }
  return apps;
}

std::optional<DesktopApplication> find_application(std::string_view id) {
  if (id.empty() || id.find('/') != std::string_view::npos) return std::nullopt;
  for (const std::string& dir : application_dirs()) {
    // An id "a-b-c" may live at a/b-c.desktop as well as at a-b-c.desktop; the walk covers both.
    std::map<std::string, std::string> here;
    collect_entries(dir, "", here, 0);
    const auto it = here.find(std::string(id));
    if (it == here.end()) continue;
    // The first folder that has the id decides, also when its entry is not launchable.
    return with_siblings(application_from(it->first, it->second));
  }
  return std::nullopt;
}

std::optional<DesktopApplication> application_at(std::string_view path) {
  if (path.empty() || path.front() != '/') return std::nullopt;
  const std::string real = real_path(std::string(path));
  if (real.empty()) return std::nullopt;
  if (real.ends_with(".desktop")) {
    for (const auto& [id, file] : entry_files()) {
      if (real_path(file) == real) return with_siblings(application_from(id, file));
    }
    return std::nullopt;
  }
  for (auto& app : installed_applications()) {
    if (app.install_path == real) return app;
  }
  return std::nullopt;
}

std::vector<ProcessInfo> running_processes() {
  std::vector<ProcessInfo> out;
  DIR* d = ::opendir("/proc");
  if (!d) return out;
  while (const dirent* e = ::readdir(d)) {
    char* end = nullptr;
    const long pid = std::strtol(e->d_name, &end, 10);
    if (end == e->d_name || *end != '\0' || pid <= 0 || pid > INT32_MAX) continue;
    std::string exe = process_executable(static_cast<std::int32_t>(pid));
    if (exe.empty()) continue;
    out.push_back({static_cast<std::int32_t>(pid), std::move(exe)});
  }
  ::closedir(d);
  std::sort(out.begin(), out.end(), [](const ProcessInfo& a, const ProcessInfo& b) { return a.pid < b.pid; });
  return out;
}

namespace {

// The text of /proc/<pid>/<name>; empty when it cannot be read.
std::string proc_text(std::int32_t pid, const char* name) {
  auto text = vd::read_file("/proc/" + std::to_string(pid) + "/" + name);
  return text.ok() ? std::move(text).value() : std::string();
}

// The path components of every line of a /proc/<pid>/cgroup text ("<id>:<controllers>:<path>").
std::vector<std::string_view> cgroup_components(std::string_view cgroup) {
  std::vector<std::string_view> out;
  while (!cgroup.empty()) {
    const std::size_t end = std::min(cgroup.find('\n'), cgroup.size());
    std::string_view line = cgroup.substr(0, end);
    cgroup.remove_prefix(std::min(end + 1, cgroup.size()));
    const auto first = line.find(':');
    const auto second = first == std::string_view::npos ? first : line.find(':', first + 1);
    if (second == std::string_view::npos) continue;
    line.remove_prefix(second + 1);
    while (!line.empty()) {
      const std::size_t slash = std::min(line.find('/'), line.size());
      if (slash > 0) out.push_back(line.substr(0, slash));
      line.remove_prefix(std::min(slash + 1, line.size()));
    }
  }
  return out;
}

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_uuid(std::string_view s) {
  if (s.size() != 36) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? s[i] != '-' : !std::isxdigit(static_cast<unsigned char>(s[i]))) return false;
  }
  return true;
}

}  // namespace

std::string flatpak_id_of_cgroup(std::string_view cgroup) {
  constexpr std::string_view kPrefix = "app-flatpak-";
  constexpr std::string_view kSuffix = ".scope";
  for (std::string_view c : cgroup_components(cgroup)) {
    if (!c.starts_with(kPrefix) || !c.ends_with(kSuffix)) continue;
    c.remove_prefix(kPrefix.size());
    c.remove_suffix(kSuffix.size());
    const auto dash = c.rfind('-');
    if (dash == std::string_view::npos || dash == 0 || !all_digits(c.substr(dash + 1))) continue;
    return std::string(c.substr(0, dash));
  }
  return {};
}

std::string snap_scope_of_cgroup(std::string_view cgroup) {
  constexpr std::string_view kPrefix = "snap.";
  for (std::string_view c : cgroup_components(cgroup)) {
    if (!c.starts_with(kPrefix)) continue;
    c.remove_prefix(kPrefix.size());
    if (c.ends_with(".scope")) {
      c.remove_suffix(6);
      // "<name>.<app>-<uuid>"; names and apps may hold dashes of their own.
      if (c.size() > 37 && c[c.size() - 37] == '-' && is_uuid(c.substr(c.size() - 36))) c.remove_suffix(37);
    } else if (c.ends_with(".service")) {
      c.remove_suffix(8);
    } else {
      continue;
    }
    const auto dot = c.find('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == c.size()) continue;
    const auto second = c.find('.', dot + 1);
    return std::string(c.substr(0, second));
  }
  return {};
}

const std::vector<std::string>& ProcessFacts::arguments() {
  if (!arguments_) {
    arguments_.emplace();
    const std::string cmdline = proc_text(info_.pid, "cmdline");
    std::size_t at = cmdline.find('\0');  // after argv[0]
    while (at != std::string::npos && at + 1 < cmdline.size()) {
      const std::size_t end = cmdline.find('\0', at + 1);
      arguments_->push_back(cmdline.substr(at + 1, (end == std::string::npos ? cmdline.size() : end) - at - 1));
      at = end;
    }
  }
  return *arguments_;
}

const std::string& ProcessFacts::cgroup() {
  if (!cgroup_) cgroup_ = proc_text(info_.pid, "cgroup");
  return *cgroup_;
}

const std::string& ProcessFacts::flatpak_id() {
  if (!flatpak_id_) {
    flatpak_id_ = flatpak_id_of_info(proc_text(info_.pid, "root/.flatpak-info"));
    if (flatpak_id_->empty()) flatpak_id_ = flatpak_id_of_cgroup(cgroup());
  }
  return *flatpak_id_;
}

const std::string& ProcessFacts::snap_scope() {
  if (!snap_scope_) snap_scope_ = snap_scope_of_cgroup(cgroup());
  return *snap_scope_;
}

bool process_belongs(const DesktopApplication& app, ProcessFacts& process) {
  switch (app.kind) {
    case ApplicationKind::Flatpak:
      return !app.sandbox_id.empty() && process.flatpak_id() == app.sandbox_id;
    case ApplicationKind::Snap: {
      const std::string& scope = process.snap_scope();
      const std::string_view name(scope.data(), std::min(scope.find('.'), scope.size()));
      if (app.sandbox_id.empty() || name != app.sandbox_id) return false;
      return app.snap_app.empty() || std::string_view(scope).substr(name.size() + 1) == app.snap_app;
    }
    case ApplicationKind::Launcher:
      if (process.executable() != app.program || !holds_in_order(process.arguments(), app.launch_arguments)) {
        return false;
      }
      break;
    case ApplicationKind::Program:
      if (!path_within(process.executable(), app.install_path)) return false;
      // A process started by another entry of the same shared program belongs to that entry.
      for (const auto& launch : app.sibling_launches) {
        if (holds_in_order(process.arguments(), launch)) return false;
      }
      break;
  }
  // A sandboxed process belongs to its sandbox's application, whatever its program.
  return process.flatpak_id().empty() && process.snap_scope().empty();
}

}  // namespace vd::platform::audio
