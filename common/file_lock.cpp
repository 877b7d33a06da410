#include "common/file_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace vd {

namespace fs = std::filesystem;

namespace {

// A lock file is never a symbolic link: one planted in its place would make unrelated locks
// one file, or lock a file somebody else chose.
FileError open_error(const fs::path& path, int code) {
  FileError e = FileError::from_errno("open lock file", path, code);
  if (code == ELOOP) e.text = "open lock file: " + path.native() + ": is a symbolic link, not a lock file";
  return e;
}

}  // namespace

Result<FileLock, FileError> FileLock::open(const fs::path& path) {
  bool created = true;
  int fd = -1;
  for (;;) {
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, kPrivateFileMode);
    if (fd >= 0) break;
    if (errno == EINTR) continue;
    if (errno != EEXIST) return fail(open_error(path, errno));
    fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd >= 0) {
      created = false;
      break;
    }
    if (errno == EINTR) continue;
    // Removed between the two attempts: create it again.
    if (errno == ENOENT) continue;
    return fail(open_error(path, errno));
  }
  if (created && ::fchmod(fd, kPrivateFileMode) != 0) {
    int code = errno;
    ::close(fd);
    return fail(FileError::from_errno("set lock file mode", path, code));
  }
  FileLock lock;
  lock.fd_ = fd;
  lock.path_ = path;
  return lock;
}

Result<FileLock, FileError> FileLock::open_existing(const fs::path& path) {
  int fd = -1;
  do fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return fail(open_error(path, errno));
  FileLock lock;
  lock.fd_ = fd;
  lock.path_ = path;
  return lock;
}

Result<FileLock, FileError> FileLock::try_lock_exclusive(const fs::path& path, bool& busy) {
  busy = false;
  auto lock = open(path);
  if (!lock) return fail(std::move(lock).error());
  auto r = lock->try_exclusive();
  if (!r) return fail(std::move(r).error());
  busy = *r == Attempt::Busy;
  return std::move(lock).value();
}

Result<FileLock, FileError> FileLock::try_lock_shared(const fs::path& path, bool& busy) {
  busy = false;
  auto lock = open(path);
  if (!lock) return fail(std::move(lock).error());
  auto r = lock->try_shared();
  if (!r) return fail(std::move(r).error());
  busy = *r == Attempt::Busy;
  return std::move(lock).value();
}

FileLock::FileLock(FileLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), locked_(std::exchange(other.locked_, false)), path_(std::move(other.path_)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    release();
    fd_ = std::exchange(other.fd_, -1);
    locked_ = std::exchange(other.locked_, false);
    path_ = std::move(other.path_);
  }
  return *this;
}

FileLock::~FileLock() { release(); }

void FileLock::release() {
  if (fd_ < 0) return;
  unlock();
  ::close(fd_);
  fd_ = -1;
}

Result<FileLock::Attempt, FileError> FileLock::attempt(int operation) {
  for (;;) {
    if (::flock(fd_, operation) == 0) {
      locked_ = true;
      return Attempt::Locked;
    }
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return Attempt::Busy;
    return fail(FileError::from_errno("lock", path_, errno));
  }
}

Result<FileLock::Attempt, FileError> FileLock::try_exclusive() { return attempt(LOCK_EX | LOCK_NB); }
Result<FileLock::Attempt, FileError> FileLock::try_shared() { return attempt(LOCK_SH | LOCK_NB); }

Result<void, FileError> FileLock::lock_exclusive() {
  auto r = attempt(LOCK_EX);
  if (!r) return fail(std::move(r).error());
  return {};
}

Result<void, FileError> FileLock::lock_shared() {
  auto r = attempt(LOCK_SH);
  if (!r) return fail(std::move(r).error());
  return {};
}

void FileLock::unlock() {
  if (fd_ >= 0 && locked_) {
    (void)::flock(fd_, LOCK_UN);
    locked_ = false;
  }
}

}  // namespace vd
