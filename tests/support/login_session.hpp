#pragma once
// The kernel's login session of the test process. A process that no login started has the
// unset session id, which names no login; a test that needs one gives itself a session as a
// login does, by setting its login uid (children inherit it). That takes privileges (root in a
// container has them); without them `enter_login_session` is false.

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "common/files.hpp"

namespace vd::test {

inline bool in_login_session() {
  auto id = read_file("/proc/self/sessionid");
  return id.ok() && !id->empty() && id->rfind("4294967295", 0) != 0;
}

inline bool enter_login_session() {
  const int fd = ::open("/proc/self/loginuid", O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const std::string uid = std::to_string(::getuid());
  const bool written = ::write(fd, uid.data(), uid.size()) == static_cast<ssize_t>(uid.size());
  ::close(fd);
  return written && in_login_session();
}

}  // namespace vd::test
