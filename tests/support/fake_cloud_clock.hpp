#pragma once
// The stand-in for the cloud requests' Clock: wall and monotonic time that only move when a
// request sleeps (or the test sets the wall clock); each sleep is kept, and `on_sleep` sees it.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "adapters/cloud_audio/cloud_audio.hpp"

namespace vd::test {

class FakeCloudClock final : public adapters::cloud_audio::Clock {
 public:
  std::uint64_t unix_ns() override { return ns_; }
  std::uint64_t monotonic_ms() override { return mono_; }
  void sleep_ms(std::uint64_t ms) override {
    {
      std::lock_guard lock(m_);
      sleeps_.push_back(ms);
    }
    if (on_sleep) on_sleep(ms);
    ns_ += ms * 1'000'000;
    mono_ += ms;
  }
  std::vector<std::uint64_t> sleeps() {
    std::lock_guard lock(m_);
    return sleeps_;
  }
  void set_unix_ms(std::uint64_t ms) { ns_ = ms * 1'000'000; }
  std::function<void(std::uint64_t)> on_sleep;

 private:
  std::atomic<std::uint64_t> ns_{1'700'000'000'000'000'000ULL};
  std::atomic<std::uint64_t> mono_{5'000};
  std::mutex m_;
  std::vector<std::uint64_t> sleeps_;
};

}  // namespace vd::test
