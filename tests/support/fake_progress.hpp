#pragma once
// The stand-in for the TranscriptionProgressReporter port. It counts the capture events (from any
// thread), keeps the sign-in events in order as "started", "finished" and "access_failed", and
// fails the event whose method name is `fail_event` with `failure` instead of noting it.

#include <atomic>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "application/ports/transcriber.hpp"

namespace vd::test {

class FakeProgress final : public ports::TranscriptionProgressReporter {
 public:
  std::atomic<int> queued{0}, succeeded{0}, failed{0}, closed{0};
  std::vector<std::string> authentication_events;
  std::string fail_event;
  std::error_code failure = std::make_error_code(std::errc::broken_pipe);

  Status authentication_started() override { return note("authentication_started", "started"); }
  Status authentication_finished() override { return note("authentication_finished", "finished"); }
  Status authentication_access_failed() override { return note("authentication_access_failed", "access_failed"); }
  Status cloud_wait_started() override { return {}; }
  Status cloud_wait_finished() override { return {}; }
  Status capture_queued() override { return count("capture_queued", queued); }
  Status capture_succeeded() override { return count("capture_succeeded", succeeded); }
  Status capture_failed() override { return count("capture_failed", failed); }
  Status source_queue_closed() override { return count("source_queue_closed", closed); }

 private:
  Status note(std::string_view event, const char* short_name) {
    std::lock_guard lock(mutex_);
    authentication_events.push_back(short_name);
    if (event == fail_event) return fail(failure);
    return {};
  }
  Status count(std::string_view event, std::atomic<int>& counter) {
    if (event == fail_event) return fail(failure);
    ++counter;
    return {};
  }
  std::mutex mutex_;
};

}  // namespace vd::test
