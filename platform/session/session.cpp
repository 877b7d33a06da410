#include "platform/session/session.hpp"

#include <sys/socket.h>

#include <charconv>
#include <string_view>

#include "common/files.hpp"

namespace vd::platform {

namespace {

std::optional<std::string> read_small(const std::string& path) {
  auto bytes = read_file(path, 64 * 1024);
  if (!bytes.ok()) return std::nullopt;
  return std::move(*bytes);
}

// /proc files are regular files of size 0: read_file reads them to their end all the same.
template <class T>
std::optional<T> parse_number(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  T value{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<std::int32_t> process_session_id(pid_t pid) {
  auto text = read_small("/proc/" + std::to_string(pid) + "/sessionid");
  if (!text) return std::nullopt;
  auto id = parse_number<std::uint32_t>(*text);
  if (!id) return std::nullopt;
  return static_cast<std::int32_t>(*id);
}

std::optional<std::int64_t> process_start_time(pid_t pid) {
  auto text = read_small("/proc/" + std::to_string(pid) + "/stat");
  if (!text) return std::nullopt;
  // The command name (field 2) is in parentheses and may hold spaces and parentheses; the
  // fields after the last ")" are plain numbers. Field 22 is the start time.
  const auto close = text->rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::string_view rest = std::string_view(*text).substr(close + 1);
  int field = 2;
  while (!rest.empty()) {
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    const auto end = rest.find(' ');
    const std::string_view token = rest.substr(0, end);
    ++field;
    if (field == 22) return parse_number<std::int64_t>(token);
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end);
  }
  return std::nullopt;
}

std::optional<std::string> boot_id() {
  auto text = read_small("/proc/sys/kernel/random/boot_id");
  if (!text) return std::nullopt;
  while (!text->empty() && text->back() == '\n') text->pop_back();
  if (text->empty()) return std::nullopt;
  return text;
}

std::optional<SocketPeerCredentials> socket_peer(int fd) {
  struct ucred cred {};
  socklen_t length = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0 || length != sizeof cred) return std::nullopt;
  if (cred.pid <= 0) return std::nullopt;
  return SocketPeerCredentials{cred.pid, cred.uid};
}

}  // namespace vd::platform
