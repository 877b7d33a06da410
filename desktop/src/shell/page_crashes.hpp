#pragma once
// What a window does when its page's web process ends unexpectedly (a crash, or killed): the
// page loads again in a fresh process; a page that keeps ending soon after it came back is not
// started over and over, the window shows a message with a button that loads it again instead.

#include <chrono>
#include <deque>

namespace desktop::shell {

enum class AfterCrash { reload, show_message };

class PageCrashes {
 public:
  using Clock = std::chrono::steady_clock;
  // This many crashes within the window (kWindow unless given) of one another: the message instead
  // of another load.
  static constexpr int kInARow = 3;
  static constexpr Clock::duration kWindow = std::chrono::minutes(1);

  explicit PageCrashes(Clock::duration window = kWindow) : window_(window) {}

  // A crash at `now` (monotonic time).
  AfterCrash crashed(Clock::time_point now);
  // The person asked for the page again: the count starts afresh.
  void reset() { recent_.clear(); }

 private:
  Clock::duration window_;
  std::deque<Clock::time_point> recent_;
};

}  // namespace desktop::shell
