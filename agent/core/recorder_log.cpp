#include "agent/core/recorder_log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/files.hpp"

namespace agent {

RecorderLog::RecorderLog(std::filesystem::path stateDirectory) : directory_(std::move(stateDirectory)) {}

vd::Result<int, std::string> RecorderLog::openForChild() const {
  const int fd = ::open(path().c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return vd::fail(std::string("Could not open recorder log"));
  return fd;
}

vd::Result<void, std::string> RecorderLog::rotate(std::uintmax_t threshold) const {
  struct stat st {};
  if (::stat(path().c_str(), &st) != 0) return {};
  if (static_cast<std::uintmax_t>(st.st_size) <= threshold) return {};
  (void)::unlink(previousPath().c_str());
  if (::rename(path().c_str(), previousPath().c_str()) != 0)
    return vd::fail(std::string("Could not rename recorder log: ") + vd::errno_text(errno));
  return {};
}

}  // namespace agent
