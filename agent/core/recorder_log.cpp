#include "agent/core/recorder_log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

#include "common/child_log.hpp"
#include "common/files.hpp"

namespace agent {

namespace {

// Closes a descriptor when it goes out of scope.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

vd::Result<void, std::string> failure(const char* what) {
  return vd::fail(std::string(what) + ": " + vd::errno_text(errno));
}

}  // namespace

RecorderLog::RecorderLog(std::filesystem::path stateDirectory) : directory_(std::move(stateDirectory)) {}

vd::Result<int, std::string> RecorderLog::openForChild() const {
  auto fd = vd::open_child_log(path());
  if (!fd) return vd::fail(std::string("Could not open recorder log"));
  return *fd;
}

std::uintmax_t RecorderLog::size() const {
  struct stat st {};
  if (::lstat(path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  return static_cast<std::uintmax_t>(st.st_size);
}

std::optional<std::string> RecorderLog::lastFailureLine(std::uintmax_t offset) const {
  // The reason is near the end: the last 64 KiB are enough, and bound what is read.
  constexpr std::uintmax_t kTail = 65536;
  Fd log{::open(path().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW)};
  struct stat st {};
  if (log.fd < 0 || ::fstat(log.fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  const auto end = static_cast<std::uintmax_t>(st.st_size);
  std::uintmax_t from = offset > end ? 0 : offset;
  // Read from the middle of the log, the first line is a piece of one.
  const bool cut = end - from > kTail;
  if (cut) from = end - kTail;
  std::string text(static_cast<std::size_t>(end - from), '\0');
  const ssize_t n = ::pread(log.fd, text.data(), text.size(), static_cast<off_t>(from));
  if (n <= 0) return std::nullopt;
  text.resize(static_cast<std::size_t>(n));
  std::vector<std::string_view> lines;
  for (std::size_t at = cut ? std::min(text.find('\n'), text.size()) + 1 : 0; at < text.size();) {
    const std::size_t stop = std::min(text.find('\n', at), text.size());
    lines.emplace_back(text.data() + at, stop - at);
    at = stop + 1;
  }
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    std::string_view line = *it;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty() && line.front() != '[') return std::string(line);
  }
  return std::nullopt;
}

vd::Result<void, std::string> RecorderLog::rotate(std::uintmax_t threshold) const {
  // Only the log file itself is measured and rotated: a symlink in its place is neither
  // followed nor copied (the child is never given one, see `openForChild`).
  struct stat st {};
  if (::lstat(path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  if (static_cast<std::uintmax_t>(st.st_size) <= threshold) return {};
  (void)::unlink(previousPath().c_str());

  // Copy, then empty the log in place: the running recorder keeps its descriptor to this
  // file, so truncating it (not renaming it) is what bounds its size.
  {
    Fd from{::open(path().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW)};
    if (from.fd < 0) return failure("Could not read recorder log");
    Fd to{::open(previousPath().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600)};
    if (to.fd < 0) return failure("Could not copy recorder log");
    char buffer[65536];
    for (;;) {
      const ssize_t n = ::read(from.fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return failure("Could not read recorder log");
      if (n == 0) break;
      if (!vd::write_all(to.fd, std::string_view(buffer, static_cast<std::size_t>(n)))) {
        return failure("Could not copy recorder log");
      }
    }
  }
  Fd log{::open(path().c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW)};
  if (log.fd < 0 || ::ftruncate(log.fd, 0) != 0) return failure("Could not truncate recorder log");
  return {};
}

}  // namespace agent
