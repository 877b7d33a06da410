#include "platform/effects/effects.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <thread>
#include <utility>

extern char** environ;

namespace vd::platform {

namespace fs = std::filesystem;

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

Result<DurableFile, FileError> DurableFile::create(const fs::path& path, const ReplaceOptions& options) {
  if (path.empty() || !path.has_filename()) {
    return fail(FileError::from_errno("write", path, EINVAL));
  }
  fs::path staged = options.temporary;
  int fd = -1;
  if (options.temporary.empty()) {
    for (unsigned attempt = 0; attempt < 16 && fd < 0; ++attempt) {
      staged = temp_sibling(path, attempt);
      fd = ::open(staged.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
      if (fd < 0 && errno != EEXIST && errno != EINTR) {
        return fail(FileError::from_errno("create", path, errno));
      }
    }
    if (fd < 0) return fail(FileError::from_errno("create", path, EEXIST));
  } else {
    do {
      fd = ::open(staged.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return fail(FileError::from_errno("create", path, errno));
  }
  DurableFile file(path, std::move(staged), UniqueFd(fd), options);
  if (::fchmod(fd, options.mode) != 0) return fail(file.abandon("chmod", errno));
  return file;
}

DurableFile::DurableFile(DurableFile&& other) noexcept
    : path_(std::move(other.path_)),
      staged_(std::exchange(other.staged_, {})),
      fd_(std::move(other.fd_)),
      options_(std::move(other.options_)) {}

DurableFile::~DurableFile() {
  if (!staged_.empty()) (void)abandon("write", ECANCELED);
}

FileError DurableFile::abandon(std::string_view what, int code) {
  fd_.reset();
  if (!staged_.empty()) ::unlink(staged_.c_str());
  staged_.clear();
  return FileError::from_errno(what, path_, code);
}

Result<void, FileError> DurableFile::write(std::string_view bytes) {
  if (staged_.empty()) return fail(FileError::from_errno("write", path_, EBADF));
  if (!write_all(fd_.get(), bytes)) return fail(abandon("write", errno));
  return {};
}

Result<void, FileError> DurableFile::sync() {
  if (staged_.empty()) return fail(FileError::from_errno("write", path_, EBADF));
  if (::fsync(fd_.get()) != 0) return fail(abandon("fsync", errno));
  return {};
}

Result<void, FileError> DurableFile::commit() {
  if (staged_.empty()) return fail(FileError::from_errno("write", path_, EBADF));
  if (options_.sync_file && ::fsync(fd_.get()) != 0) return fail(abandon("fsync", errno));
  if (::close(fd_.release()) != 0) return fail(abandon("close", errno));
  if (options_.commit_if && !options_.commit_if()) return fail(abandon("write", ECANCELED));
  if (options_.replace_existing) {
    if (::rename(staged_.c_str(), path_.c_str()) != 0) return fail(abandon("rename", errno));
  } else if (const int code = rename_without_replacing(staged_, path_); code != 0) {
    return fail(abandon("rename", code));
  }
  staged_.clear();
  // The new content is in place; syncing the folder makes the rename itself durable.
  if (options_.sync_folder) VD_TRY(sync_folder(dir_of(path_)));
  if (options_.temporary.empty()) remove_stale_temporaries(path_);
  return {};
}

int rename_without_replacing(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // link() refuses an existing name as RENAME_NOREPLACE does; for a moment both names exist.
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  if (::unlink(from.c_str()) != 0) {
    const int code = errno;
    ::unlink(to.c_str());
    return code;
  }
  return 0;
}

Result<void, FileError> sync_folder(const fs::path& dir) {
  UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) return fail(FileError::from_errno("open", dir, errno));
  if (::fsync(fd.get()) != 0) return fail(FileError::from_errno("fsync", dir, errno));
  return {};
}

Result<void, FileError> rewrite_open_file(int fd, const fs::path& path, std::string_view bytes) {
  if (::lseek(fd, 0, SEEK_SET) < 0) return fail(FileError::from_errno("seek", path, errno));
  if (::ftruncate(fd, 0) != 0) return fail(FileError::from_errno("truncate", path, errno));
  if (!write_all(fd, bytes)) return fail(FileError::from_errno("write", path, errno));
  if (::fsync(fd) != 0) return fail(FileError::from_errno("fsync", path, errno));
  return {};
}

Result<SyncedFile, FileError> SyncedFile::open(const fs::path& path, mode_t mode) {
  int fd = -1;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fail(FileError::from_errno("create", path, errno));
  UniqueFd guard(fd);
  if (::fchmod(fd, mode) != 0) return fail(FileError::from_errno("chmod", path, errno));
  return SyncedFile(path, std::move(guard));
}

Result<void, FileError> SyncedFile::write(std::string_view bytes) {
  if (fd_.get() < 0) return fail(FileError::from_errno("write", path_, EBADF));
  if (!write_all(fd_.get(), bytes)) return fail(FileError::from_errno("write", path_, errno));
  return {};
}

Result<void, FileError> SyncedFile::sync() {
  if (fd_.get() < 0) return fail(FileError::from_errno("fsync", path_, EBADF));
  if (::fsync(fd_.get()) != 0) return fail(FileError::from_errno("fsync", path_, errno));
  return {};
}

Result<void, FileError> SyncedFile::close() {
  if (fd_.get() < 0) return fail(FileError::from_errno("close", path_, EBADF));
  if (::close(fd_.release()) != 0) return fail(FileError::from_errno("close", path_, errno));
  return {};
}

Result<void, FileError> write_synced_file(const fs::path& path, std::string_view bytes, mode_t mode) {
  auto file = SyncedFile::open(path, mode);
  if (!file) return fail(std::move(file).error());
  VD_TRY(file->write(bytes));
  VD_TRY(file->sync());
  return file->close();
}

Result<void, FileError> rewrite_in_place(const fs::path& path, std::uint64_t size, std::span<const FilePatch> patches) {
  for (const FilePatch& patch : patches) {
    if (patch.offset > size || patch.bytes.size() > size - patch.offset) {
      return fail(FileError::from_errno("write", path, EINVAL));
    }
  }
  if (size > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
    return fail(FileError::from_errno("truncate", path, EFBIG));
  }
  int fd = -1;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fail(FileError::from_errno("open", path, errno));
  UniqueFd guard(fd);
  struct stat st{};
  if (::fstat(fd, &st) != 0) return fail(FileError::from_errno("open", path, errno));
  if (!S_ISREG(st.st_mode)) return fail(FileError::from_errno("open", path, EINVAL));
  if (::ftruncate(fd, static_cast<off_t>(size)) != 0) return fail(FileError::from_errno("truncate", path, errno));
  for (const FilePatch& patch : patches) {
    std::size_t done = 0;
    while (done < patch.bytes.size()) {
      const ssize_t n = ::pwrite(fd, patch.bytes.data() + done, patch.bytes.size() - done,
                                 static_cast<off_t>(patch.offset + done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return fail(FileError::from_errno("write", path, n < 0 ? errno : EIO));
      done += static_cast<std::size_t>(n);
    }
  }
  if (::fsync(fd) != 0) return fail(FileError::from_errno("fsync", path, errno));
  if (::close(guard.release()) != 0) return fail(FileError::from_errno("close", path, errno));
  return {};
}

namespace {

Result<void, FileError> replace_atomically(const fs::path& path, std::string_view bytes,
                                           const ReplaceOptions& options) {
  auto file = DurableFile::create(path, options);
  if (!file) return fail(std::move(file).error());
  VD_TRY(file->write(bytes));
  return file->commit();
}

}  // namespace

Result<void, FileError> RealEffects::replace_file(const std::filesystem::path& path, std::string_view bytes,
                                                  const ReplaceOptions& options) {
  return replace_atomically(path, bytes, options);
}

Result<void, FileError> RealEffects::create_file(const std::filesystem::path& path, std::string_view bytes,
                                                 mode_t mode) {
  int fd = -1;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fail(FileError::from_errno("create", path, errno));
  UniqueFd guard(fd);
  const char* failed = !write_all(fd, bytes) ? "write" : ::fsync(fd) != 0 ? "fsync" : nullptr;
  if (failed == nullptr) {
    if (::close(guard.release()) == 0) return {};
    failed = "close";
  }
  const int code = errno;
  guard.reset();
  ::unlink(path.c_str());
  return fail(FileError::from_errno(failed, path, code));
}

std::uint64_t RealEffects::wall_ns() {
  const auto ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return ns < 0 ? 0 : static_cast<std::uint64_t>(ns);
}

std::uint64_t RealEffects::monotonic_ns() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000ULL + static_cast<std::uint64_t>(ts.tv_nsec);
}

void Effects::sleep(std::chrono::nanoseconds duration) { std::this_thread::sleep_for(duration); }

bool RealEffects::random_bytes(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

std::optional<std::string> RealEffects::env(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::vector<std::string> RealEffects::environment() {
  std::vector<std::string> out;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) out.emplace_back(*e);
  return out;
}

Environment Effects::environment_snapshot() {
  Environment snapshot;
  for (const std::string& entry : environment()) {
    const auto eq = entry.find('=');
    if (eq == std::string::npos) continue;
    snapshot.set(entry.substr(0, eq), entry.substr(eq + 1));
  }
  return snapshot;
}

namespace {

RealEffects& real_effects() {
  static RealEffects real;
  return real;
}

std::atomic<Effects*> current{nullptr};

}  // namespace

Effects& effects() {
  Effects* e = current.load(std::memory_order_acquire);
  return e != nullptr ? *e : real_effects();
}

ScopedEffects::ScopedEffects(Effects& replacement) : previous_(current.exchange(&replacement)) {}

ScopedEffects::~ScopedEffects() { current.store(previous_); }

std::string random_name_suffix(std::size_t n) {
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  constexpr std::size_t kCount = sizeof kChars - 1;
  // Bytes at or above the largest multiple of the alphabet's size are drawn again, so that
  // every character is equally likely.
  constexpr unsigned kLimit = 256 - 256 % kCount;
  std::string s;
  s.reserve(n);
  std::uint8_t pool[32];
  while (s.size() < n) {
    if (!effects().random_bytes(pool)) {
      // No randomness to be had: the clock and a counter still make a name no sibling has yet.
      static std::atomic<std::uint64_t> counter{0};
      std::uint64_t x = effects().monotonic_ns() ^ (counter.fetch_add(1) << 40) ^ static_cast<std::uint64_t>(::getpid());
      for (auto& b : pool) {
        x = x * 6364136223846793005ULL + 1442695040888963407ULL;
        b = static_cast<std::uint8_t>(x >> 56);
      }
    }
    for (const std::uint8_t b : pool) {
      if (s.size() == n) break;
      if (b < kLimit) s += kChars[b % kCount];
    }
  }
  return s;
}

std::string process_time_id(std::string_view prefix) {
  return std::string(prefix) + "-" + std::to_string(::getpid()) + "-" + std::to_string(effects().wall_ns());
}

}  // namespace vd::platform
