#pragma once
// recorder.log in the agent's state directory: the recorder child's standard output and error.
// The child is given the log file itself (write-only, append), so its lines reach the file
// whatever becomes of the agent, even after the agent is killed. Rotation copies the log to
// recorder.previous.log and then empties recorder.log in place, so a running child, which
// appends through its own descriptor, goes on writing into a log of bounded size.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "common/result.hpp"

namespace agent {

inline constexpr std::uintmax_t kLogRotationBytes = 5000000;

class RecorderLog {
 public:
  explicit RecorderLog(std::filesystem::path stateDirectory);

  // Opens recorder.log (write-only, append, close-on-exec, created 0600, never through a
  // symlink: a link or other non-file in its place is replaced by a new log file, which says
  // so) for a child's standard output and error; the caller closes it once the child has
  // started. Fails with "Could not open recorder log".
  vd::Result<int, std::string> openForChild() const;

  // Rotates when recorder.log is larger than the threshold: recorder.previous.log is
  // replaced by a copy of the current log, then recorder.log is truncated to length 0.
  // Nothing happens when the log is missing or small. The error is the failure's description.
  vd::Result<void, std::string> rotate(std::uintmax_t threshold = kLogRotationBytes) const;

  // The size of recorder.log now (0 when it is missing or no regular file): where the output of
  // a child started next begins.
  std::uintmax_t size() const;

  // The last line written from `offset` on that is not one of the recorder's log lines
  // ("[info] ..."): a recorder that ends with a failure writes its reason, with the way to
  // recover when there is one, as its last line. None when there is no such line. Rotation
  // may have emptied the log since: an offset past its end reads from the start.
  std::optional<std::string> lastFailureLine(std::uintmax_t offset) const;

  std::filesystem::path path() const { return directory_ / "recorder.log"; }
  std::filesystem::path previousPath() const { return directory_ / "recorder.previous.log"; }

 private:
  std::filesystem::path directory_;
};

}  // namespace agent
