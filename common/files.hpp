#pragma once
// File helpers: private folders, whole-file reads, descriptors and root containment checks. Replacing
// a file goes through the effects seam (platform/effects).

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <iosfwd>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "common/result.hpp"

namespace vd {

inline constexpr mode_t kPrivateFileMode = 0600;
inline constexpr mode_t kPrivateDirMode = 0700;

// The system's text of an errno value ("No such file or directory").
std::string errno_text(int code);

// A failed file operation: the errno value and the display text "<what>: <path>: <strerror>".
struct FileError {
  int code = 0;
  std::string text{};
  std::string operation{};  // the <what> of the text ("create", "write", "rename", ...)

  static FileError from_errno(std::string_view what, const std::filesystem::path& path, int code);
  // The engine's error with the same text; a missing file (ENOENT) is `not_found`, an abandoned
  // write (ECANCELED) `cancelled`.
  operator Error() const;  // NOLINT: converts where a function fails with `Error`
};

// Creates or truncates `path` and writes `bytes` in place: no temporary file, no sync. For
// scratch files in a private working folder, read by a child started afterwards.
Result<void, FileError> write_file_in_place(const std::filesystem::path& path, std::string_view bytes,
                                            mode_t mode = kPrivateFileMode);

// Creates `path` and any missing parents; every folder created here gets mode 0700, and the
// final folder is set to 0700 even when it already existed. Existing parents are left alone.
Result<void, FileError> ensure_private_dir(const std::filesystem::path& path);

// Creates the missing folders of `path` (parents included), each with mode 0700 set
// explicitly; folders that already exist, the final one too, keep their mode and owner. For
// folders a user may have chosen or shares with others (a storage root, /tmp, ~/.local/share).
Result<void, FileError> create_private_dirs(const std::filesystem::path& path);

// Largest file `read_file` reads unless told otherwise: far above any settings, registry or
// metadata file, far below what would exhaust memory.
inline constexpr std::size_t kDefaultReadLimit = 64 * 1024 * 1024;

// Reads the whole of a regular file. Anything else (a FIFO, a device, a folder) is refused with
// EINVAL without blocking, and a file longer than `limit` bytes with EFBIG; reading stops after
// `limit` + 1 bytes, so a file that grows meanwhile is refused too.
Result<std::string, FileError> read_file(const std::filesystem::path& path, std::size_t limit = kDefaultReadLimit);

// Owns a file descriptor and closes it when it ends.
class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = other.release();
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset();

 private:
  int fd_;
};

// Writes all of `bytes` to `fd`, retrying interrupted and short writes; false with errno set
// when a write fails.
bool write_all(int fd, std::string_view bytes);

// Standard error as a stream, unbuffered like std::cerr. It stands in for std::cerr, whose
// <iostream> set-up (every standard stream and its locale) would run at the start of every
// process, however short.
std::ostream& error_stream();

// A new private (0700) folder under the system's temporary folder, removed with everything in
// it when the owner ends. Its name records the creating process, and the owner holds an
// exclusive lock on the folder while it lives, so that the folder of a process that was killed
// outright can be told apart and swept (`sweep_stale_temporary_directories`). The first folder
// of the family that a process makes runs that sweep first, so every command that makes such
// folders collects what killed processes left behind.
class TemporaryDirectory {
 public:
  // `prefix` starts the folder's name, then this process's id, "-" and six random characters.
  // A prefix starting with `kTemporaryDirectoryFamily` puts the folder in the sweep.
  static Result<TemporaryDirectory, FileError> create(std::string_view prefix);
  TemporaryDirectory(TemporaryDirectory&& other) noexcept : path_(std::move(other.path_)), lock_(std::move(other.lock_)) {
    other.path_.clear();
  }
  TemporaryDirectory& operator=(TemporaryDirectory&&) = delete;
  TemporaryDirectory(const TemporaryDirectory&) = delete;
  ~TemporaryDirectory();

  const std::filesystem::path& path() const { return path_; }

 private:
  TemporaryDirectory(std::filesystem::path path, UniqueFd lock) : path_(std::move(path)), lock_(std::move(lock)) {}
  std::filesystem::path path_;
  UniqueFd lock_;  // the folder itself, locked exclusively
};

// The start of every temporary folder name the engine makes.
inline constexpr std::string_view kTemporaryDirectoryFamily = "viduza-dazo-";

// Removes, from the system's temporary folder, the engine's temporary folders left by processes
// that are gone (killed outright, so that their own clean-up never ran): folders of this user
// whose name is of the family, records a process id that is no longer running and whose lock
// nobody holds. Anything else is left alone; failures are ignored. Returns how many were removed.
std::size_t sweep_stale_temporary_directories();

// True when `candidate` (absolute, or relative to `root`) lies strictly below `root`.
// The check is lexical: a candidate with a ".." component or a NUL byte is rejected outright,
// "." components and repeated slashes are normalised away, and an absolute candidate must
// start with the normalised root. Symlinks are not resolved.
bool path_within_root(const std::filesystem::path& root, const std::filesystem::path& candidate);

}  // namespace vd
