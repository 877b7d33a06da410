#pragma once
// The desktop's side of the recording agent of a managed profile: the agent configuration
// (agent-config.json), starting the agent detached, stopping it through its stop marker and the
// recorder's shutdown, telling whether anything of the profile still records by probing
// advisory locks, the lifecycle lock shared with the login starter, and the hand-over of a
// running agent to this installation after an update. Everything here blocks.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "backend/core/context.hpp"
#include "common/file_lock.hpp"
#include "common/json.hpp"

namespace desktop::recorder_ownership {

// True when `value` is a text naming the same absolute path as `path`: equal components, or
// equal once both are canonicalised (both must exist then).
bool same_path(const vd::json::Value& value, const std::filesystem::path& path);

}  // namespace desktop::recorder_ownership

namespace desktop::recorder_service {

using backend::Connection;
using backend::Context;
using backend::Result;

// <parent of config_path>/state; "Missing managed profile" when the path has no parent.
Result<std::filesystem::path> state_directory(const Connection& c);
// The recording root of the profile's settings.
Result<std::filesystem::path> recording_root(const std::filesystem::path& config_path);
// The bundle that holds `executable` at <bundle>/Contents/MacOS/<name>.
Result<std::filesystem::path> parent_app(const std::filesystem::path& executable);
std::filesystem::path agent_bundle(const std::filesystem::path& bundle);
std::filesystem::path agent_executable(const std::filesystem::path& bundle);
// The owner identity of this installation (the bundle's agent) serving the connection's profile.
Result<std::string> owner(const Connection& c, const std::filesystem::path& bundle);

// True when another process holds the lock file; a missing file is not held. Never waits.
Result<bool> recorder_lock_held(const std::filesystem::path& path);
// True when the profile's agent, recorder or local-draft writer runs.
Result<bool> is_running(const Connection& c);
// The title and detail the profile's running agent last published ("<title>: <detail>"), when
// it gave a detail; none when no agent runs.
std::optional<std::string> published_account(const Connection& c);
// The lifecycle lock (login-start.lock), tried for about 30 seconds.
Result<vd::FileLock> lifecycle_lock(const Connection& c);
bool stop_requested(const Connection& c);
Result<void> remove_if_present(const std::filesystem::path& path);
// Waits (about 30 seconds at most) until nothing of the profile runs.
Result<void> wait_for_exit(const Connection& c);

bool same_profile(const vd::json::Value& config, const std::filesystem::path& config_path,
                  const std::filesystem::path& root);
bool same_installation(const vd::json::Value& config, const std::filesystem::path& config_path,
                       const std::filesystem::path& bundle, const std::filesystem::path& root);

// Starts the agent of this installation; answers the recorder's status once it names this owner.
Result<vd::json::Value> start(const Context& ctx, const Connection& c, const std::filesystem::path& bundle);
// Asks the agent to stop and waits until nothing of the profile runs.
Result<void> stop(const Context& ctx, const Connection& c, const std::filesystem::path& bundle);

// What starts the agent during a hand-over.
class RecorderLifecycle {
 public:
  virtual ~RecorderLifecycle() = default;
  virtual Result<void> start(const Connection& c) = 0;
};
// Hands the profile's running agent over to the copy at `bundle` when another build of that copy
// started it (an update); with `take_over`, also when another copy of the application did.
Result<void> reconcile_with(const Context& ctx, const Connection& c, const std::filesystem::path& bundle,
                            RecorderLifecycle& recorder, bool take_over);

// The context's recording agent for the application whose program is `executable`. The callers
// hold the lifecycle lock around start, stop and reconcile.
std::shared_ptr<backend::RecorderAgent> system_agent(const Context& ctx, std::filesystem::path executable);

}  // namespace desktop::recorder_service
