#include "adapters/continuous_recorder/control_socket.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "adapters/recorder_state/recorder_state.hpp"
#include "adapters/recording_sources/file_recording_sources_store.hpp"
#include "common/json.hpp"
#include "common/files.hpp"
#include "common/time.hpp"
#include "platform/effects/effects.hpp"
#include "diagnostics/report.hpp"

namespace vd::adapters {
namespace {

using domain::RecorderControlCommand;
using domain::RecorderControlResponse;

bool fill_address(const std::filesystem::path& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  const std::string& p = path.native();
  if (p.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, p.data(), p.size());
  return true;
}

// Connects a blocking Unix stream socket within `limit`; returns the socket or errno.
Result<UniqueFd, int> connect_within(const std::filesystem::path& path, std::chrono::milliseconds limit) {
  sockaddr_un addr{};
  if (!fill_address(path, addr)) return fail(ENAMETOOLONG);
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (fd.get() < 0) return fail(errno);
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    if (errno != EINPROGRESS && errno != EAGAIN) return fail(errno);
    // A Unix socket whose listener's backlog is full waits here until it is accepted.
    const std::uint64_t deadline = platform::effects().monotonic_ms() + static_cast<std::uint64_t>(limit.count());
    for (;;) {
      if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 || errno == EISCONN) break;
      if (errno != EAGAIN && errno != EINPROGRESS && errno != EALREADY && errno != EINTR) return fail(errno);
      const std::uint64_t now = platform::effects().monotonic_ms();
      if (now >= deadline) return fail(ETIMEDOUT);
      pollfd p{fd.get(), POLLOUT, 0};
      const std::uint64_t left = deadline - now;
      ::poll(&p, 1, static_cast<int>(left < 50 ? left : 50));
    }
  }
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return fail(errno);
  return fd;
}

bool set_timeout(int fd, int option, std::chrono::milliseconds limit) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(limit.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((limit.count() % 1000) * 1000);
  return ::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv) == 0;
}

// Sends everything; MSG_NOSIGNAL keeps a peer that went away from raising SIGPIPE.
bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

enum class LineEnd { Newline, EndOfStream, TooLong };

// Reads up to and including the first line feed, or to the end of the stream, in reads of at
// most 8192 bytes. Stops with TooLong once `cap` bytes have come without a line feed, and with
// ETIMEDOUT when a `deadline` (monotonic milliseconds) is given and the line is not complete by
// then, however the bytes trickle in.
Result<LineEnd, int> read_line(int fd, std::string& line, std::size_t cap,
                               std::optional<std::uint64_t> deadline = std::nullopt) {
  char buf[8192];
  for (;;) {
    if (deadline) {
      const std::uint64_t now = platform::effects().monotonic_ms();
      if (now >= *deadline) return fail(ETIMEDOUT);
      pollfd p{fd, POLLIN, 0};
      const int ready = ::poll(&p, 1, static_cast<int>(*deadline - now));
      if (ready < 0 && errno != EINTR) return fail(errno);
      if (ready <= 0) continue;
    }
    const std::size_t want = cap == 0 ? sizeof buf : std::min(sizeof buf, cap + 1 - line.size());
    const ssize_t n = ::recv(fd, buf, want, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    if (n == 0) return LineEnd::EndOfStream;
    const char* nl = static_cast<const char*>(std::memchr(buf, '\n', static_cast<std::size_t>(n)));
    if (nl != nullptr) {
      line.append(buf, static_cast<std::size_t>(nl - buf + 1));
      return LineEnd::Newline;
    }
    line.append(buf, static_cast<std::size_t>(n));
    if (cap != 0 && line.size() > cap) return LineEnd::TooLong;
  }
}

std::string timeout_aware(int code, std::chrono::milliseconds limit) {
  if (code == EAGAIN || code == EWOULDBLOCK || code == ETIMEDOUT) {
    return "timed out after " + std::to_string(limit.count()) + " ms";
  }
  return errno_text(code);
}

RecorderControlResponse error_reply(std::string message) {
  return RecorderControlResponse{RecorderControlResponse::Error{std::move(message)}};
}
RecorderControlResponse accepted(RecorderControlCommand command) {
  return RecorderControlResponse{RecorderControlResponse::Accepted{command}};
}

RecorderControlResponse set_paused(const RecorderSharedState& shared, const std::filesystem::path& root,
                                   RecorderControlCommand command, bool paused) {
  if (auto written = write_paused(root, paused); !written.ok()) {
    return error_reply("Could not save recording state: " + written.error().text);
  }
  shared.paused->store(paused);
  shared.generation->fetch_add(1);
  notify_waiters(shared);
  {
    std::lock_guard lock(shared.status->mutex);
    rederive_run_state(shared.status->value, shared.paused->load());
  }
  return accepted(command);
}

}  // namespace

Result<ControlListener, ContinuousRecorderError> bind_control_socket(const std::filesystem::path& root) {
  const std::filesystem::path path = root / std::string(kControlSocketName);
  sockaddr_un addr{};
  if (!fill_address(path, addr)) return fail(ContinuousRecorderError::bind(path, errno_text(ENAMETOOLONG)));

  struct stat st{};
  if (::stat(path.c_str(), &st) == 0) {
    if (connect_within(path, std::chrono::milliseconds(1000)).ok()) {
      return fail(ContinuousRecorderError::bind(path, "another recorder is already listening"));
    }
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
      return fail(ContinuousRecorderError::bind(path, "failed to remove stale socket: " + errno_text(errno)));
    }
  }

  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return fail(ContinuousRecorderError::bind(path, errno_text(errno)));
  // The socket file is created by bind with the process mask applied: with 077 no other user
  // can connect between bind and the chmod below.
  const mode_t old_mask = ::umask(077);
  const int bound = ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  const int bind_errno = errno;
  ::umask(old_mask);
  if (bound != 0) return fail(ContinuousRecorderError::bind(path, errno_text(bind_errno)));
  if (::listen(fd.get(), 16) != 0) {
    const int code = errno;
    ::unlink(path.c_str());
    return fail(ContinuousRecorderError::bind(path, errno_text(code)));
  }
  if (::chmod(path.c_str(), 0600) != 0) {
    const int code = errno;
    ::unlink(path.c_str());
    return fail(ContinuousRecorderError::bind(path, errno_text(code)));
  }
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK) != 0) {
    const int code = errno;
    ::unlink(path.c_str());
    return fail(ContinuousRecorderError::bind(path, errno_text(code)));
  }
  return ControlListener{std::move(fd), path};
}

Result<RecorderControlCommand, Error> parse_control_request(std::string_view line) {
  auto command = json::from_text<RecorderControlCommand>(line);
  if (!command.ok()) return fail("invalid recorder control request: " + command.error().message);
  return *command;
}

RecorderControlResponse handle_control_command(RecorderControlCommand command, const RecorderSharedState& shared,
                                               const std::filesystem::path& root) {
  switch (command) {
    case RecorderControlCommand::Status: {
      domain::RecorderStatus copy = status_snapshot(shared);
      FileRecordingSourcesStore store(root / "sources.json");
      auto loaded = store.load();
      if (loaded.ok()) {
        copy.configuration.saved_revision = loaded->revision;
      } else {
        copy.configuration.error = loaded.error().text();
      }
      return RecorderControlResponse{RecorderControlResponse::Status{std::move(copy)}};
    }
    case RecorderControlCommand::ApplySources:
      shared.reload->store(true);
      notify_waiters(shared);
      return accepted(command);
    case RecorderControlCommand::RequestPermission:
    case RecorderControlCommand::Rotate:
      shared.generation->fetch_add(1);
      notify_waiters(shared);
      return accepted(command);
    case RecorderControlCommand::Pause: return set_paused(shared, root, command, true);
    case RecorderControlCommand::Resume: return set_paused(shared, root, command, false);
    case RecorderControlCommand::Shutdown:
      shared.stop->store(true);
      notify_waiters(shared);
      set_run_state_shutting_down(shared);
      diagnostics::state(diagnostics::StateChange::RecordingStopping);
      return accepted(command);
  }
  return error_reply("unknown recorder control command");
}

Result<ServeOutcome, ContinuousRecorderError> serve_control_connection(const ControlListener& listener,
                                                                       const RecorderSharedState& shared,
                                                                       const std::filesystem::path& root,
                                                                       diagnostics::LineLogger& logger) {
  UniqueFd conn(::accept4(listener.fd.get(), nullptr, nullptr, SOCK_CLOEXEC));
  if (conn.get() < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED) {
      return ServeOutcome::NoneWaiting;
    }
    return fail(ContinuousRecorderError::read(errno_text(errno)));
  }
  if (!set_timeout(conn.get(), SO_RCVTIMEO, kControlReadTimeout)) {
    return fail(ContinuousRecorderError::read(errno_text(errno)));
  }

  // Only processes of our own user may control the recorder.
  ucred peer{};
  socklen_t peer_len = sizeof peer;
  if (::getsockopt(conn.get(), SOL_SOCKET, SO_PEERCRED, &peer, &peer_len) != 0) {
    (void)logger.info(ContinuousRecorderError::read(errno_text(errno)).text());
    return ServeOutcome::Served;
  }
  if (peer.uid != ::geteuid()) {
    (void)logger.info("refused recorder control connection from uid " + std::to_string(peer.uid));
    return ServeOutcome::Served;
  }

  std::string line;
  const std::uint64_t deadline = platform::effects().monotonic_ms() + static_cast<std::uint64_t>(kControlReadTimeout.count());
  auto end = read_line(conn.get(), line, kMaxControlRequestBytes, deadline);
  if (!end.ok()) {
    (void)logger.info(ContinuousRecorderError::read(timeout_aware(end.error(), kControlReadTimeout)).text());
    return ServeOutcome::Served;
  }
  RecorderControlResponse reply;
  if (*end == LineEnd::TooLong) {
    reply = error_reply("invalid recorder control request: request line exceeds " +
                        std::to_string(kMaxControlRequestBytes) + " bytes");
  } else if (auto command = parse_control_request(line); !command.ok()) {
    reply = error_reply(command.error().text);
  } else {
    reply = handle_control_command(*command, shared, root);
  }

  std::string out;
  out.reserve(128);
  json::append_compact(out, reply);
  out.push_back('\n');
  if (!send_all(conn.get(), out)) {
    (void)logger.info(ContinuousRecorderError::write(errno_text(errno)).text());
  }
  return ServeOutcome::Served;
}

Result<domain::RecorderControlResponse, ContinuousRecorderError> send_recorder_control(
    const std::filesystem::path& root, RecorderControlCommand command, ControlClientLimits limits) {
  const std::filesystem::path path = root / std::string(kControlSocketName);
  auto fd = connect_within(path, limits.connect);
  if (!fd.ok()) return fail(ContinuousRecorderError::connect(path, timeout_aware(fd.error(), limits.connect)));
  if (!set_timeout(fd->get(), SO_RCVTIMEO, limits.read) || !set_timeout(fd->get(), SO_SNDTIMEO, limits.read)) {
    return fail(ContinuousRecorderError::connect(path, errno_text(errno)));
  }
  std::string request;
  request.reserve(128);
  json::append_compact(request, command);
  request.push_back('\n');
  if (!send_all(fd->get(), request)) {
    return fail(ContinuousRecorderError::write(timeout_aware(errno, limits.read)));
  }
  std::string line;
  auto end = read_line(fd->get(), line, 0);
  if (!end.ok()) return fail(ContinuousRecorderError::read(timeout_aware(end.error(), limits.read)));
  auto reply = json::from_text<RecorderControlResponse>(line);
  if (!reply.ok()) return fail(ContinuousRecorderError::decode(reply.error().message));
  return std::move(*reply);
}

}  // namespace vd::adapters
