#pragma once
// Outside effects a test controls: clocks that move only when told, seeded randomness, a map
// for the environment, and file replacement and creation through the real ones (tests use
// real folders); replacement can be told to fail, and `before_replace` (set before use) sees
// each path about to be replaced.

#include <cerrno>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/effects/effects.hpp"

namespace vd::test {

class FakeEffects final : public platform::Effects {
 public:
  explicit FakeEffects(std::uint64_t wall_ms = 1'700'000'000'000ULL, std::uint64_t seed = 1)
      : wall_ns_(wall_ms * 1'000'000ULL), random_(seed) {}

  // Clocks: both move together, only here.
  void set_wall_ms(std::uint64_t ms) {
    std::lock_guard lock(mutex_);
    wall_ns_ = ms * 1'000'000ULL;
  }
  void advance_ms(std::uint64_t ms) {
    std::lock_guard lock(mutex_);
    wall_ns_ += ms * 1'000'000ULL;
    monotonic_ns_ += ms * 1'000'000ULL;
  }

  void set_env(std::string name, std::string value) {
    std::lock_guard lock(mutex_);
    env_[std::move(name)] = std::move(value);
  }
  void unset_env(const std::string& name) {
    std::lock_guard lock(mutex_);
    env_.erase(name);
  }

  // The next replacements fail with `code` before anything is written.
  void fail_replacements(int code) {
    std::lock_guard lock(mutex_);
    replace_failure_ = code;
  }
  // From now on the randomness has nothing to give (random_bytes fails with ENOSYS).
  void fail_randomness() {
    std::lock_guard lock(mutex_);
    random_failure_ = true;
  }
  int replacements() const {
    std::lock_guard lock(mutex_);
    return replacements_;
  }

  std::function<void(const std::filesystem::path& path)> before_replace;

  using platform::Effects::replace_file;
  Result<void, FileError> replace_file(const std::filesystem::path& path, std::string_view bytes,
                                       const platform::ReplaceOptions& options) override {
    if (before_replace) before_replace(path);
    {
      std::lock_guard lock(mutex_);
      ++replacements_;
      if (replace_failure_ != 0) return fail(FileError::from_errno("create", path, replace_failure_));
    }
    return platform::RealEffects().replace_file(path, bytes, options);
  }
  Result<void, FileError> create_file(const std::filesystem::path& path, std::string_view bytes, mode_t mode) override {
    return platform::RealEffects().create_file(path, bytes, mode);
  }
  std::uint64_t wall_ns() override {
    std::lock_guard lock(mutex_);
    return wall_ns_;
  }
  std::uint64_t monotonic_ns() override {
    std::lock_guard lock(mutex_);
    return monotonic_ns_;
  }
  bool random_bytes(std::span<std::uint8_t> out) override {
    std::lock_guard lock(mutex_);
    if (random_failure_) {
      errno = ENOSYS;
      return false;
    }
    for (auto& b : out) b = static_cast<std::uint8_t>(random_());
    return true;
  }
  std::optional<std::string> env(std::string_view name) override {
    std::lock_guard lock(mutex_);
    auto it = env_.find(std::string(name));
    if (it == env_.end()) return std::nullopt;
    return it->second;
  }
  std::vector<std::string> environment() override {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& [name, value] : env_) out.push_back(name + "=" + value);
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::uint64_t wall_ns_;
  std::uint64_t monotonic_ns_ = 1'000'000'000ULL;
  std::mt19937_64 random_;
  std::map<std::string, std::string> env_;
  int replace_failure_ = 0;
  bool random_failure_ = false;
  int replacements_ = 0;
};

}  // namespace vd::test
