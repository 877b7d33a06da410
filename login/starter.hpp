#pragma once
// The login start: once per login session, bring continuous recording back for the
// desktop's managed profile by opening the recording agent, then make sure the profile's own
// recorder runs and is not paused. The outcome is recorded in <state>/login-start.json.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "agent/core/control_client.hpp"
#include "common/result.hpp"

namespace login {

// An error of the starter, described by its text.
struct StartupError {
  std::string text;
  static StartupError rejected(std::string text) { return {std::move(text)}; }
  static StartupError conflict() {
    return {"別の録音プロセスが動作しています。常駐を終了してからやり直してください。"};
  }
  static StartupError timeout() {
    return {"録音の開始を確認できませんでした。メニューバーの状態を確認してください。"};
  }
  static StartupError of(const agent::AgentError& e) { return {e.message()}; }
};

using Request = std::function<vd::Result<agent::RecorderResponse, agent::AgentError>(
    vd::domain::RecorderControlCommand, const std::optional<agent::RecorderPeer>&)>;

// True when the profile's own recorder runs and is not paused (resumed first when it was);
// false when no usable answer came.
vd::Result<bool, StartupError> resumeOwnedRecorder(const std::string& owner, const std::string& root,
                                                   std::int32_t sessionID, const Request& request);

// The login-session key: the boot id, ":" and the session id in decimal. None when either is
// unknown: a process outside any login session (the kernel's unset id, read as -1) shares that
// id with every such process until the next boot, so it names no login.
std::optional<std::string> loginSessionKey(std::int32_t sessionID);

// True when <directory>/defer-login holds exactly the current login-session key; never outside a
// login session, since a marker can only name a login.
vd::Result<bool, StartupError> deferredInCurrentLogin(const std::filesystem::path& directory, std::int32_t sessionID);

// The whole start for the starter at `executable`; returns the process exit status.
int runLoginStart(const std::filesystem::path& executable);

}  // namespace login
