#include "agent/core/recorder_log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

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
