#include "platform/effects/effects.hpp"

#include <sys/random.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

#include "common/time.hpp"

namespace vd::platform {

Result<void, FileError> RealEffects::replace_file(const std::filesystem::path& path, std::string_view bytes,
                                                  const ReplaceOptions& options) {
  return write_file_atomic(path, bytes, options);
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
