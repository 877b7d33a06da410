#include "platform/effects/effects.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

#include "common/time.hpp"

extern char** environ;

namespace vd::platform {

Result<void, FileError> RealEffects::replace_file(const std::filesystem::path& path, std::string_view bytes,
                                                  const ReplaceOptions& options) {
  return write_file_atomic(path, bytes, options);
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

std::uint64_t RealEffects::wall_ns() { return now_unix_ns(); }

std::uint64_t RealEffects::monotonic_ns() { return vd::monotonic_ns(); }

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

}  // namespace vd::platform
