#include "agent/core/supervision.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace agent {

vd::Result<RecorderSessionHandoff::Decision, AgentError> RecorderSessionHandoff::reconcile(
    const std::optional<RecorderPeer>& peer, std::int32_t sessionID, bool exited, TimeStamp now,
    const std::function<vd::Result<void, AgentError>(const RecorderPeer&)>& shutdown) {
  if (!peer) {
    if (exited) {
      reset();
      return Decision::start;
    }
    if (deadline && now >= *deadline) return Decision::timedOut;
    return Decision::waiting;
  }
  if (peer->sessionID == sessionID) {
    reset();
    return Decision::adopt;
  }
  if (!retiring) {
    retiring = *peer;
    deadline = now + kHandoffDeadlineSeconds;
  }
  if (now >= *deadline) return Decision::timedOut;
  if (*peer != *retiring) return Decision::waiting;
  if (shutdownSent) return Decision::waiting;
  if (auto sent = shutdown(*peer); !sent.ok()) return vd::fail(std::move(sent).error());
  shutdownSent = true;
  return Decision::waiting;
}

bool lockFileFree(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT;
  const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  ::close(fd);
  return locked;
}

bool recorderHasExited(const std::filesystem::path& directory, bool childRunning) {
  if (childRunning) return false;
  return lockFileFree(directory / "recorder-runtime.lock");
}

}  // namespace agent
