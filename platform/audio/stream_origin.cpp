#include "platform/audio/stream_origin.hpp"

#include <dirent.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <map>
#include <mutex>

namespace vd::platform::audio {

namespace {

std::string_view blank_trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// The start of a small /proc file; empty when it cannot be read.
std::string proc_file_start(std::int32_t pid, const char* name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + name, std::ios::binary);
  if (!in) return {};
  std::string text(16384, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  return text;
}

// The file name of a process's program; empty when it cannot be read.
std::string program_name(std::int32_t pid) {
  const std::string path = process_executable(pid);
  return path.substr(path.find_last_of('/') + 1);
}

// Whether the process runs the program named `binary`. Where its program cannot be read (another
// user's process, a process that hides it), its command name (the program's name as the kernel
// keeps it, cut to 15 bytes) decides.
bool runs_program(std::int32_t pid, const std::string& binary) {
  if (binary.empty()) return true;
  const std::string name = program_name(pid);
  if (!name.empty()) return name == binary;
  std::string comm = proc_file_start(pid, "comm");
  if (!comm.empty() && comm.back() == '\n') comm.pop_back();
  return !comm.empty() && comm == binary.substr(0, 15);
}

// A sandboxed process whose innermost pid and program are the stream's.
bool sandboxed_as(std::int32_t pid, const StreamOrigin& origin) {
  const auto pids = namespace_pids(proc_file_start(pid, "status"));
  return pids.size() >= 2 && pids.back() == origin.pid && runs_program(pid, origin.binary);
}

std::mutex& cache_mutex() {
  static std::mutex m;
  return m;
}
// Streams whose process was found in a sandbox: the scan of the process table is done once per
// stream, and the answer is checked again at each use.
std::map<StreamOrigin, std::int32_t>& cache() {
  static std::map<StreamOrigin, std::int32_t> c;
  return c;
}

std::int32_t search_sandboxes(const StreamOrigin& origin) {
  std::int32_t found = 0;
  std::string found_id;
  DIR* d = ::opendir("/proc");
  if (!d) return 0;
  bool ambiguous = false;
  while (const dirent* e = ::readdir(d)) {
    std::int32_t pid = 0;
    const std::string_view name(e->d_name);
    const auto parsed = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (parsed.ec != std::errc() || parsed.ptr != name.data() + name.size() || pid <= 0) continue;
    if (!sandboxed_as(pid, origin)) continue;
    const std::string id = flatpak_id_of_info(proc_file_start(pid, "root/.flatpak-info"));
    if (id.empty() || (!origin.flatpak_id.empty() && id != origin.flatpak_id)) continue;
    if (found != 0 && id != found_id) ambiguous = true;
    if (found == 0 || pid < found) found = pid;
    found_id = id;
  }
  ::closedir(d);
  return ambiguous ? 0 : found;
}

}  // namespace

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

std::int32_t parse_process_id(std::string_view text) {
  std::int32_t pid = 0;
  const auto parsed = std::from_chars(text.data(), text.data() + text.size(), pid);
  if (text.empty() || parsed.ec != std::errc() || parsed.ptr != text.data() + text.size() || pid <= 0) return 0;
  return pid;
}

std::vector<std::int32_t> namespace_pids(std::string_view status) {
  std::vector<std::int32_t> pids;
  while (!status.empty()) {
    const std::size_t end = std::min(status.find('\n'), status.size());
    std::string_view line = status.substr(0, end);
    status.remove_prefix(std::min(end + 1, status.size()));
    if (!line.starts_with("NSpid:")) continue;
    line.remove_prefix(6);
    while (!line.empty()) {
      while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
      const std::size_t word = std::min(line.find_first_of(" \t"), line.size());
      if (word == 0) break;
      const std::int32_t pid = parse_process_id(line.substr(0, word));
      if (pid == 0) return {};
      pids.push_back(pid);
      line.remove_prefix(word);
    }
    return pids;
  }
  return pids;
}

std::string flatpak_id_of_info(std::string_view info) {
  bool in_group = false;
  while (!info.empty()) {
    const std::size_t end = std::min(info.find('\n'), info.size());
    const std::string_view line = blank_trimmed(info.substr(0, end));
    info.remove_prefix(std::min(end + 1, info.size()));
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      in_group = line == "[Application]";
      continue;
    }
    const auto eq = line.find('=');
    if (in_group && eq != std::string_view::npos && blank_trimmed(line.substr(0, eq)) == "name") {
      return std::string(blank_trimmed(line.substr(eq + 1)));
    }
  }
  return {};
}

std::int32_t host_pid_of(const StreamOrigin& origin) {
  if (origin.pid <= 0) return 0;
  if (origin.flatpak_id.empty()) {
    // The ordinary client: the process of our own namespace that runs the reported program.
    const std::string status = proc_file_start(origin.pid, "status");
    if (!status.empty() && namespace_pids(status).size() <= 1 && runs_program(origin.pid, origin.binary)) {
      return origin.pid;
    }
  }
  {
    std::lock_guard lock(cache_mutex());
    const auto it = cache().find(origin);
    if (it != cache().end()) {
      if (sandboxed_as(it->second, origin)) return it->second;
      cache().erase(it);
    }
  }
  const std::int32_t found = search_sandboxes(origin);
  if (found != 0) {
    std::lock_guard lock(cache_mutex());
    if (cache().size() > 256) cache().clear();
    cache()[origin] = found;
  }
  return found;
}

}  // namespace vd::platform::audio
