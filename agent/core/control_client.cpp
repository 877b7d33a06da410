#include "agent/core/control_client.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/files.hpp"
#include "platform/session/session.hpp"

namespace agent {

std::string AgentError::message() const {
  if (kind == Kind::invalidConfiguration) return "Dadoduvovo configuration is invalid";
  return text;
}

std::optional<RecorderPeer> peerOfProcess(std::int32_t pid) {
  auto session = vd::platform::process_session_id(pid);
  auto start = vd::platform::process_start_time(pid);
  if (!session || !start) return std::nullopt;
  return RecorderPeer{pid, *session, *start};
}

vd::Result<RecorderResponse, AgentError> socketRequest(const std::filesystem::path& directory,
                                                       vd::domain::RecorderControlCommand command,
                                                       const std::optional<RecorderPeer>& expectedPeer,
                                                       SocketTimeouts timeouts) {
  const std::string path = (directory / "recorder.sock").string();
  if (path.size() > kMaxSocketPathBytes) return vd::fail(AgentError::socket("Socket path is too long"));

  vd::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return vd::fail(AgentError::socket("Socket unavailable"));
  struct timeval send_tv {static_cast<time_t>(timeouts.send.count()), 0};
  struct timeval recv_tv {static_cast<time_t>(timeouts.receive.count()), 0};
  (void)::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &send_tv, sizeof send_tv);
  (void)::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &recv_tv, sizeof recv_tv);

  struct sockaddr_un address {};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.data(), path.size());
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    return vd::fail(AgentError::socket("Recorder is unavailable"));

  // The peer's identity: the process from the kernel's credentials of the connection, its
  // session and start time from /proc. A peer of another user is never accepted.
  const auto credentials = vd::platform::socket_peer(fd.get());
  if (!credentials || credentials->uid != ::geteuid())
    return vd::fail(AgentError::socket("Could not identify recorder session"));
  const auto peer = peerOfProcess(credentials->pid);
  if (!peer) return vd::fail(AgentError::socket("Could not identify recorder session"));
  if (peer->sessionID == 0 || (expectedPeer && *expectedPeer != *peer))
    return vd::fail(AgentError::socket("Recorder changed before control request"));

  const std::string request = vd::json::to_compact(command) + "\n";
  const ssize_t written = ::send(fd.get(), request.data(), request.size(), MSG_NOSIGNAL);
  if (written != static_cast<ssize_t>(request.size())) return vd::fail(AgentError::socket("Recorder control failed"));

  std::string answer;
  char buffer[4096];
  while (answer.size() < kMaxAnswerBytes) {
    const ssize_t n = ::recv(fd.get(), buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return vd::fail(AgentError::socket("Recorder did not respond"));
    answer.append(buffer, static_cast<std::size_t>(n));
    if (answer.find('\n') != std::string::npos) break;
  }
  fd.reset();

  auto parsed = vd::json::parse(answer);
  if (!parsed.ok()) {
    return vd::fail(AgentError::json(parsed.error().message));
  }
  auto* object = parsed->as_object();
  if (object == nullptr) return vd::fail(AgentError::socket("Invalid recorder response"));
  return RecorderResponse{std::move(*object), *peer};
}

vd::Result<std::int32_t, AgentError> currentLoginSessionID() {
  const auto id = vd::platform::process_session_id(::getpid());
  if (!id || *id == 0) return vd::fail(AgentError::socket("Could not identify login session"));
  return *id;
}

}  // namespace agent
