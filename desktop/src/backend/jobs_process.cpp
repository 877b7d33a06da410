#include "backend/jobs_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <ctime>
#include <string_view>
#include <vector>

#include "common/files.hpp"

namespace desktop::desktop_job {

namespace {

// Reads a small /proc file whole. ENOENT and ESRCH (the process is gone) come back as 0 bytes
// with `gone` set.
vd::Result<std::string, std::string> read_proc(const std::string& path, bool& gone) {
  gone = false;
  int fd = -1;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    if (errno == ENOENT || errno == ESRCH) {
      gone = true;
      return std::string();
    }
    return vd::fail("cannot read " + path + ": " + vd::errno_text(errno));
  }
  vd::UniqueFd owner(fd);
  std::string text;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      text.append(buf, static_cast<size_t>(n));
      continue;
    }
    if (n == 0) break;
    if (errno == EINTR) continue;
    if (errno == ESRCH) {
      gone = true;
      return std::string();
    }
    return vd::fail("cannot read " + path + ": " + vd::errno_text(errno));
  }
  return text;
}

// The system's boot time in Unix seconds, as ps takes it ("btime" of /proc/stat).
vd::Result<int64_t, std::string> boot_time() {
  bool gone = false;
  auto text = read_proc("/proc/stat", gone);
  if (!text) return vd::fail(std::move(text).error());
  const std::string_view all = *text;
  for (size_t at = 0; at < all.size();) {
    size_t end = all.find('\n', at);
    if (end == std::string_view::npos) end = all.size();
    std::string_view line = all.substr(at, end - at);
    if (line.starts_with("btime ")) {
      line.remove_prefix(6);
      int64_t value = 0;
      const auto r = std::from_chars(line.data(), line.data() + line.size(), value);
      if (r.ec == std::errc()) return value;
      break;
    }
    at = end + 1;
  }
  return vd::fail(std::string("cannot read /proc/stat: no boot time"));
}

// ctime's form with fixed English names whatever the process locale: "Mon Dec 4 14:06:21 2026".
std::string start_time_text(int64_t unix_seconds) {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const time_t t = static_cast<time_t>(unix_seconds);
  struct tm local {};
  if (::localtime_r(&t, &local) == nullptr) return std::to_string(unix_seconds);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s %s %d %02d:%02d:%02d %d", kDays[local.tm_wday % 7], kMonths[local.tm_mon % 12],
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, local.tm_year + 1900);
  return buf;
}

}  // namespace

vd::Result<std::optional<std::string>, std::string> process_identity(int64_t pid) {
  if (pid <= 0 || pid > 0x7fffffff) return std::optional<std::string>{};
  bool gone = false;
  auto stat = read_proc("/proc/" + std::to_string(pid) + "/stat", gone);
  if (!stat) return vd::fail(std::move(stat).error());
  if (gone) return std::optional<std::string>{};

  // "pid (comm) state ..."; the name may hold blanks and parentheses, so fields are counted
  // from the last ')'. The start time in clock ticks since boot is field 22.
  const auto close = stat->rfind(')');
  if (close == std::string::npos) return vd::fail("cannot read /proc/" + std::to_string(pid) + "/stat: malformed");
  std::string_view rest = std::string_view(*stat).substr(close + 1);
  std::vector<std::string_view> fields;
  while (!rest.empty() && fields.size() < 20) {
    const auto start = rest.find_first_not_of(' ');
    if (start == std::string_view::npos) break;
    rest.remove_prefix(start);
    const auto end = rest.find(' ');
    fields.push_back(rest.substr(0, end));
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
  }
  if (fields.size() < 20) return vd::fail("cannot read /proc/" + std::to_string(pid) + "/stat: malformed");
  // A zombie, or a process being torn down, has ended.
  if (fields[0] == "Z" || fields[0] == "X" || fields[0] == "x") return std::optional<std::string>{};
  uint64_t ticks = 0;
  const auto r = std::from_chars(fields[19].data(), fields[19].data() + fields[19].size(), ticks);
  if (r.ec != std::errc()) return vd::fail("cannot read /proc/" + std::to_string(pid) + "/stat: malformed");

  auto boot = boot_time();
  if (!boot) return vd::fail(std::move(boot).error());
  static const long hertz = ::sysconf(_SC_CLK_TCK) > 0 ? ::sysconf(_SC_CLK_TCK) : 100;
  return std::optional<std::string>{start_time_text(*boot + static_cast<int64_t>(ticks / static_cast<uint64_t>(hertz)))};
}

bool leads_own_group(int64_t pid) {
  if (pid < 2 || pid > 0x7fffffff) return false;
  const pid_t group = ::getpgid(static_cast<pid_t>(pid));
  return group == static_cast<pid_t>(pid);
}

vd::Result<pid_t, std::string> spawn_detached(const vd::Subprocess& process, int log_fd) {
  if (process.argv.empty()) return vd::fail(std::string("no program given"));
  for (const auto& a : process.argv) {
    if (a.find('\0') != std::string::npos) return vd::fail(std::string("argument contains a NUL byte"));
  }
  if (process.argv[0].find('/') == std::string::npos) {
    return vd::fail("program must be given as a path: " + process.argv[0]);
  }
  std::vector<char*> argv;
  for (const auto& a : process.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> env;
  for (const auto& e : process.env) {
    const auto eq = e.find('=');
    if (eq == std::string::npos || eq == 0 || e.find('\0') != std::string::npos) {
      return vd::fail(std::string("malformed environment entry (expected KEY=VALUE)"));
    }
    bool withheld = false;
    if (!process.pass_api_keys) {
      for (const char* key : vd::kChildWithheldVariables) withheld = withheld || std::string_view(e).substr(0, eq) == key;
    }
    if (!withheld) env.push_back(const_cast<char*>(e.c_str()));
  }
  env.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, log_fd, 1);
  posix_spawn_file_actions_adddup2(&actions, log_fd, 2);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (process.working_dir) posix_spawn_file_actions_addchdir_np(&actions, process.working_dir->c_str());
  sigset_t none;
  sigemptyset(&none);
  sigset_t all;
  sigfillset(&all);
  sigdelset(&all, SIGKILL);
  sigdelset(&all, SIGSTOP);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return vd::fail("cannot start " + process.argv[0] + ": " + vd::errno_text(rc));
  return pid;
}

}  // namespace desktop::desktop_job
