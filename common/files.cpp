#include "common/files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <ostream>
#include <random>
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

namespace {

// The name prefix of every temporary sibling of `target`: "." + base + ".tmp-".
std::string temp_prefix(const fs::path& target) {
  std::string base = target.filename().native();
  if (base.size() > 120) base.resize(120);
  return "." + base + ".tmp-";
}

// A hidden sibling name that is unique per process and attempt; the target's own name is
// shortened so the result stays within NAME_MAX.
fs::path temp_sibling(const fs::path& target, unsigned attempt) {
  static std::atomic<std::uint64_t> counter{0};
  auto tick = static_cast<unsigned long long>(
      std::chrono::steady_clock::now().time_since_epoch().count());
  char suffix[96];
  std::snprintf(suffix, sizeof suffix, "%d-%llx-%llx-%u", static_cast<int>(::getpid()),
                static_cast<unsigned long long>(counter.fetch_add(1)), tick & 0xffffffULL, attempt);
  return target.parent_path() / (temp_prefix(target) + suffix);
}

// Reads a run of at least one digit of `digits` (a set of accepted characters) from `s` at `i`.
bool skip_run(std::string_view s, std::size_t& i, std::string_view digits) {
  const std::size_t start = i;
  while (i < s.size() && digits.find(s[i]) != std::string_view::npos) ++i;
  return i > start;
}

// The writer's process id when `rest` (a name after the prefix) is exactly
// "<pid>-<hex counter>-<hex tick>-<attempt>", the form `temp_sibling` gives it.
std::optional<pid_t> temp_owner(std::string_view rest) {
  constexpr std::string_view kDec = "0123456789";
  constexpr std::string_view kHex = "0123456789abcdef";
  std::size_t i = 0;
  if (!skip_run(rest, i, kDec) || i > 10) return std::nullopt;
  const std::string_view pid_text = rest.substr(0, i);
  for (std::string_view set : {kHex, kHex, kDec}) {
    if (i >= rest.size() || rest[i] != '-') return std::nullopt;
    ++i;
    if (!skip_run(rest, i, set)) return std::nullopt;
  }
  if (i != rest.size()) return std::nullopt;
  const long long pid = std::stoll(std::string(pid_text));
  if (pid <= 0 || pid > std::numeric_limits<pid_t>::max()) return std::nullopt;
  return static_cast<pid_t>(pid);
}

// A temporary file left behind by a writer that was killed between creating and renaming it.
// Only our own regular files of the exact temporary form qualify, and only when their writer
// is gone, or, should its process id have been reused, when they are older than any write.
constexpr auto kStaleTempAge = std::chrono::minutes(15);

void remove_stale_temporaries(const fs::path& target) {
  const fs::path dir = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  const std::string prefix = temp_prefix(target);
  const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return;
  DIR* listing = ::fdopendir(dfd);
  if (!listing) {
    ::close(dfd);
    return;
  }
  const pid_t self = ::getpid();
  const auto now = std::chrono::system_clock::now();
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name = entry->d_name;
    if (!name.starts_with(prefix)) continue;
    const auto owner = temp_owner(name.substr(prefix.size()));
    if (!owner || *owner == self) continue;
    struct stat st {};
    if (::fstatat(dfd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
    const bool writer_gone = ::kill(*owner, 0) != 0 && errno == ESRCH;
    const auto modified = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
    if (writer_gone || now - modified > kStaleTempAge) (void)::unlinkat(dfd, entry->d_name, 0);
  }
  ::closedir(listing);
}

fs::path dir_of(const fs::path& path) {
  fs::path dir = path.parent_path();
  return dir.empty() ? fs::path(".") : dir;
}

}  // namespace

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

std::string random_name_suffix(std::size_t n) {
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  thread_local std::mt19937_64 rng{std::random_device{}() ^ (static_cast<uint64_t>(::getpid()) << 32)};
  std::string s;
  s.reserve(n);
  for (std::size_t i = 0; i < n; ++i) s += kChars[rng() % (sizeof kChars - 1)];
  return s;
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

Result<void, FileError> write_file_atomic(const fs::path& path, std::string_view bytes, mode_t mode) {
  AtomicWriteOptions options;
  options.mode = mode;
  return write_file_atomic(path, bytes, options);
}

Result<void, FileError> write_file_atomic(const fs::path& path, std::string_view bytes,
                                          const AtomicWriteOptions& options) {
  if (path.empty() || !path.has_filename()) {
    return fail(FileError::from_errno("write", path, EINVAL));
  }
  const bool unique = options.temporary.empty();
  fs::path tmp = options.temporary;
  int fd = -1;
  if (unique) {
    for (unsigned attempt = 0; attempt < 16 && fd < 0; ++attempt) {
      tmp = temp_sibling(path, attempt);
      fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
      if (fd < 0 && errno != EEXIST && errno != EINTR) {
        return fail(FileError::from_errno("create", path, errno));
      }
    }
    if (fd < 0) return fail(FileError::from_errno("create", path, EEXIST));
  } else {
    do {
      fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return fail(FileError::from_errno("create", path, errno));
  }
  UniqueFd guard(fd);

  // Errors name the target: the temporary name means nothing to the reader.
  auto abandon = [&](std::string_view what, const fs::path& where, int code) {
    if (guard.get() >= 0) ::close(guard.release());
    ::unlink(tmp.c_str());
    return fail(FileError::from_errno(what, where, code));
  };

  if (::fchmod(fd, options.mode) != 0) return abandon("chmod", path, errno);
  if (!write_all(fd, bytes)) return abandon("write", path, errno);
  if (options.sync_file && ::fsync(fd) != 0) return abandon("fsync", path, errno);
  if (::close(guard.release()) != 0) return abandon("close", path, errno);
  if (options.commit_if && !options.commit_if()) return abandon("write", path, ECANCELED);
  const int renamed = options.replace_existing
                          ? ::rename(tmp.c_str(), path.c_str())
                          : ::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE);
  if (renamed != 0) return abandon("rename", path, errno);

  if (options.sync_folder) {
    // The new content is in place; syncing the folder makes the rename itself durable.
    fs::path dir = dir_of(path);
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) return fail(FileError::from_errno("open", dir, errno));
    UniqueFd dguard(dfd);
    if (::fsync(dfd) != 0) return fail(FileError::from_errno("fsync", dir, errno));
  }
  if (unique) remove_stale_temporaries(path);
  return {};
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
