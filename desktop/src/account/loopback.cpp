#include "account/loopback.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/text.hpp"
#include "platform/effects/effects.hpp"
#include "platform/http/http.hpp"

namespace desktop::account {

namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(100);
constexpr std::size_t kReadLimit = 8192;

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string form_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
               hex_value(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return vd::replace_invalid_bytes(out);
}

void write_all(int fd, const std::string& data) {
  std::size_t sent = 0;
  while (sent < data.size()) {
    const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;  // the browser went away: nothing to tell it
    sent += static_cast<std::size_t>(n);
  }
}

// The request target of a GET request line, or none.
std::optional<std::string> get_target(std::string_view request) {
  std::string_view line = request.substr(0, request.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  if (!line.starts_with("GET ")) return std::nullopt;
  std::string_view rest = line.substr(4);
  const std::size_t end = rest.find_first_of(" \t\r\f\v");
  std::string_view target = rest.substr(0, end);
  if (target.empty()) return std::nullopt;
  return std::string(target);
}

}  // namespace

CallbackParams decode_query(std::string_view query) {
  CallbackParams params;
  for (std::string_view pair : vd::split_at(query, '&')) {
    if (pair.empty()) continue;
    const std::size_t eq = pair.find('=');
    std::string name = form_decode(pair.substr(0, eq));
    std::string value = eq == std::string_view::npos ? std::string() : form_decode(pair.substr(eq + 1));
    params.insert_or_assign(std::move(name), std::move(value));
  }
  return params;
}

vd::Result<LoopbackListener, std::string> LoopbackListener::open() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return vd::fail(std::string(std::strerror(errno)));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof(address);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || ::listen(fd, 16) != 0 ||
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    std::string text = std::strerror(errno);
    ::close(fd);
    return vd::fail(std::move(text));
  }
  return LoopbackListener(fd, ntohs(address.sin_port));
}

LoopbackListener::LoopbackListener(LoopbackListener&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), port_(other.port_) {}

LoopbackListener::~LoopbackListener() {
  if (fd_ >= 0) ::close(fd_);
}

std::string LoopbackListener::redirect_uri() const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/callback";
}

vd::Result<CallbackParams, WaitError> LoopbackListener::wait(std::string_view state, const std::atomic<bool>* cancel,
                                                             std::chrono::steady_clock::duration limit,
                                                             const CallbackAnswers& answers) const {
  const auto deadline = vd::platform::effects().monotonic_now() + limit;
  const auto cancelled = [&] { return cancel != nullptr && cancel->load(); };
  if (cancelled()) return vd::fail(WaitError{WaitEnd::Cancelled});
  for (;;) {
    if (vd::platform::effects().monotonic_now() > deadline) return vd::fail(WaitError{WaitEnd::TimedOut});
    const int connection = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) {
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        return vd::fail(WaitError{WaitEnd::Failed, std::strerror(errno)});
      }
      vd::platform::effects().sleep(kPollInterval);
    } else {
      // The accepted socket may inherit non-blocking mode; reads wait up to 2 seconds.
      ::fcntl(connection, F_SETFL, ::fcntl(connection, F_GETFL) & ~O_NONBLOCK);
      timeval read_limit{2, 0};
      ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &read_limit, sizeof(read_limit));
      std::string buffer(kReadLimit, '\0');
      const ssize_t n = ::recv(connection, buffer.data(), buffer.size(), 0);
      std::optional<CallbackParams> accepted;
      if (n > 0) {
        buffer.resize(static_cast<std::size_t>(n));
        if (auto target = get_target(vd::replace_invalid_bytes(buffer))) {
          auto url = vd::platform::http::parse_url_parts("http://localhost" + *target);
          if (url) {
            CallbackParams params = decode_query(url->query.value_or(""));
            const auto found = params.find("state");
            if (url->path == "/callback" && !params.empty() && found != params.end() && found->second == state) {
              write_all(connection, answers.accepted(params));
              accepted = std::move(params);
            } else {
              write_all(connection, answers.refused);
            }
          }
        }
      }
      ::close(connection);
      if (accepted) return std::move(*accepted);
    }
    if (cancelled()) return vd::fail(WaitError{WaitEnd::Cancelled});
  }
}

}  // namespace desktop::account
