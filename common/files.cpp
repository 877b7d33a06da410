#include "common/files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <ostream>
#include <streambuf>
#include <utility>
#include <vector>

namespace vd {

namespace fs = std::filesystem;

std::string errno_text(int code) {
  char buf[256];
  // GNU strerror_r returns a pointer to the message, which may or may not be `buf`.
  return ::strerror_r(code, buf, sizeof buf);
}

void UniqueFd::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

namespace {

// Writes straight through to a descriptor, keeping nothing back.
class DescriptorBuffer final : public std::streambuf {
 public:
  explicit DescriptorBuffer(int fd) : fd_(fd) {}

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char byte = traits_type::to_char_type(c);
    return write_all(fd_, std::string_view(&byte, 1)) ? c : traits_type::eof();
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    return write_all(fd_, std::string_view(s, static_cast<std::size_t>(n))) ? n : 0;
  }

 private:
  int fd_;
};

}  // namespace

std::ostream& error_stream() {
  // Kept for the life of the process, so that it can be written to until the very end.
  static std::ostream& stream = *new std::ostream(new DescriptorBuffer(STDERR_FILENO));
  return stream;
}

FileError FileError::from_errno(std::string_view what, const fs::path& path, int code) {
  FileError e;
  e.code = code;
  e.operation = what;
  e.text.append(what).append(": ").append(path.native()).append(": ").append(errno_text(code));
  return e;
}

FileError::operator Error() const {
  const ErrorKind kind = code == ENOENT ? ErrorKind::not_found : code == ECANCELED ? ErrorKind::cancelled : ErrorKind::failed;
  return Error(text, kind);
}

Result<void, FileError> ensure_private_dir(const fs::path& path) {
  VD_TRY(create_private_dirs(path));
  if (::chmod(path.lexically_normal().c_str(), kPrivateDirMode) != 0) {
    return fail(FileError::from_errno("chmod", path, errno));
  }
  return {};
}

Result<void, FileError> create_private_dirs(const fs::path& path) {
  if (path.empty()) return fail(FileError::from_errno("mkdir", path, EINVAL));
  fs::path current;
  for (const auto& part : path.lexically_normal()) {
    if (part.empty()) continue;
    current /= part;
    if (part == "." || part == ".." || part == "/") continue;
    struct stat st {};
    if (::stat(current.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return fail(FileError::from_errno("mkdir", current, ENOTDIR));
      continue;
    }
    if (errno != ENOENT) return fail(FileError::from_errno("stat", current, errno));
    if (::mkdir(current.c_str(), kPrivateDirMode) != 0) {
      if (errno != EEXIST) return fail(FileError::from_errno("mkdir", current, errno));
      // Created concurrently by someone else: theirs, as long as it is a folder.
      if (::stat(current.c_str(), &st) != 0) return fail(FileError::from_errno("stat", current, errno));
      if (!S_ISDIR(st.st_mode)) return fail(FileError::from_errno("mkdir", current, ENOTDIR));
      continue;
    }
    // Ours: private whatever the umask.
    if (::chmod(current.c_str(), kPrivateDirMode) != 0) {
      return fail(FileError::from_errno("chmod", current, errno));
    }
  }
  return {};
}

Result<std::string, FileError> read_file(const fs::path& path, std::size_t limit) {
  // Non-blocking, so that opening a FIFO returns at once and the type check below refuses it.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return fail(FileError::from_errno("open", path, errno));
  UniqueFd guard(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(FileError::from_errno("stat", path, errno));
  if (S_ISDIR(st.st_mode)) return fail(FileError::from_errno("read", path, EISDIR));
  if (!S_ISREG(st.st_mode)) return fail(FileError::from_errno("read", path, EINVAL));
  if (static_cast<std::uintmax_t>(st.st_size) > limit) return fail(FileError::from_errno("read", path, EFBIG));
  std::string out;
  out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[64 * 1024];
  for (;;) {
    const std::size_t room = limit - out.size();  // one byte more than the room shows a longer file
    const std::size_t want = room >= sizeof buf ? sizeof buf : room + 1;
    ssize_t n = ::read(fd, buf, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(FileError::from_errno("read", path, errno));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
    if (out.size() > limit) return fail(FileError::from_errno("read", path, EFBIG));
  }
  return out;
}

bool path_within_root(const fs::path& root, const fs::path& candidate) {
  const std::string& r = root.native();
  const std::string& c = candidate.native();
  if (r.empty() || c.empty()) return false;
  if (r.find('\0') != std::string::npos || c.find('\0') != std::string::npos) return false;
  for (const auto& part : candidate) {
    if (part == "..") return false;
  }

  auto components = [](const fs::path& p) {
    std::vector<std::string> out;
    for (const auto& part : p.lexically_normal()) {
      if (part.empty() || part == ".") continue;
      out.push_back(part.native());
    }
    return out;
  };
  const auto root_parts = components(root);
  const auto full_parts = components(candidate.is_absolute() ? candidate : root / candidate);
  if (full_parts.size() <= root_parts.size()) return false;
  for (std::size_t i = 0; i < root_parts.size(); ++i) {
    if (root_parts[i] != full_parts[i]) return false;
  }
  return true;
}

Result<void, FileError> write_file_in_place(const fs::path& path, std::string_view bytes, mode_t mode) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode));
  if (fd.get() < 0) return fail(FileError::from_errno("open", path, errno));
  if (!write_all(fd.get(), bytes)) return fail(FileError::from_errno("write", path, errno));
  if (::close(fd.release()) != 0) return fail(FileError::from_errno("close", path, errno));
  return {};
}

Result<TemporaryDirectory, FileError> TemporaryDirectory::create(std::string_view prefix) {
  // Whichever command makes the first folder of this process first collects what killed
  // processes left behind, so no command leaves the sweep to another one.
  if (prefix.starts_with(kTemporaryDirectoryFamily)) {
    static std::once_flag swept;
    std::call_once(swept, [] { (void)sweep_stale_temporary_directories(); });
  }
  std::error_code ec;
  fs::path base = fs::temp_directory_path(ec);
  if (ec) return fail(FileError{ec.value(), "temporary folder: " + ec.message()});
  std::string pattern =
      (base / (std::string(prefix) + std::to_string(::getpid()) + "-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) return fail(FileError::from_errno("create folder", pattern, errno));
  fs::path path(pattern);
  UniqueFd lock(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (lock.get() < 0 || ::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    const int code = errno;
    fs::remove_all(path, ec);
    return fail(FileError::from_errno("lock folder", path, code));
  }
  return TemporaryDirectory(std::move(path), std::move(lock));
}

// The folder goes first, its lock after: a sweep never takes the lock of a folder still there.
TemporaryDirectory::~TemporaryDirectory() {
  if (path_.empty()) return;
  std::error_code ec;
  fs::remove_all(path_, ec);
}

namespace {

// The process id in "<family...><pid>-<6 characters>", or nothing when the name is not so made.
std::optional<pid_t> temporary_directory_owner(std::string_view name) {
  if (!name.starts_with(kTemporaryDirectoryFamily) || name.size() < kTemporaryDirectoryFamily.size() + 9) {
    return std::nullopt;
  }
  const std::size_t dash = name.size() - 7;
  if (name[dash] != '-') return std::nullopt;
  std::size_t start = dash;
  while (start > kTemporaryDirectoryFamily.size() && name[start - 1] >= '0' && name[start - 1] <= '9') --start;
  if (start == dash || name[start - 1] != '-' || dash - start > 9) return std::nullopt;
  pid_t pid = 0;
  for (std::size_t i = start; i < dash; ++i) pid = pid * 10 + (name[i] - '0');
  if (pid <= 0) return std::nullopt;
  return pid;
}

bool process_running(pid_t pid) { return ::kill(pid, 0) == 0 || errno != ESRCH; }

}  // namespace

std::size_t sweep_stale_temporary_directories() {
  std::error_code ec;
  const fs::path base = fs::temp_directory_path(ec);
  if (ec) return 0;
  std::size_t removed = 0;
  for (fs::directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path path = it->path();
    const std::optional<pid_t> owner = temporary_directory_owner(path.filename().native());
    if (!owner || *owner == ::getpid() || process_running(*owner)) continue;
    UniqueFd dir(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (dir.get() < 0) continue;
    struct stat st {};
    if (::fstat(dir.get(), &st) != 0 || st.st_uid != ::geteuid()) continue;
    // A process in another process-id space may still own it: its lock says so.
    if (::flock(dir.get(), LOCK_EX | LOCK_NB) != 0) continue;
    std::error_code removal;
    if (fs::remove_all(path, removal) > 0 && !removal) ++removed;
  }
  return removed;
}

}  // namespace vd
