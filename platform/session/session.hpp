#pragma once
// Login-session and process identity on Linux, standing in for audit sessions and audit
// tokens: the login session of a process is its audit session id (/proc/<pid>/sessionid),
// a process is told apart from a later one with the same id by its start time
// (/proc/<pid>/stat), and a boot is named by /proc/sys/kernel/random/boot_id.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

namespace vd::platform {

// A process without an audit session reports this value (the unset id, -1 as unsigned).
inline constexpr std::uint32_t kUnsetSessionId = 4294967295u;

// The login session of `pid` as a signed 32-bit number (the unset id reads as -1), or
// nothing when it cannot be read.
std::optional<std::int32_t> process_session_id(pid_t pid);

// The start time of `pid` in clock ticks since boot, or nothing when it cannot be read.
std::optional<std::int64_t> process_start_time(pid_t pid);

// The boot id without its line feed, or nothing when it cannot be read.
std::optional<std::string> boot_id();

// The process and user on the other end of a connected Unix-domain socket.
struct SocketPeerCredentials {
  pid_t pid = 0;
  uid_t uid = 0;
};
std::optional<SocketPeerCredentials> socket_peer(int fd);

}  // namespace vd::platform
