#pragma once
// Deciding about the recorder that answers the status poll: adopt a recorder of our own login
// session, start one when none runs, or wait while a recorder of another login session is
// asked to go; and the test whether any recorder still runs on a recording root.

#include <filesystem>
#include <functional>
#include <optional>

#include "agent/core/control_client.hpp"
#include "common/result.hpp"

namespace agent {

// Time stamps are seconds since 1970 (wall clock).
using TimeStamp = double;

inline constexpr double kHandoffDeadlineSeconds = 15.0;

struct RecorderSessionHandoff {
  enum class Decision { adopt, start, waiting, timedOut };

  std::optional<RecorderPeer> retiring;
  std::optional<TimeStamp> deadline;
  bool shutdownSent = false;

  void reset() { *this = RecorderSessionHandoff{}; }

  // `shutdown` asks the given peer to go and fails when it refuses; its failure is passed on.
  vd::Result<Decision, AgentError> reconcile(const std::optional<RecorderPeer>& peer, std::int32_t sessionID,
                                             bool exited, TimeStamp now,
                                             const std::function<vd::Result<void, AgentError>(const RecorderPeer&)>&
                                                 shutdown);
};

// True when no recorder runs on `directory`: our own child is not running and nobody holds
// (or there is no) recorder-runtime.lock there.
bool recorderHasExited(const std::filesystem::path& directory, bool childRunning);

// True when `path` does not exist, or can be locked exclusively at once (released again).
// Any other failure to open it counts as held.
bool lockFileFree(const std::filesystem::path& path);

}  // namespace agent
