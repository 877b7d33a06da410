#pragma once
// The stand-in for the desktop's JobView port: reports a job running when the test says so, and
// no manual processing.

#include "backend/core/context.hpp"

namespace desktop::test {

struct FakeJobs final : backend::JobView {
  bool running = false;
  backend::Result<bool> any_running() override { return running; }
  backend::Result<backend::ManualProcessing> last_manual_processing() override { return backend::ManualProcessing{}; }
};

}  // namespace desktop::test
