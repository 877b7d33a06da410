#include "agent/core/recorder_log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

#include "common/files.hpp"

namespace agent {

namespace {

int open_log(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  return fd;
}

}  // namespace

RecorderLog::RecorderLog(std::filesystem::path stateDirectory) : directory_(std::move(stateDirectory)) {}

RecorderLog::~RecorderLog() {
  if (fd_ >= 0) ::close(fd_);
}

vd::Result<int, std::string> RecorderLog::openPipe() {
  const int fd = open_log(path());
  if (fd < 0) return vd::fail(std::string("Could not open recorder log"));
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    ::close(fd);
    return vd::fail(std::string("Could not open recorder log"));
  }
  {
    std::lock_guard lock(m_);
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  // The relay keeps this object alive for as long as the pipe has writers.
  std::thread([self = shared_from_this(), readFd = ends[0]] { self->relay(readFd); }).detach();
  return ends[1];
}

void RecorderLog::relay(int readFd) {
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(readFd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    write(buffer, static_cast<std::size_t>(n));
  }
  ::close(readFd);
}

bool RecorderLog::write(const char* data, std::size_t size) {
  std::lock_guard lock(m_);
  if (fd_ < 0) return false;
  return vd::write_all(fd_, std::string_view(data, size));
}

vd::Result<void, std::string> RecorderLog::rotate(std::uintmax_t threshold) {
  std::lock_guard lock(m_);
  struct stat st {};
  if (::stat(path().c_str(), &st) != 0) return {};
  if (static_cast<std::uintmax_t>(st.st_size) <= threshold) return {};
  (void)::unlink(previousPath().c_str());
  if (::rename(path().c_str(), previousPath().c_str()) != 0)
    return vd::fail(std::string("Could not rename recorder log: ") + std::strerror(errno));
  const int fd = open_log(path());
  if (fd < 0) return vd::fail(std::string("Could not open recorder log: ") + std::strerror(errno));
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
  return {};
}

}  // namespace agent
