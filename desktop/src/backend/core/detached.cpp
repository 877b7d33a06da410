#include "backend/core/detached.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "common/files.hpp"

namespace desktop::backend {

vd::Result<pid_t, std::string> spawn_detached(const vd::Subprocess& process, std::optional<int> output_fd) {
  vd::UniqueFd null_fd;
  if (!output_fd) {
    null_fd = vd::UniqueFd(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    if (null_fd.get() < 0) return vd::fail(vd::errno_text(errno));
  }
  auto pid = process.spawn_detached(output_fd ? *output_fd : null_fd.get());
  if (!pid) return vd::fail(std::move(pid).error().text);
  return static_cast<pid_t>(*pid);
}

vd::Result<pid_t, std::string> spawn_and_reap(const vd::Subprocess& process, std::optional<int> output_fd) {
  auto pid = spawn_detached(process, output_fd);
  if (pid) reap_in_background(*pid);
  return pid;
}

void reap_in_background(pid_t pid) { std::thread([pid] { (void)wait_exit(pid); }).detach(); }

vd::Result<std::optional<int>, int> poll_exit(pid_t pid) {
  int status = 0;
  pid_t ended = ::waitpid(pid, &status, WNOHANG);
  while (ended < 0 && errno == EINTR) ended = ::waitpid(pid, &status, WNOHANG);
  if (ended < 0) return vd::fail(errno);
  if (ended == pid) return std::optional<int>(status);
  return std::optional<int>();
}

std::optional<int> wait_exit(pid_t pid) {
  int status = 0;
  for (;;) {
    if (::waitpid(pid, &status, 0) == pid) return status;
    if (errno != EINTR) return std::nullopt;
  }
}

void kill_and_reap(pid_t pid) {
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);
  (void)wait_exit(pid);
}

}  // namespace desktop::backend
