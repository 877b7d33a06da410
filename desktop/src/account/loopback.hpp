#pragma once
// The one-shot loopback listener of the browser hand-offs (passkey pages and Google's consent):
// 127.0.0.1 with a port the system chooses, path "/callback". It is polled, never blocked on, so
// that a deadline and a cancel flag are honoured within 100 milliseconds. Only a GET of
// "/callback" whose `state` equals the expected one, byte for byte, ends the wait; any other
// GET is refused and the wait goes on, and a request that is not a GET gets no answer.

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace desktop::account {

// The query of a callback, form-decoded; when a name repeats, its last value wins.
using CallbackParams = std::map<std::string, std::string, std::less<>>;

// Form-decodes an application/x-www-form-urlencoded query.
CallbackParams decode_query(std::string_view query);

struct CallbackAnswers {
  // The whole HTTP answer to the accepted callback, given its parameters.
  std::function<std::string(const CallbackParams&)> accepted;
  std::string refused;  // the whole HTTP answer to any other GET
};

enum class WaitEnd { TimedOut, Cancelled, Failed };
struct WaitError {
  WaitEnd end = WaitEnd::Failed;
  std::string detail{};  // the system's text for Failed
};

class LoopbackListener {
 public:
  // Binds 127.0.0.1:0 and makes accepting non-blocking. Failure: the system's text.
  static vd::Result<LoopbackListener, std::string> open();
  LoopbackListener(LoopbackListener&& other) noexcept;
  LoopbackListener& operator=(LoopbackListener&&) = delete;
  ~LoopbackListener();

  int port() const { return port_; }
  // "http://127.0.0.1:<port>/callback"
  std::string redirect_uri() const;

  // Waits for the callback that carries `state`. `cancel` may be null.
  vd::Result<CallbackParams, WaitError> wait(std::string_view state, const std::atomic<bool>* cancel,
                                             std::chrono::steady_clock::duration limit,
                                             const CallbackAnswers& answers) const;

 private:
  LoopbackListener(int fd, int port) : fd_(fd), port_(port) {}
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace desktop::account
