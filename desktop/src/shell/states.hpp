#pragma once
// Shared state objects that command bodies reach, each registered once, by type. Registering a
// type twice, or asking for one never registered, is a programming error and aborts.

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "shell/deep_links.hpp"  // PendingLink: the transcript link that waits for the interface

namespace desktop::shell {

// The running local-model preparation, so that it can be stopped.
struct Preparation {
  std::mutex lock;
  std::function<void()> stop;  // empty while nothing runs
};
// The update client's state.
struct Updates {
  std::mutex lock;
};
// Serialises account sign-in operations.
struct AccountLock {
  std::mutex lock;
};
// Cancels a running passkey sign-in.
struct PasskeyFlowCancel {
  std::atomic<bool> cancelled{false};
};

class StateRegistry {
 public:
  template <class T>
  T& manage(std::shared_ptr<T> state = std::make_shared<T>()) {
    const std::type_index key(typeid(T));
    if (states_.contains(key)) fatal("state registered twice", key);
    order_.push_back(key);
    T& ref = *state;
    states_.emplace(key, std::static_pointer_cast<void>(std::move(state)));
    return ref;
  }
  template <class T>
  T* find() const {
    auto it = states_.find(std::type_index(typeid(T)));
    return it == states_.end() ? nullptr : static_cast<T*>(it->second.get());
  }
  template <class T>
  T& get() const {
    if (T* state = find<T>()) return *state;
    fatal("state not registered", std::type_index(typeid(T)));
  }
  // Registration order, for checks.
  const std::vector<std::type_index>& order() const { return order_; }

 private:
  [[noreturn]] static void fatal(const char* what, std::type_index key) {
    std::fprintf(stderr, "%s: %s\n", what, key.name());
    std::abort();
  }
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
  std::vector<std::type_index> order_;
};

// The start-up registrations, in their order.
inline void register_start_states(StateRegistry& states) {
  states.manage<Preparation>();
  states.manage<Updates>();
  states.manage<PendingLink>();
  states.manage<AccountLock>();
  states.manage<PasskeyFlowCancel>();
}

}  // namespace desktop::shell
