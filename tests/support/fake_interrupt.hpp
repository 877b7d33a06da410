#pragma once
// The stand-in for the InterruptMonitor port: a stop the test asks for at any time (`requested`),
// or one that comes on its own from the `from_question`th time the run asks (1 for the first).

#include <atomic>

#include "application/ports/transcriber.hpp"

namespace vd::test {

class FakeInterrupt final : public ports::InterruptMonitor {
 public:
  explicit FakeInterrupt(bool requested = false) : requested(requested) {}

  std::atomic<bool> requested;
  int from_question = 0;  // 0: only `requested` counts
  std::atomic<int> asked{0};

  bool is_interrupt_requested() override {
    const int n = ++asked;
    return requested.load() || (from_question > 0 && n >= from_question);
  }
};

}  // namespace vd::test
