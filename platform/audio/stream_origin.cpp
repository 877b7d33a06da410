#include "platform/audio/stream_origin.hpp"

#include <dirent.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <charconv>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <utility>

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

// Whether a process's status says it has ended (a zombie or dead task not yet reaped): its pid
// and name stay readable until its parent reaps it, but it holds no stream.
bool ended(std::string_view status) {
  const auto at = status.find("\nState:\t");
  if (at == std::string_view::npos) return false;
  const char state = at + 8 < status.size() ? status[at + 8] : '\0';
  return state == 'Z' || state == 'X';
}

// A live sandboxed process whose innermost pid and program are the stream's.
bool sandboxed_as(std::int32_t pid, const StreamOrigin& origin) {
  const std::string status = proc_file_start(pid, "status");
  if (ended(status)) return false;
  const auto pids = namespace_pids(status);
  return pids.size() >= 2 && pids.back() == origin.pid && runs_program(pid, origin.binary);
}

// The pid namespace a process lives in, as the kernel names it ("pid:[4026531836]"); empty when
// it cannot be read (another user's process, one that is not dumpable).
std::string pid_namespace(const std::string& proc_entry) {
  char buf[64];
  const ssize_t n = ::readlink((proc_entry + "/ns/pid").c_str(), buf, sizeof buf);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

// A sandboxed process that fits a stream, and the Flatpak application its sandbox names (empty
// for a sandbox that names none, or whose root cannot be read).
struct Fit {
  std::int32_t pid = 0;
  std::string app_id;
};

// Every sandboxed process whose innermost pid and program are the stream's. The whole process
// table is looked at for every stream: which sandboxes exist changes at any moment, and a sandbox
// of another application that fits makes the stream nobody's. Processes of our own pid namespace
// are passed over by their namespace link alone.
std::vector<Fit> fitting_sandboxes(const StreamOrigin& origin) {
  std::vector<Fit> fits;
  DIR* d = ::opendir("/proc");
  if (!d) return fits;
  const std::string own = pid_namespace("/proc/self");
  while (const dirent* e = ::readdir(d)) {
    std::int32_t pid = 0;
    const std::string_view name(e->d_name);
    const auto parsed = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (parsed.ec != std::errc() || parsed.ptr != name.data() + name.size() || pid <= 0) continue;
    if (!own.empty() && pid_namespace("/proc/" + std::string(name)) == own) continue;
    if (!sandboxed_as(pid, origin)) continue;
    fits.push_back({pid, flatpak_id_of_info(proc_file_start(pid, "root/.flatpak-info"))});
  }
  ::closedir(d);
  return fits;
}

std::mutex& notes_mutex() {
  static std::mutex m;
  return m;
}
// What was last said of each stream origin that fit several applications, and the notes not yet
// taken: a situation is noted once, and again only when it changes.
struct Said {
  std::string text;
  std::set<std::string> apps;
  std::chrono::steady_clock::time_point seen{};
};
struct Notes {
  std::map<StreamOrigin, Said> said;
  std::vector<std::string> pending;
};
// How long a stream that fit several applications is still said to, once no look saw it so.
constexpr std::chrono::seconds kUnresolvedFor{5};
Notes& notes() {
  static Notes n;
  return n;
}

void note(const StreamOrigin& origin, std::string text, std::set<std::string> apps) {
  std::lock_guard lock(notes_mutex());
  Notes& n = notes();
  if (n.said.size() > 256) n.said.clear();
  auto& said = n.said[origin];
  said.seen = std::chrono::steady_clock::now();
  said.apps = std::move(apps);
  if (said.text == text) return;
  said.text = text;
  if (n.pending.size() < 64) n.pending.push_back(std::move(text));
}

void forget(const StreamOrigin& origin) {
  std::lock_guard lock(notes_mutex());
  notes().said.erase(origin);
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
    if (origin.sandboxes_marked) {
      forget(origin);
      return 0;
    }
  }
  std::vector<Fit> fits = fitting_sandboxes(origin);
  // PipeWire proved the client's application: only that application's sandboxes can hold it.
  if (!origin.flatpak_id.empty()) std::erase_if(fits, [&](const Fit& f) { return f.app_id != origin.flatpak_id; });
  std::set<std::string> apps;
  std::int32_t found = 0;
  for (const Fit& f : fits) {
    apps.insert(f.app_id);
    if (found == 0 || f.pid < found) found = f.pid;
  }
  // One application's sandboxes (one or several of its instances): the stream is that
  // application's. Sandboxes that name no application claim nothing by themselves.
  if (apps.size() == 1 && !apps.begin()->empty()) {
    forget(origin);
    return found;
  }
  if (apps.size() > 1) {
    std::string names;
    for (const std::string& app : apps) {
      if (!names.empty()) names += ", ";
      names += app.empty() ? std::string("a sandbox that names no application") : app;
    }
    note(origin, "a stream of the program \"" + origin.binary + "\" (pid " + std::to_string(origin.pid) +
                     " inside its sandbox) is recorded for no application: the sound server does not tell "
                     "which sandbox it comes from, and the sandboxes of " + names + " fit it alike",
         std::move(apps));
  } else {
    forget(origin);
  }
  return 0;
}

std::vector<std::string> take_origin_notes() {
  std::lock_guard lock(notes_mutex());
  return std::exchange(notes().pending, {});
}

std::vector<std::string> unresolved_origin_notes(std::string_view flatpak_id) {
  std::vector<std::string> out;
  if (flatpak_id.empty()) return out;
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard lock(notes_mutex());
  for (const auto& [origin, said] : notes().said) {
    if (now - said.seen <= kUnresolvedFor && said.apps.count(std::string(flatpak_id)) > 0) out.push_back(said.text);
  }
  return out;
}

}  // namespace vd::platform::audio
