#pragma once
// recorder.log, written by the agent itself: the recorder's standard output and error reach
// a pipe that a relay thread copies into the log through the agent's own handle. Rotation
// renames the log and reopens a fresh one under the same lock the relay writes under, so no
// line written around a rotation is lost and the new log is the one that keeps growing.

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "common/result.hpp"

namespace agent {

inline constexpr std::uintmax_t kLogRotationBytes = 5000000;

class RecorderLog : public std::enable_shared_from_this<RecorderLog> {
 public:
  explicit RecorderLog(std::filesystem::path stateDirectory);
  ~RecorderLog();

  // Opens recorder.log (write-only, append, created 0600) as the log the relays write to,
  // and returns the write end of a new pipe whose bytes are copied into it until every
  // holder of the write end has closed it. The caller closes its copy after the child has
  // started. Fails with "Could not open recorder log".
  vd::Result<int, std::string> openPipe();

  // Rotates when recorder.log is larger than the threshold: recorder.previous.log is
  // replaced by the current log and a new, empty recorder.log is opened. Nothing happens
  // when the log is missing or small. The error is the failure's description.
  vd::Result<void, std::string> rotate(std::uintmax_t threshold = kLogRotationBytes);

  std::filesystem::path path() const { return directory_ / "recorder.log"; }
  std::filesystem::path previousPath() const { return directory_ / "recorder.previous.log"; }

 private:
  void relay(int readFd);
  bool write(const char* data, std::size_t size);

  std::filesystem::path directory_;
  std::mutex m_;
  int fd_ = -1;
};

}  // namespace agent
