#include "platform/audio/applications.hpp"

#include <dirent.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>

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

std::optional<DesktopApplication> read_application(const std::string& id, const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto entry = parse_desktop_entry(text);
  if (!entry || entry->type != "Application" || entry->hidden) return std::nullopt;
  std::string program = resolve_program(exec_program(entry->exec));
  if (program.empty() && !entry->try_exec.empty()) program = resolve_program(entry->try_exec);
  if (program.empty()) return std::nullopt;
  DesktopApplication app;
  app.id = id;
  app.name = entry->name.empty() ? id : entry->name;
  app.program = program;
  app.install_path = install_path_of(program);
  app.arguments = exec_arguments(entry->exec);
  app.shown = !entry->no_display;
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
  }
  if (!found) return std::nullopt;
  return entry;
}

std::string exec_program(std::string_view exec) {
  exec = trim(exec);
  std::string word;
  if (!exec.empty() && exec.front() == '"') {
    for (std::size_t i = 1; i < exec.size(); ++i) {
      if (exec[i] == '\\' && i + 1 < exec.size()) {
        word += exec[++i];
      } else if (exec[i] == '"') {
        return word;
      } else {
        word += exec[i];
      }
    }
    return {};  // unterminated quote
  }
  const auto space = exec.find_first_of(" \t");
  return std::string(exec.substr(0, space));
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
  std::string data_dirs = env_or_empty("XDG_DATA_DIRS");
  if (data_dirs.empty()) data_dirs = "/usr/local/share:/usr/share";
  std::stringstream list(data_dirs);
  std::string dir;
  while (std::getline(list, dir, ':')) {
    if (dir.empty() || dir.front() != '/') continue;
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    const std::string apps = dir + "/applications";
    if (std::find(dirs.begin(), dirs.end(), apps) == dirs.end()) dirs.push_back(apps);
  }
  return dirs;
}

std::vector<DesktopApplication> installed_applications() {
  std::vector<DesktopApplication> apps;
  for (const auto& [id, file] : entry_files()) {
    if (auto app = application_from(id, file)) apps.push_back(std::move(*app));
  }
  return apps;
}

std::string listing_key(const DesktopApplication& app) {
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
    return application_from(it->first, it->second);
  }
  return std::nullopt;
}

std::optional<DesktopApplication> application_at(std::string_view path) {
  if (path.empty() || path.front() != '/') return std::nullopt;
  const std::string real = real_path(std::string(path));
  if (real.empty()) return std::nullopt;
  if (real.ends_with(".desktop")) {
    for (const auto& [id, file] : entry_files()) {
      if (real_path(file) == real) return application_from(id, file);
    }
    return std::nullopt;
  }
  for (auto& app : installed_applications()) {
    if (app.install_path == real) return app;
  }
  return std::nullopt;
}

std::string process_executable(std::int32_t pid) {
  if (pid <= 0) return {};
  char buf[PATH_MAX];
  const std::string link = "/proc/" + std::to_string(pid) + "/exe";
  const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf - 1);
  if (n <= 0) return {};
  std::string path(buf, static_cast<std::size_t>(n));
  // The kernel marks an executable that was replaced or removed since the start.
  constexpr std::string_view kDeleted = " (deleted)";
  if (path.ends_with(kDeleted)) path.resize(path.size() - kDeleted.size());
  return path;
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

}  // namespace vd::platform::audio
