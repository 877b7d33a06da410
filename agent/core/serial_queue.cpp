#include "agent/core/serial_queue.hpp"

namespace agent {

SerialQueue::SerialQueue(std::string label) : label_(std::move(label)), thread_([this] { run(); }) {}

SerialQueue::~SerialQueue() { stop(); }

void SerialQueue::async(std::function<void()> task) {
  {
    std::lock_guard lock(m_);
    if (stopped_) return;
    tasks_.push_back(std::move(task));
  }
  cv_.notify_all();
}

int SerialQueue::addTimer(std::chrono::milliseconds period, std::function<void()> tick) {
  int handle;
  {
    std::lock_guard lock(m_);
    handle = nextTimer_++;
    timers_[handle] = Timer{period, std::chrono::steady_clock::now(), std::move(tick)};
  }
  cv_.notify_all();
  return handle;
}

void SerialQueue::cancelTimer(int handle) {
  std::lock_guard lock(m_);
  timers_.erase(handle);
}

void SerialQueue::stop() {
  {
    std::lock_guard lock(m_);
    stopped_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable() && !onQueue()) thread_.join();
  else if (thread_.joinable()) thread_.detach();
}

void SerialQueue::run() {
  std::unique_lock lock(m_);
  while (!stopped_) {
    if (!tasks_.empty()) {
      auto task = std::move(tasks_.front());
      tasks_.pop_front();
      lock.unlock();
      task();
      lock.lock();
      continue;
    }
    const auto now = std::chrono::steady_clock::now();
    auto next = std::chrono::steady_clock::time_point::max();
    int dueHandle = 0;
    for (auto& [handle, timer] : timers_) {
      if (timer.due < next) {
        next = timer.due;
        dueHandle = handle;
      }
    }
    if (dueHandle != 0 && next <= now) {
      Timer& timer = timers_[dueHandle];
      timer.due += timer.period;
      if (timer.due < now) timer.due = now + timer.period;
      auto tick = timer.tick;
      lock.unlock();
      tick();
      lock.lock();
      continue;
    }
    if (dueHandle == 0) cv_.wait(lock);
    else cv_.wait_until(lock, next);
  }
}

}  // namespace agent
