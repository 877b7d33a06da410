#pragma once
// Advisory whole-file locks (flock) held by an RAII guard. The lock file is opened
// O_CLOEXEC so children never inherit it, and O_NOFOLLOW: a symbolic link in its place is
// refused (ELOOP), never followed. It is created 0600 (set explicitly) and never truncated or
// deleted.

#include <filesystem>
#include <string>

#include "common/files.hpp"
#include "common/result.hpp"

namespace vd {

class FileLock {
 public:
  enum class Attempt { Locked, Busy };

  // Opens (creating when missing) the lock file for reading and writing. No lock is taken.
  static Result<FileLock, FileError> open(const std::filesystem::path& path);

  // Opens an existing lock file without creating it (ENOENT when there is none).
  static Result<FileLock, FileError> open_existing(const std::filesystem::path& path);

  // Opens the file and tries the lock without waiting; a busy lock is reported as
  // `Attempt::Busy` through `busy` and the returned guard is then unlocked.
  static Result<FileLock, FileError> try_lock_exclusive(const std::filesystem::path& path, bool& busy);
  static Result<FileLock, FileError> try_lock_shared(const std::filesystem::path& path, bool& busy);

  FileLock() = default;
  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

  // Non-blocking attempts on the open file.
  Result<Attempt, FileError> try_exclusive();
  Result<Attempt, FileError> try_shared();
  // Blocking forms.
  Result<void, FileError> lock_exclusive();
  Result<void, FileError> lock_shared();
  // Unlocks (a failure is ignored); the file stays open.
  void unlock();

  bool is_open() const { return fd_ >= 0; }
  bool is_locked() const { return locked_; }
  int fd() const { return fd_; }
  const std::filesystem::path& path() const { return path_; }

 private:
  Result<Attempt, FileError> attempt(int operation);
  void release();

  int fd_ = -1;
  bool locked_ = false;
  std::filesystem::path path_{};
};

}  // namespace vd
