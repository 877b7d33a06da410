#pragma once
// One child process (an engine's `recorder run`, a watcher) run through Subprocess on a thread of
// the test while the test talks to it; signalled with `drop_signal` and joined when dropped.

#include <signal.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/subprocess.hpp"
#include "support/eventually.hpp"

namespace vd::test {

class BackgroundProcess {
 public:
  BackgroundProcess(std::vector<std::string> argv, std::vector<std::string> env,
                    std::chrono::seconds time_limit = std::chrono::seconds(400), int drop_signal = SIGTERM)
      : drop_signal_(drop_signal) {
    thread_ = std::thread([this, argv = std::move(argv), env = std::move(env), time_limit] {
      Subprocess p{.argv = argv, .env = env, .time_limit = time_limit,
                   .on_started = [this](int pid) { pid_.store(pid); }};
      auto r = p.run();
      if (r.ok()) result_ = *r;
      done_.store(true);
    });
  }
  BackgroundProcess(const BackgroundProcess&) = delete;
  BackgroundProcess& operator=(const BackgroundProcess&) = delete;
  ~BackgroundProcess() {
    stop(drop_signal_);
    if (thread_.joinable()) thread_.join();
  }

  // True once the child has started (waits for it).
  bool started() const { return eventually([&] { return pid_.load() > 0; }); }
  int pid() const { return pid_.load(); }
  bool done() const { return done_.load(); }
  // Sends `sig` once the child has started, unless it has ended.
  void signal(int sig) {
    if (started()) stop(sig);
  }
  // Sends `sig` when the child is running; nothing otherwise.
  void stop(int sig) {
    if (!done_.load() && pid_.load() > 0) ::kill(pid_.load(), sig);
  }
  // Waits for the child's end.
  const SubprocessResult& finish() {
    if (thread_.joinable()) thread_.join();
    return result_;
  }
  // The result of an ended child (read after `done()`).
  const SubprocessResult& result() const { return result_; }

 private:
  int drop_signal_;
  std::thread thread_;
  std::atomic<int> pid_{0};
  std::atomic<bool> done_{false};
  SubprocessResult result_{};
};

}  // namespace vd::test
