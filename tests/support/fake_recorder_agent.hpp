#pragma once
// The stand-in for the desktop's RecorderAgent port. It starts and stops as told, and records
// how it was driven: the number of stops, the thread of the last start, stop or reconcile and
// whether the context's launch lock was held then (given a context), and "agent start" and
// "agent stop" lines appended to `log` (when set), to put them in order with a stub engine's.

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "backend/core/context.hpp"

namespace desktop::test {

class FakeAgent final : public backend::RecorderAgent {
 public:
  FakeAgent() = default;
  explicit FakeAgent(backend::Context& ctx) : ctx_(&ctx) {}
  explicit FakeAgent(std::filesystem::path log_file) : log(std::move(log_file)) {}

  backend::Result<vd::json::Value> start(const backend::Connection&) override {
    note("agent start\n");
    return status;
  }
  backend::Result<void> stop(const backend::Connection&) override {
    note("agent stop\n");
    ++stops;
    if (refuse_stop) return vd::fail(backend::Error::invalid("Recording agent is still flushing audio."));
    return {};
  }
  backend::Result<bool> is_running(const backend::Connection&) override { return running; }
  backend::Result<void> reconcile(const backend::Connection&) override {
    note(nullptr);
    return {};
  }
  backend::Result<void> take_over(const backend::Connection&) override {
    note("agent take over\n");
    return {};
  }
  backend::Result<std::optional<std::string>> owner(const backend::Connection&) override { return mine; }

  vd::json::Value status{};             // what a start answers
  bool running = true;                  // what is_running answers
  bool refuse_stop = false;             // a stop fails as a busy agent's does
  std::optional<std::string> mine{};    // the owner identity it names
  std::filesystem::path log{};
  int stops = 0;
  std::thread::id thread{};
  bool launch_lock_held = false;

 private:
  void note(const char* line) {
    thread = std::this_thread::get_id();
    if (ctx_ != nullptr) {
      launch_lock_held = !ctx_->launch_lock().try_lock();
      if (!launch_lock_held) ctx_->launch_lock().unlock();
    }
    if (line != nullptr && !log.empty()) std::ofstream(log, std::ios::app) << line;
  }
  backend::Context* ctx_ = nullptr;
};

}  // namespace desktop::test
