#pragma once
// First-in-first-out channels between the threads of a capture run. A channel closes for
// receivers when its last sender is gone, and sends fail once its last receiver is gone.
// With a capacity of zero a send waits until a receiver has taken the value (rendezvous).

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

namespace vd::usecase::channel {

inline constexpr std::string_view kClosedText = "sending on a closed channel";

template <class T>
struct State {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<T> items;
  std::size_t senders = 0;
  std::size_t receivers = 0;
  bool rendezvous = false;
  std::uint64_t taken = 0;  // values received so far
};

template <class T>
class Sender {
 public:
  Sender() = default;
  explicit Sender(std::shared_ptr<State<T>> s) : state_(std::move(s)) {
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }
  Sender(const Sender& o) : Sender(o.state_) {}
  Sender(Sender&& o) noexcept = default;
  Sender& operator=(Sender&& o) noexcept {
    if (this != &o) {
      close();
      state_ = std::move(o.state_);
    }
    return *this;
  }
  Sender& operator=(const Sender&) = delete;
  ~Sender() { close(); }

  // Gives the value back when no receiver is left.
  std::optional<T> send(T value) {
    std::unique_lock lock(state_->mutex);
    if (state_->receivers == 0) return std::optional<T>(std::move(value));
    state_->items.push_back(std::move(value));
    const std::uint64_t ticket = state_->taken + state_->items.size();
    state_->changed.notify_all();
    if (state_->rendezvous) {
      state_->changed.wait(lock, [&] { return state_->taken >= ticket || state_->receivers == 0; });
      if (state_->taken < ticket) {
        T back = std::move(state_->items.back());
        state_->items.pop_back();
        return std::optional<T>(std::move(back));
      }
    }
    return std::nullopt;
  }

  void close() {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mutex);
      --state_->senders;
    }
    state_->changed.notify_all();
    state_.reset();
  }

 private:
  std::shared_ptr<State<T>> state_;
};

// Thread-safe: one receiver may be shared by several threads.
template <class T>
class Receiver {
 public:
  explicit Receiver(std::shared_ptr<State<T>> s) : state_(std::move(s)) {
    std::lock_guard lock(state_->mutex);
    ++state_->receivers;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() {
    {
      std::lock_guard lock(state_->mutex);
      --state_->receivers;
    }
    state_->changed.notify_all();
  }

  // Empty once the channel is closed and drained.
  std::optional<T> receive() {
    std::unique_lock lock(state_->mutex);
    state_->changed.wait(lock, [&] { return !state_->items.empty() || state_->senders == 0; });
    if (state_->items.empty()) return std::nullopt;
    T value = std::move(state_->items.front());
    state_->items.pop_front();
    ++state_->taken;
    state_->changed.notify_all();
    return value;
  }

 private:
  std::shared_ptr<State<T>> state_;
};

template <class T>
std::pair<Sender<T>, std::shared_ptr<Receiver<T>>> make(bool rendezvous = false) {
  auto state = std::make_shared<State<T>>();
  state->rendezvous = rendezvous;
  auto receiver = std::make_shared<Receiver<T>>(state);
  return {Sender<T>(state), std::move(receiver)};
}

}  // namespace vd::usecase::channel
