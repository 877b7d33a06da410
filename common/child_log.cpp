#include "common/child_log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "common/files.hpp"

namespace vd {

namespace {

constexpr int kFlags = O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;

// What the entry is, for the line that says it was replaced.
const char* kind_name(mode_t mode) {
  if (S_ISLNK(mode)) return "a symbolic link";
  if (S_ISFIFO(mode)) return "a named pipe";
  if (S_ISSOCK(mode)) return "a socket";
  return "a device";
}

// Clears O_NONBLOCK again once the entry is known to be a regular file.
int blocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return errno;
  return 0;
}

}  // namespace

Result<int, int> open_child_log(const std::filesystem::path& path) {
  // A few rounds, should another entry be planted between looking and opening.
  for (int round = 0; round < 3; ++round) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
      // A link or other special file in the log's place is a name only: removing it loses
      // nothing, and the child is given a new file of its own, which says what happened.
      if (::unlink(path.c_str()) != 0 && errno != ENOENT) return fail(errno);
      const int fd = ::open(path.c_str(), kFlags | O_EXCL, 0600);
      if (fd < 0 && errno == EEXIST) continue;
      if (fd < 0) return fail(errno);
      const std::string note = "[info] " + path.filename().string() + " was " + kind_name(st.st_mode) +
                               ", not a file; it was replaced by this new log file and what it named was left "
                               "untouched\n";
      if (const int error = blocking(fd); error != 0 || !write_all(fd, note)) {
        const int code = error != 0 ? error : errno;
        ::close(fd);
        return fail(code);
      }
      return fd;
    }
    // O_NONBLOCK: opening a FIFO planted meanwhile would otherwise wait for a reader.
    const int fd = ::open(path.c_str(), kFlags, 0600);
    if (fd < 0 && (errno == ELOOP || errno == ENXIO)) continue;
    if (fd < 0) return fail(errno);
    int error = 0;
    if (::fstat(fd, &st) != 0) {
      error = errno;
    } else if (!S_ISREG(st.st_mode)) {
      error = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    } else {
      error = blocking(fd);
    }
    if (error != 0) {
      ::close(fd);
      return fail(error);
    }
    return fd;
  }
  return fail(EAGAIN);
}

}  // namespace vd
