#include "shell/single_instance.hpp"

#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "backend/core/profile_locations.hpp"
#include "common/files.hpp"
#include "platform/effects/effects.hpp"
#include "platform/session/session.hpp"

namespace desktop::shell {

namespace fs = std::filesystem;

namespace {

constexpr const char* kLockName = backend::settings::kInstanceLockName;
constexpr const char* kSocketName = backend::settings::kInstanceSocketName;
// A later start's links: at most this many bytes, one link a line.
constexpr std::size_t kLaunchBytes = 64 * 1024;
// How long a later start waits for a running instance that is still starting to listen.
constexpr auto kForwardWait = std::chrono::seconds(30);

// The socket's address. A path too long for an address is reached through a descriptor of its
// folder (held open in `folder_fd` until the caller is done with the address).
bool socket_address(const fs::path& state_directory, sockaddr_un& address, int& folder_fd, std::string& error) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  std::string path = (state_directory / kSocketName).string();
  folder_fd = -1;
  if (path.size() >= sizeof address.sun_path) {
    folder_fd = ::open(state_directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder_fd < 0) {
      error = state_directory.string() + ": " + vd::errno_text(errno);
      return false;
    }
    path = "/proc/self/fd/" + std::to_string(folder_fd) + "/" + kSocketName;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return true;
}

void close_if_open(int fd) {
  if (fd >= 0) ::close(fd);
}

// One later start's connection: its bytes until it closes.
struct Launch {
  std::string bytes;
  std::shared_ptr<std::function<void(std::vector<std::string>)>> launched;
};

std::vector<std::string> links_of(const std::string& bytes) {
  std::vector<std::string> links;
  std::size_t at = 0;
  while (at < bytes.size()) {
    const std::size_t end = std::min(bytes.find('\n', at), bytes.size());
    if (end > at) links.push_back(bytes.substr(at, end - at));
    at = end + 1;
  }
  return links;
}

gboolean read_launch(gint fd, GIOCondition, gpointer data) {
  auto* launch = static_cast<Launch*>(data);
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      launch->bytes.append(buffer, static_cast<std::size_t>(n));
      if (launch->bytes.size() > kLaunchBytes) break;  // not a launch of ours: dropped
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return G_SOURCE_CONTINUE;
    // The end of the launch (or a failed read): hand its links on.
    if (n == 0) (*launch->launched)(links_of(launch->bytes));
    break;
  }
  ::close(fd);
  delete launch;
  return G_SOURCE_REMOVE;
}

}  // namespace

struct InstanceLock::Listener {
  int fd = -1;
  guint source = 0;
  std::shared_ptr<std::function<void(std::vector<std::string>)>> launched;
  ~Listener() {
    if (source != 0) g_source_remove(source);
    close_if_open(fd);
  }
};

std::unique_ptr<InstanceLock> InstanceLock::take(const fs::path& state_directory, std::string& error) {
  error.clear();
  if (auto made = vd::create_private_dirs(state_directory); !made) {
    error = made.error().text;
    return nullptr;
  }
  const fs::path path = state_directory / kLockName;
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    error = path.string() + ": " + vd::errno_text(errno);
    return nullptr;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int code = errno;
    ::close(fd);
    if (code != EWOULDBLOCK) error = path.string() + ": " + vd::errno_text(code);
    return nullptr;
  }
  return std::unique_ptr<InstanceLock>(new InstanceLock(state_directory, fd));
}

InstanceLock::InstanceLock(fs::path state_directory, int fd) : state_directory_(std::move(state_directory)), fd_(fd) {}

InstanceLock::~InstanceLock() {
  listener_.reset();
  close_if_open(fd_);
}

bool InstanceLock::listen(std::function<void(std::vector<std::string>)> launched, std::string& error) {
  sockaddr_un address{};
  int folder_fd = -1;
  if (!socket_address(state_directory_, address, folder_fd, error)) return false;
  auto listener = std::make_unique<Listener>();
  listener->launched = std::make_shared<std::function<void(std::vector<std::string>)>>(std::move(launched));
  listener->fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  bool ok = listener->fd >= 0;
  // A socket left by an instance that ended is ours to replace: we hold the lock.
  if (ok) ::unlink(address.sun_path);
  ok = ok && ::bind(listener->fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  // Only this user may connect (its folder is private too, and each peer is checked).
  ok = ok && ::chmod(address.sun_path, 0600) == 0;
  ok = ok && ::listen(listener->fd, 8) == 0;
  if (!ok) error = (state_directory_ / kSocketName).string() + ": " + vd::errno_text(errno);
  close_if_open(folder_fd);
  if (!ok) return false;
  listener->source = g_unix_fd_add(
      listener->fd, G_IO_IN,
      [](gint fd, GIOCondition, gpointer data) -> gboolean {
        auto* self = static_cast<Listener*>(data);
        for (;;) {
          const int connection = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
          if (connection < 0) break;
          // Another user's program is no later start of ours.
          const auto peer = vd::platform::socket_peer(connection);
          if (!peer || peer->uid != ::getuid()) {
            ::close(connection);
            continue;
          }
          g_unix_fd_add(connection, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), read_launch,
                        new Launch{{}, self->launched});
        }
        return G_SOURCE_CONTINUE;
      },
      listener.get());
  listener_ = std::move(listener);
  return true;
}

bool forward_launch(const fs::path& state_directory, const std::vector<std::string>& links, std::string& error) {
  std::string message;
  for (const std::string& link : links) {
    if (link.find('\n') == std::string::npos) message += link + "\n";
  }
  if (message.size() > kLaunchBytes) message.clear();  // the window still comes forward
  const auto deadline = vd::platform::effects().monotonic_now() + kForwardWait;
  for (;;) {
    sockaddr_un address{};
    int folder_fd = -1;
    if (!socket_address(state_directory, address, folder_fd, error)) return false;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool connected = fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    const int code = errno;
    close_if_open(folder_fd);
    if (connected) {
      bool sent = true;
      for (std::size_t at = 0; at < message.size() && sent;) {
        const ssize_t n = ::send(fd, message.data() + at, message.size() - at, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        sent = n > 0;
        if (sent) at += static_cast<std::size_t>(n);
      }
      if (!sent) error = "could not reach the running Zozovezor: " + vd::errno_text(errno);
      ::close(fd);
      return sent;
    }
    close_if_open(fd);
    error = "could not reach the running Zozovezor: " + vd::errno_text(code);
    // The running instance makes its socket just after it took the lock: wait for it while the
    // lock is held. Once the lock is free there is no one to wait for.
    const int lock = ::open((state_directory / kLockName).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    const bool held = lock >= 0 && ::flock(lock, LOCK_SH | LOCK_NB) != 0;
    close_if_open(lock);
    if (!held || vd::platform::effects().monotonic_now() >= deadline) return false;
    vd::platform::effects().sleep(std::chrono::milliseconds(100));
  }
}

}  // namespace desktop::shell
