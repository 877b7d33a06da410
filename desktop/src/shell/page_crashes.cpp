#include "shell/page_crashes.hpp"

namespace desktop::shell {

AfterCrash PageCrashes::crashed(Clock::time_point now) {
  while (!recent_.empty() && now - recent_.front() >= window_) recent_.pop_front();
  recent_.push_back(now);
  if (static_cast<int>(recent_.size()) < kInARow) return AfterCrash::reload;
  // The message stays until the person reloads; that reload starts a new count.
  recent_.clear();
  return AfterCrash::show_message;
}

}  // namespace desktop::shell
