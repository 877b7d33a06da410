#pragma once
// A serial work queue on its own thread, with repeating timers: tasks and timer ticks run one
// at a time in the order they fall due. A timer's first tick is due at once; a tick that
// falls due while the queue is busy runs once when it is free.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace agent {

class SerialQueue {
 public:
  explicit SerialQueue(std::string label);
  ~SerialQueue();
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  void async(std::function<void()> task);
  // Returns a handle for cancelTimer.
  int addTimer(std::chrono::milliseconds period, std::function<void()> tick);
  void cancelTimer(int handle);
  // Ends the thread after the task that runs now; pending work is dropped.
  void stop();
  const std::string& label() const { return label_; }
  bool onQueue() const { return std::this_thread::get_id() == thread_.get_id(); }

 private:
  struct Timer {
    std::chrono::milliseconds period;
    std::chrono::steady_clock::time_point due;
    std::function<void()> tick;
  };
  void run();

  std::string label_;
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> tasks_;
  std::map<int, Timer> timers_;
  int nextTimer_ = 1;
  bool stopped_ = false;
  std::thread thread_;
};

}  // namespace agent
