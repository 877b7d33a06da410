#include "login/starter.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "agent/core/child.hpp"
#include "agent/core/configuration.hpp"
#include "agent/core/supervision.hpp"
#include "common/files.hpp"
#include "platform/effects/effects.hpp"
#include "platform/bundle/info_plist.hpp"
#include "platform/session/session.hpp"

namespace login {

namespace fs = std::filesystem;
using vd::json::Value;
using Command = vd::domain::RecorderControlCommand;

namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(200);
constexpr auto kStopWait = std::chrono::seconds(12);
constexpr auto kRecorderWait = std::chrono::seconds(20);

const std::string* text_of(const Value* v) { return v ? v->as_string() : nullptr; }

void logFailure(const std::string& text) { std::fprintf(stderr, "Login recording start failed: %s\n", text.c_str()); }

double nowSeconds() {
  using namespace std::chrono;
  return duration<double>(vd::platform::effects().wall_now().time_since_epoch()).count();
}

// Records the outcome and ends the start.
int finish(const std::optional<fs::path>& state, const std::optional<std::string>& error) {
  if (state) {
    vd::json::Object record;
    record["updated_at"] = Value(nowSeconds());
    record["error"] = error ? Value(*error) : Value(nullptr);
    (void)vd::platform::effects().replace_file(*state / "login-start.json", Value(std::move(record)).to_compact());
  }
  if (error) logFailure(*error);
  return 0;
}

// The variables the agent needs to reach the user's session (display, session bus, runtime
// folder, sound server) and to find its applications (the data folders), besides HOME and PATH.
std::vector<std::string> agentEnvironment() {
  std::vector<std::string> env = agent::childEnvironment();
  for (const char* name : {"WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "XDG_CACHE_HOME", "XDG_STATE_HOME", "LANG",
                           "LANGUAGE", "LC_ALL", "LC_MESSAGES"}) {
    if (const auto value = vd::platform::effects().env(name)) env.push_back(std::string(name) + "=" + *value);
  }
  for (std::string& entry : agent::applicationDataEnvironment()) env.push_back(std::move(entry));
  for (std::string& entry : agent::soundServerEnvironment()) env.push_back(std::move(entry));
  return env;
}

}  // namespace

vd::Result<bool, StartupError> resumeOwnedRecorder(const std::string& owner, const std::string& root,
                                                   std::int32_t sessionID, const Request& request) {
  auto answered = request(Command::Status, std::nullopt);
  if (!answered.ok()) return false;
  const Value message(answered->message);
  const Value* status = message.find("status");
  if (status == nullptr || !status->is_object()) return false;
  const std::string* statusOwner = text_of(status->find("owner"));
  const std::string* statusRoot = text_of(status->find("recording_root"));
  if (!statusOwner || *statusOwner != owner || !statusRoot || *statusRoot != root)
    return vd::fail(StartupError::conflict());
  if (answered->peer.sessionID != sessionID) return false;
  const std::string* state = text_of(status->find("state"));
  if (state && *state == "shutting_down") return false;
  if (!state || *state != "paused") return true;
  auto resumed = request(Command::Resume, answered->peer);
  if (!resumed.ok()) return vd::fail(StartupError::of(resumed.error()));
  const Value reply(resumed->message);
  const std::string* result = text_of(reply.find("result"));
  if (result && *result == "accepted") return true;
  const std::string* text = text_of(reply.find("message"));
  return vd::fail(StartupError::rejected(text ? *text : "録音を再開できませんでした。"));
}

std::optional<std::string> loginSessionKey(std::int32_t sessionID) {
  if (sessionID == static_cast<std::int32_t>(vd::platform::kUnsetSessionId)) return std::nullopt;
  auto boot = vd::platform::boot_id();
  if (!boot) return std::nullopt;
  return *boot + ":" + std::to_string(sessionID);
}

vd::Result<bool, StartupError> deferredInCurrentLogin(const fs::path& directory, std::int32_t sessionID) {
  auto marker = vd::read_file(directory / "defer-login");
  if (!marker.ok()) {
    if (marker.error().code == ENOENT) return false;
    return vd::fail(StartupError{marker.error().text});
  }
  if (sessionID == static_cast<std::int32_t>(vd::platform::kUnsetSessionId)) return false;
  auto key = loginSessionKey(sessionID);
  if (!key) return vd::fail(StartupError::of(agent::AgentError::invalidConfiguration()));
  return *marker == *key;
}

int runLoginStart(const fs::path& executable) {
  const auto invalid = StartupError::of(agent::AgentError::invalidConfiguration()).text;
  // <parent>/Contents/Library/LoginItems/Vezaravadi.app/Contents/MacOS/Vezaravadi
  const fs::path ownBundle = agent::bundleOfExecutable(executable);
  const fs::path parent = ownBundle.parent_path().parent_path().parent_path().parent_path();
  const auto identifier = agent::profileIdentifier(vd::platform::read_info_plist(parent));
  if (!identifier) return logFailure(invalid), 0;
  const auto ownInfo = vd::platform::read_info_plist(ownBundle);
  const auto ownIdentifier = ownInfo ? ownInfo->text("CFBundleIdentifier") : std::nullopt;
  if (!ownIdentifier || *ownIdentifier != *identifier + ".login") return logFailure(invalid), 0;

  auto profile = agent::managedProfile(parent, *identifier);
  if (!profile.ok()) return logFailure(profile.error().text), 0;
  auto usage = agent::developmentUsageLock(*profile);
  if (!usage.ok()) return logFailure(usage.error().text), 0;
  // Held for the life of the process.
  [[maybe_unused]] const int usageFD = *usage;
  const fs::path stateDir = *profile / "state";
  if (auto made = vd::create_private_dirs(stateDir); !made.ok()) return logFailure(made.error().text), 0;
  const std::optional<fs::path> state = stateDir;

  const int lockFD = ::open((stateDir / "login-start.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lockFD < 0) return finish(state, invalid);
  if (::flock(lockFD, LOCK_EX | LOCK_NB) != 0) return 0;  // another login start runs: quit silently

  auto session = agent::currentLoginSessionID();
  if (!session.ok()) return finish(state, session.error().message());
  auto deferred = deferredInCurrentLogin(stateDir, *session);
  if (!deferred.ok()) return finish(state, deferred.error().text);
  if (*deferred) return finish(state, std::nullopt);

  auto config = agent::Configuration::managed(*profile, parent);
  if (!config.ok()) return finish(state, config.error().text);

  if (*identifier != agent::kLegacyDevelopmentIdentifier) {
    std::error_code ec1, ec2;
    const fs::path root(config->recording_root);
    const fs::path resolvedRoot = fs::weakly_canonical(root, ec1);
    const fs::path resolvedProfile = fs::weakly_canonical(*profile, ec2);
    if (root.lexically_normal() != (*profile / "recording").lexically_normal() || ec1 || ec2 ||
        !resolvedRoot.string().starts_with(resolvedProfile.string() + "/"))
      return finish(state, invalid);
  }

  const Request request = [root = config->recording_root](Command command,
                                                          const std::optional<agent::RecorderPeer>& peer) {
    return agent::socketRequest(root, command, peer);
  };

  // Ownership: a recorder of another installation on this root is left alone.
  if (auto answered = request(Command::Status, std::nullopt); answered.ok()) {
    const Value message(answered->message);
    if (const Value* status = message.find("status"); status && status->is_object()) {
      const std::string* owner = text_of(status->find("owner"));
      const std::string* root = text_of(status->find("recording_root"));
      if (!owner || *owner != config->owner || !root || *root != config->recording_root)
        return finish(state, StartupError::conflict().text);
    }
  }

  // A stop in progress: wait for the recorder and the agent to be gone, then clear the marker.
  if (fs::exists(stateDir / "agent-stop")) {
    const auto deadline = vd::platform::effects().monotonic_now() + kStopWait;
    for (;;) {
      const bool recorderGone = agent::lockFileFree(fs::path(config->recording_root) / "recorder-runtime.lock");
      const bool agentGone = agent::lockFileFree(stateDir / "agent.lock");
      if (recorderGone && agentGone) {
        std::error_code ec;
        if (!fs::remove(stateDir / "agent-stop", ec) && ec) return finish(state, ec.message());
        break;
      }
      if (vd::platform::effects().monotonic_now() >= deadline) return finish(state, StartupError::timeout().text);
      vd::platform::effects().sleep(kPollInterval);
    }
  }

  const fs::path agentProgram =
      parent / "Contents" / "Library" / "LoginItems" / "Dadoduvovo.app" / "Contents" / "MacOS" / "dadoduvovo";
  auto opened = agent::Child::launch(
      {.argv = {agentProgram.string(), "--profile", profile->string()}, .env = agentEnvironment(), .newSession = true});
  if (!opened.ok()) return finish(state, opened.error());

  const auto deadline = vd::platform::effects().monotonic_now() + kRecorderWait;
  for (;;) {
    auto ready = resumeOwnedRecorder(config->owner, config->recording_root, *session, request);
    if (!ready.ok()) return finish(state, ready.error().text);
    if (*ready) return finish(state, std::nullopt);
    if (vd::platform::effects().monotonic_now() >= deadline) return finish(state, StartupError::timeout().text);
    vd::platform::effects().sleep(kPollInterval);
  }
}

}  // namespace login
