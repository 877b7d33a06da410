#include "backend/jobs/jobs_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <string_view>
#include <vector>

#include "common/files.hpp"
#include "common/time.hpp"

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
  VD_TRY_ASSIGN(text, read_proc("/proc/stat", gone));
  const std::string_view all = text;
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
  const auto local = unix_seconds < 0 ? std::nullopt : vd::local_time(static_cast<std::uint64_t>(unix_seconds) * 1000);
  return local ? vd::format_time(*local, "%a %b %-d %H:%M:%S %Y") : std::to_string(unix_seconds);
}

}  // namespace

vd::Result<std::optional<std::string>, std::string> process_identity(int64_t pid) {
  if (pid <= 0 || pid > 0x7fffffff) return std::optional<std::string>{};
  bool gone = false;
  VD_TRY_ASSIGN(stat, read_proc("/proc/" + std::to_string(pid) + "/stat", gone));
  if (gone) return std::optional<std::string>{};

  // "pid (comm) state ..."; the name may hold blanks and parentheses, so fields are counted
  // from the last ')'. The start time in clock ticks since boot is field 22.
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return vd::fail("cannot read /proc/" + std::to_string(pid) + "/stat: malformed");
  std::string_view rest = std::string_view(stat).substr(close + 1);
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

  VD_TRY_ASSIGN(boot, boot_time());
  static const long hertz = ::sysconf(_SC_CLK_TCK) > 0 ? ::sysconf(_SC_CLK_TCK) : 100;
  return std::optional<std::string>{start_time_text(boot + static_cast<int64_t>(ticks / static_cast<uint64_t>(hertz)))};
}

bool leads_own_group(int64_t pid) {
  if (pid < 2 || pid > 0x7fffffff) return false;
  const pid_t group = ::getpgid(static_cast<pid_t>(pid));
  return group == static_cast<pid_t>(pid);
}

}  // namespace desktop::desktop_job
