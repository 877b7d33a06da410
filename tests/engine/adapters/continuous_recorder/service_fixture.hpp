#pragma once
// Runs the recorder service on a thread of the test over a temp recording root, with fake
// source workers that publish `active` and wait for their stop flag, and talks to it through
// the real control socket.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "adapters/continuous_recorder/control_socket.hpp"
#include "adapters/continuous_recorder/service.hpp"
#include "adapters/recording_sources/file_recording_sources_store.hpp"
#include "diagnostics/line_logger.hpp"
#include "support/temp_dir.hpp"
#include "support/eventually.hpp"

namespace vd::test {

// Polls `ready` every 20 ms for up to `limit`; generous so a loaded machine does not fail.
using vd::test::eventually;

inline mode_t mode_of(const std::filesystem::path& p) {
  struct stat st{};
  if (::stat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// What the fake workers saw, shared with the test.
struct FakeWorkers {
  std::mutex mutex;
  std::vector<domain::RecordingSource> started;
  std::vector<domain::RecordingSource> stopped;
  std::optional<adapters::RecorderSharedState> last_shared;
  std::atomic<bool> end_at_once{false};  // return success right away, without waiting for stop

  int starts_of(const domain::RecordingSource& s) {
    std::lock_guard lock(mutex);
    return static_cast<int>(std::count(started.begin(), started.end(), s));
  }
  int stops_of(const domain::RecordingSource& s) {
    std::lock_guard lock(mutex);
    return static_cast<int>(std::count(stopped.begin(), stopped.end(), s));
  }
};

inline adapters::SourceWorkerBody fake_worker_body(std::shared_ptr<FakeWorkers> fakes) {
  return [fakes](adapters::SourceWorkerStart start) -> Result<void, adapters::ContinuousRecorderError> {
    {
      std::lock_guard lock(fakes->mutex);
      fakes->started.push_back(start.source);
      fakes->last_shared = start.shared;
    }
    if (fakes->end_at_once.load()) return {};
    {
      std::lock_guard lock(start.shared.status->mutex);
      for (auto& e : start.shared.status->value.sources) {
        if (e.source == start.source) e.state = domain::RecorderSourceState{domain::RecorderSourceState::Active{}};
      }
      adapters::rederive_run_state(start.shared.status->value, start.shared.paused->load());
    }
    while (!start.shared.stop->load()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::lock_guard lock(fakes->mutex);
    fakes->stopped.push_back(start.source);
    return {};
  };
}

class RunningService {
 public:
  RunningService(std::filesystem::path root, std::shared_ptr<FakeWorkers> fakes,
                 adapters::WorkerSettings settings = {std::chrono::milliseconds(60'000), std::chrono::milliseconds(200), false})
      : RunningService(std::move(root), fake_worker_body(std::move(fakes)), settings) {}
  // With real (or other) worker bodies; its log lines go to `sink` (standard error by default).
  RunningService(std::filesystem::path root, adapters::SourceWorkerBody body, adapters::WorkerSettings settings,
                 std::shared_ptr<diagnostics::LogSink> sink = log_sink())
      : root_(std::move(root)) {
    adapters::ContinuousRecorderService service{{root_, std::chrono::duration<std::uint64_t>(72 * 3600), 1ull << 30},
                                                diagnostics::LineLogger(std::move(sink), false),
                                                settings,
                                                std::move(body),
                                                {}};
    thread_ = std::thread([this, service = std::move(service)]() mutable {
      result_ = std::move(service).run();
      done_.store(true);
    });
  }
  ~RunningService() {
    if (thread_.joinable()) {
      if (!done_.load()) (void)adapters::send_recorder_control(root_, domain::RecorderControlCommand::Shutdown);
      thread_.join();
    }
  }

  // True once the service answers `status`.
  bool wait_ready() {
    return eventually([&] {
      return done_.load() || adapters::send_recorder_control(root_, domain::RecorderControlCommand::Status).ok();
    }) && !done_.load();
  }
  domain::RecorderStatus status() {
    auto reply = adapters::send_recorder_control(root_, domain::RecorderControlCommand::Status);
    EXPECT_TRUE(reply.ok()) << (reply.ok() ? "" : reply.error().text());
    if (!reply.ok()) return {};
    auto* s = std::get_if<domain::RecorderControlResponse::Status>(&reply->value);
    EXPECT_NE(s, nullptr);
    return s ? s->status : domain::RecorderStatus{};
  }
  domain::RecorderControlResponse send(domain::RecorderControlCommand c) {
    auto reply = adapters::send_recorder_control(root_, c);
    EXPECT_TRUE(reply.ok()) << (reply.ok() ? "" : reply.error().text());
    return reply.ok() ? *reply : domain::RecorderControlResponse{};
  }
  // Waits for run() to return and gives its result.
  Result<void, adapters::ContinuousRecorderError> finish() {
    thread_.join();
    return std::move(result_);
  }
  bool done() const { return done_.load(); }

 private:
  static std::shared_ptr<diagnostics::LogSink> log_sink() {
    static auto sink = std::make_shared<diagnostics::LogSink>(2);
    return sink;
  }
  std::filesystem::path root_;
  std::thread thread_;
  std::atomic<bool> done_{false};
  Result<void, adapters::ContinuousRecorderError> result_{};
};

inline domain::RegisteredRecordingSource registered(domain::RecordingSource s, std::string name, bool enabled) {
  return {std::move(s), std::move(name), enabled};
}

}  // namespace vd::test
