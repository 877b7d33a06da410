#pragma once
// Long-running child processes of the agent and the starter: started with an explicit argv
// and environment (no shell, no inherited variables), their standard streams given as
// descriptors or the null device, default signal handling, their own process group. The
// exit is noticed by polling, which also reaps the child.

#include <sys/types.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"

namespace agent {

struct ChildSpec {
  std::vector<std::string> argv;
  std::vector<std::string> env;
  int stdoutFd = -1;  // -1: the null device
  int stderrFd = -1;
  bool newSession = false;  // detach from our session (programs that outlive us)
};

class Child {
 public:
  // The error text is the system's description of the failure.
  static vd::Result<std::shared_ptr<Child>, std::string> launch(const ChildSpec& spec);

  ~Child() = default;
  pid_t pid() const { return pid_; }
  // False once the child has ended (it is reaped then).
  bool running();
  // The status the child exited with, once `running` found it ended by exiting (none while it
  // runs, or when a signal ended it).
  std::optional<int> exitCode();
  void signal(int sig);

 private:
  explicit Child(pid_t pid) : pid_(pid) {}
  pid_t pid_;
  std::mutex m_;
  bool ended_ = false;
  std::optional<int> exitCode_;
};

}  // namespace agent
