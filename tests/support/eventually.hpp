#pragma once
// Waiting in tests for something another thread or process does: polls `ready` until it holds
// or `limit` passes; the last answer decides, so a slow machine only makes a test slower.

#include <chrono>
#include <functional>
#include <thread>

namespace vd::test {

inline bool eventually(const std::function<bool()>& ready,
                       std::chrono::milliseconds limit = std::chrono::seconds(30),
                       std::chrono::milliseconds step = std::chrono::milliseconds(50)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (ready()) return true;
    std::this_thread::sleep_for(step);
  }
  return ready();
}

}  // namespace vd::test
