#include "recorder_service/recorder_service.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "desktop_api/desktop_api.hpp"
#include "backend/core/detached.hpp"
#include "backend/core/runner.hpp"
#include "common/files.hpp"
#include "common/text.hpp"
#include "platform/effects/effects.hpp"
#include "platform/session/sound_server.hpp"

namespace desktop::recorder_ownership {

namespace fs = std::filesystem;

bool same_path(const vd::json::Value& value, const fs::path& path) {
  const std::string* text = value.as_string();
  if (text == nullptr) return false;
  const fs::path other(*text);
  if (!other.is_absolute() || !path.is_absolute()) return false;
  // Components compare without "." entries and repeated or trailing separators.
  auto components = [](const fs::path& p) {
    std::vector<std::string> out;
    for (const auto& part : p) {
      const std::string s = part.string();
      if (s.empty() || s == ".") continue;
      out.push_back(s);
    }
    return out;
  };
  if (components(other) == components(path)) return true;
  std::error_code a, b;
  const fs::path ca = fs::canonical(other, a);
  const fs::path cb = fs::canonical(path, b);
  return !a && !b && ca == cb;
}

}  // namespace desktop::recorder_ownership

namespace desktop::recorder_service {

namespace {

namespace fs = std::filesystem;
using backend::Error;
using vd::json::Value;

constexpr const char* kStatusArgs[] = {"recorder", "status", "--json"};
// The longest a start waits for a recorder whose agent keeps running: one that has not answered
// by then is taken to hang, and said to be still starting.
constexpr auto kStartLimit = std::chrono::minutes(2);

std::vector<std::string> status_args() { return {std::begin(kStatusArgs), std::end(kStatusArgs)}; }

const std::string* member_text(const Value* object, std::string_view key) {
  const Value* v = object != nullptr ? object->find(key) : nullptr;
  return v != nullptr ? v->as_string() : nullptr;
}

// The recorder's owner in a status answer, when it names one.
const std::string* status_owner(const Value& answer) { return member_text(answer.find("status"), "owner"); }

// Tries a non-blocking exclusive lock on an open descriptor: true when another process holds it.
Result<bool> held_on(int fd, const fs::path& path) {
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return false;
  if (errno == EWOULDBLOCK) return true;
  return vd::fail(Error::io(vd::FileError::from_errno("lock", path, errno)));
}

Result<Value> read_json_file(const fs::path& path) {
  auto bytes = vd::read_file(path);
  if (!bytes) return vd::fail(Error::io(bytes.error()));
  auto value = vd::json::parse(*bytes);
  if (!value) return vd::fail(Error::json(value.error()));
  return std::move(value).value();
}

// Replaces `target` with the text, staged whole in `tmp`.
Result<void> write_then_rename(const fs::path& tmp, const fs::path& target, const std::string& text) {
  vd::platform::ReplaceOptions options;
  options.temporary = tmp;
  if (auto written = vd::platform::effects().replace_file(target, text, options); !written)
    return vd::fail(Error::io(written.error()));
  return {};
}

// The marker's whole content, written directly.
Result<void> write_marker(const fs::path& path, std::string_view word) {
  vd::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, vd::kPrivateFileMode));
  if (fd.get() < 0 || !vd::write_all(fd.get(), word))
    return vd::fail(Error::io(vd::FileError::from_errno("write", path, errno)));
  return {};
}

bool is_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// The environment of the agent: the desktop's session (display, bus, sound, locale) and nothing
// that only the desktop needs.
std::vector<std::string> agent_environment(const Context& ctx) {
  std::vector<std::string> env = {"HOME=" + ctx.env("HOME").value_or(agent::homeDirectory().string()),
                                  std::string("PATH=") + agent::kChildPath};
  // XDG_DATA_DIRS: the recorder names an application's audio by the desktop entries of every data
  // folder of the session, Flatpak's and snap's among them.
  for (const char* name : {"WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "XDG_DATA_HOME", "XDG_DATA_DIRS",
                           "XDG_CACHE_HOME", "XDG_STATE_HOME", "LANG", "LANGUAGE", "LC_ALL", "LC_MESSAGES"}) {
    if (auto value = ctx.env(name)) env.push_back(std::string(name) + "=" + *value);
  }
  // The agent hands the sound server's variables on to its recorder.
  for (const char* name : vd::platform::kSoundServerVariables) {
    if (auto value = ctx.env(name); value && !value->empty()) env.push_back(std::string(name) + "=" + *value);
  }
  return env;
}

Result<bool> either_recorder_lock(const fs::path& root) {
  auto recorder = recorder_lock_held(root / "recorder-runtime.lock");
  if (!recorder || *recorder) return recorder;
  return recorder_lock_held(root / ".local-draft.lock");
}

}  // namespace

Result<fs::path> state_directory(const Connection& c) {
  const fs::path config(c.config_path);
  if (!config.has_parent_path() || config.parent_path().empty())
    return vd::fail(Error::invalid("Missing managed profile"));
  return config.parent_path() / "state";
}

Result<fs::path> recording_root(const fs::path& config_path) {
  auto settings = vd::config::Settings::read(config_path);
  if (!settings) return vd::fail(Error::invalid(settings.error().text()));
  return fs::path(settings->recording_root);
}

Result<fs::path> parent_app(const fs::path& executable) {
  fs::path bundle = executable;
  for (int i = 0; i < 3; ++i) {
    if (!bundle.has_parent_path() || bundle.parent_path() == bundle)
      return vd::fail(Error::invalid("Open the installed app bundle to start recording."));
    bundle = bundle.parent_path();
  }
  if (bundle.empty() || bundle == bundle.root_path())
    return vd::fail(Error::invalid("Open the installed app bundle to start recording."));
  return bundle;
}

fs::path agent_bundle(const fs::path& bundle) { return bundle / "Contents/Library/LoginItems/Dadoduvovo.app"; }
fs::path agent_executable(const fs::path& bundle) { return agent_bundle(bundle) / "Contents/MacOS/dadoduvovo"; }

Result<std::string> owner(const Connection& c, const fs::path& bundle) {
  auto identity = agent::ownerIdentity(c.cli_path, c.config_path, agent_executable(bundle));
  if (!identity) return vd::fail(Error::io(identity.error().text));
  return std::move(identity).value();
}

Result<bool> recorder_lock_held(const fs::path& path) {
  vd::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ENOENT) return false;
    return vd::fail(Error::io(vd::FileError::from_errno("open", path, errno)));
  }
  return held_on(fd.get(), path);
}

Result<bool> is_running(const Connection& c) {
  VD_TRY_ASSIGN(state, state_directory(c));
  const fs::path lock = state / "agent.lock";
  // The probe's own lock goes with the descriptor.
  vd::UniqueFd fd(::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, vd::kPrivateFileMode));
  if (fd.get() < 0) return vd::fail(Error::io(vd::FileError::from_errno("open", lock, errno)));
  auto agent = held_on(fd.get(), lock);
  if (!agent || *agent) return agent;
  VD_TRY_ASSIGN(root, recording_root(c.config_path));
  return either_recorder_lock(root);
}

namespace {

// What the profile's running agent last published; none when no agent holds its lock.
std::optional<Value> running_agent_publication(const Connection& c) {
  auto state = state_directory(c);
  if (!state) return std::nullopt;
  const fs::path lock = *state / "agent.lock";
  vd::UniqueFd fd(::open(lock.c_str(), O_RDWR | O_CLOEXEC));
  if (fd.get() < 0) return std::nullopt;
  auto held = held_on(fd.get(), lock);
  if (!held || !*held) return std::nullopt;
  auto published = read_json_file(*state / "agent-status.json");
  if (!published) return std::nullopt;
  return std::move(published).value();
}

std::optional<std::string> account_of(const Value& published) {
  const std::string* title = member_text(&published, "title");
  const std::string* detail = member_text(&published, "detail");
  if (title == nullptr || detail == nullptr || detail->empty()) return std::nullopt;
  return *title + ": " + *detail;
}

// The account of a running agent that gave up starting its recorder, published at or after
// `since` (Unix seconds), so that an earlier agent's file is not taken for this one's.
std::optional<std::string> start_failure_since(const Connection& c, double since) {
  auto published = running_agent_publication(c);
  if (!published) return std::nullopt;
  const std::string* title = member_text(&*published, "title");
  const Value* updated = published->find("updated_at");
  if (title == nullptr || !agent::isStartFailureTitle(*title) || updated == nullptr) return std::nullopt;
  double at = 0;
  if (const double* f = updated->as_f64()) at = *f;
  else if (const std::uint64_t* u = updated->as_u64()) at = static_cast<double>(*u);
  else return std::nullopt;
  if (at < since) return std::nullopt;
  return account_of(*published);
}

}  // namespace

std::optional<std::string> published_account(const Connection& c) {
  auto published = running_agent_publication(c);
  if (!published) return std::nullopt;
  return account_of(*published);
}

Result<vd::FileLock> lifecycle_lock(const Connection& c) {
  VD_TRY_ASSIGN(state, state_directory(c));
  const fs::path path = state / "login-start.lock";
  // The login starter creates the folder the same way; a fresh profile may not have it yet.
  if (auto made = vd::create_private_dirs(state); !made) return vd::fail(Error::io(made.error()));
  for (int attempt = 0; attempt < 150; ++attempt) {
    bool busy = false;
    auto lock = vd::FileLock::try_lock_exclusive(path, busy);
    if (!lock) return vd::fail(Error::io(lock.error()));
    if (!busy) return std::move(lock).value();
    vd::platform::effects().sleep(std::chrono::milliseconds(200));
  }
  return vd::fail(Error::invalid("Recording startup is busy. Retry after it finishes."));
}

bool stop_requested(const Connection& c) {
  auto state = state_directory(c);
  std::error_code ec;
  return state && fs::exists(*state / "agent-stop", ec);
}

Result<void> remove_if_present(const fs::path& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT)
    return vd::fail(Error::io(vd::FileError::from_errno("remove", path, errno)));
  return {};
}

Result<void> wait_for_exit(const Connection& c) {
  for (int attempt = 0; attempt < 150; ++attempt) {
    VD_TRY_ASSIGN(running, is_running(c));
    if (!running) return {};
    vd::platform::effects().sleep(std::chrono::milliseconds(200));
  }
  return vd::fail(Error::invalid("Recording is still saving audio. Retry the update after it finishes."));
}

bool same_profile(const Value& config, const fs::path& config_path, const fs::path& root) {
  using recorder_ownership::same_path;
  const Value* schema = config.find("schema_version");
  if (schema == nullptr || schema->as_u64() == nullptr || *schema->as_u64() != 1) return false;
  const Value* path = config.find("config_path");
  const Value* recording = config.find("recording_root");
  const Value* state = config.find("state_directory");
  if (path == nullptr || !same_path(*path, config_path)) return false;
  if (recording == nullptr || !same_path(*recording, root)) return false;
  if (!config_path.has_parent_path() || config_path.parent_path().empty()) return false;
  if (state == nullptr || !same_path(*state, config_path.parent_path() / "state")) return false;
  const std::string* owner_text = member_text(&config, "owner");
  return owner_text != nullptr && !owner_text->empty();
}

bool same_installation(const Value& config, const fs::path& config_path, const fs::path& bundle, const fs::path& root) {
  const Value* parent = config.find("parent_app");
  return same_profile(config, config_path, root) && parent != nullptr &&
         recorder_ownership::same_path(*parent, bundle);
}

Result<Value> start(const Context& ctx, const Connection& c, const fs::path& bundle) {
  VD_TRY_ASSIGN(state, state_directory(c));
  VD_TRY_ASSIGN(me, owner(c, bundle));

  if (auto status = backend::json_run(ctx, c, status_args())) {
    const std::string* other = status_owner(*status);
    if (other == nullptr || *other != me)
      return vd::fail(Error::invalid("Another recorder owns this profile. Stop it before starting the bundled agent."));
  }
  std::error_code ec;
  if (!fs::is_directory(agent_bundle(bundle), ec)) return vd::fail(Error::invalid("Bundled dadoduvovo is missing."));

  VD_TRY_ASSIGN(root, recording_root(c.config_path));
  // Paths that are not UTF-8 cannot be written unaltered, so they are refused.
  for (const std::string* text : {&c.cli_path, &c.config_path}) {
    if (!vd::is_valid_utf8(*text)) return vd::fail(Error::invalid("The profile path is not valid UTF-8."));
  }
  for (const std::string& p : {root.string(), state.string(), bundle.string()}) {
    if (!vd::is_valid_utf8(p)) return vd::fail(Error::invalid("The profile path is not valid UTF-8."));
  }
  vd::json::Object config;
  config["cli_path"] = Value(c.cli_path);
  config["config_path"] = Value(c.config_path);
  config["owner"] = Value(me);
  config["parent_app"] = Value(bundle.string());
  config["recording_root"] = Value(root.string());
  config["schema_version"] = Value(std::int64_t{1});
  config["state_directory"] = Value(state.string());

  const fs::path config_file = state / "agent-config.json";
  VD_TRY_ASSIGN(running, is_running(c));
  if (running && is_file(config_file)) {
    VD_TRY_ASSIGN(existing, read_json_file(config_file));
    const std::string* theirs = member_text(&existing, "owner");
    if (theirs == nullptr || *theirs != me)
      return vd::fail(Error::invalid("Stop the previous recording agent before updating."));
  } else if (auto written =
                 write_then_rename(state / "agent-config.tmp", config_file, Value(std::move(config)).to_compact());
             !written) {
    return vd::fail(std::move(written).error());
  }
  VD_TRY(remove_if_present(state / "agent-stop"));

  const double launched_at =
      std::chrono::duration<double>(vd::platform::effects().wall_now().time_since_epoch()).count() - 1.0;
  // The agent outlives the desktop: a session of its own, no inherited streams, reaped here
  // should it end while the desktop runs.
  auto launched = agent::Child::launch({.argv = {agent_executable(bundle).string(), "--config", config_file.string()},
                                        .env = agent_environment(ctx),
                                        .newSession = true});
  if (!launched) return vd::fail(Error::io(launched.error()));
  std::shared_ptr<agent::Child> child = *launched;

  // Ready once our recorder answers. A busy machine takes its time over that, so the wait lasts
  // while the profile's agent runs and no stop was asked for, bounded only against a recorder
  // that never comes up.
  const auto give_up = vd::platform::effects().monotonic_now() + kStartLimit;
  while (vd::platform::effects().monotonic_now() < give_up) {
    if (auto status = backend::json_run(ctx, c, status_args())) {
      const std::string* theirs = status_owner(*status);
      if (theirs != nullptr && *theirs == me) {
        backend::reap_in_background(child->pid());
        return std::move(status).value();
      }
    }
    if (stop_requested(c)) break;
    // An agent that gave up starting its recorder says why; waiting longer changes nothing.
    if (auto failed = start_failure_since(c, launched_at)) {
      if (child->running()) backend::reap_in_background(child->pid());
      return vd::fail(Error::invalid(std::move(*failed)));
    }
    if (!child->running()) {
      // Ours ended: another agent of the profile may be the one starting it.
      auto agent = is_running(c);
      if (!agent || !*agent) break;
    }
    vd::platform::effects().sleep(std::chrono::milliseconds(125));
  }
  if (child->running()) backend::reap_in_background(child->pid());
  return vd::fail(Error::invalid("Recorder is still starting. Check the recorder icon in the system tray and refresh."));
}

Result<void> stop(const Context& ctx, const Connection& c, const fs::path& bundle) {
  auto state = state_directory(c);
  if (!state) return vd::fail(std::move(state).error());
  VD_TRY_ASSIGN(me, owner(c, bundle));

  std::optional<Value> status;
  if (auto answered = backend::json_run(ctx, c, status_args())) status = std::move(answered).value();
  const std::string* theirs = status ? status_owner(*status) : nullptr;
  const bool ours = status && theirs != nullptr && *theirs == me;
  if (status && !ours) {
    VD_TRY_ASSIGN(config, read_json_file(*state / "agent-config.json"));
    VD_TRY_ASSIGN(root, recording_root(c.config_path));
    const std::string* configured = member_text(&config, "owner");
    if (!same_installation(config, c.config_path, bundle, root) || theirs == nullptr || configured == nullptr ||
        *theirs != *configured)
      return vd::fail(Error::invalid("Another recorder owns this profile; it was not stopped."));
  }
  if (auto removed = remove_if_present(*state / "agent-upgrade.json"); !removed)
    return vd::fail(std::move(removed).error());
  VD_TRY(write_marker(*state / "agent-stop", "stop"));
  if (ours) {
    // The agent acts on the stop request too and may have shut a recorder that was still
    // starting down first: a recorder that no longer answers, or answers that it is shutting
    // down, is on its way out, and the wait below sees it go.
    if (auto shut = backend::run(ctx, c, {"recorder", "shutdown"}); !shut) {
      if (auto again = backend::json_run(ctx, c, status_args())) {
        const Value* s = again->find("status");
        const std::string* state = member_text(s, "state");
        if (state == nullptr || *state != "shutting_down") return vd::fail(std::move(shut).error());
      }
    }
  }
  for (int attempt = 0; attempt < 100; ++attempt) {
    VD_TRY_ASSIGN(running, is_running(c));
    if (!running) return {};
    vd::platform::effects().sleep(std::chrono::milliseconds(100));
  }
  return vd::fail(Error::invalid("Recording agent is still flushing audio. Wait before updating the app."));
}

Result<void> reconcile_with(const Context& ctx, const Connection& c, const fs::path& bundle,
                            RecorderLifecycle& recorder, bool take_over) {
  VD_TRY_ASSIGN(state, state_directory(c));
  const fs::path upgrade = state / "agent-upgrade.json";
  const fs::path stop_marker = state / "agent-stop";
  const bool handing_over = is_file(upgrade);
  VD_TRY_ASSIGN(running, is_running(c));
  std::error_code ec;
  if (!handing_over && (!running || fs::exists(stop_marker, ec))) return {};

  VD_TRY_ASSIGN(me, owner(c, bundle));
  VD_TRY_ASSIGN(config, read_json_file(handing_over ? upgrade : state / "agent-config.json"));
  VD_TRY_ASSIGN(root, recording_root(c.config_path));
  VD_TRY_ASSIGN(held, either_recorder_lock(root));

  const Value* parent = config.find("parent_app");
  const bool parent_is_this = parent != nullptr && recorder_ownership::same_path(*parent, bundle);
  const std::string* parent_text = member_text(&config, "parent_app");
  // Another copy's agent is handed over only on request.
  if (!same_profile(config, c.config_path, root) || (!parent_is_this && !take_over && (running || held)) ||
      parent_text == nullptr || !fs::path(*parent_text).is_absolute())
    return vd::fail(Error::invalid("Another recording installation owns this profile; it was not changed."));
  if (held && !running)
    return vd::fail(Error::invalid("Recording is still saving audio. Retry the update after it finishes."));

  const std::string* configured = member_text(&config, "owner");
  if (auto status = backend::json_run(ctx, c, status_args())) {
    const Value* s = status->find("status");
    const Value* status_root = s != nullptr ? s->find("recording_root") : nullptr;
    const std::string* theirs = status_owner(*status);
    const bool known_owner = theirs != nullptr && ((configured != nullptr && *theirs == *configured) || *theirs == me);
    if (status_root == nullptr || !recorder_ownership::same_path(*status_root, root) || !known_owner)
      return vd::fail(Error::invalid("Another recorder owns this profile; it was not changed."));
  }

  auto marker = vd::read_file(stop_marker);
  if (marker && *marker == "stop") return remove_if_present(upgrade);
  // Already this copy's agent. Another copy's, even of the same build, is handed over.
  if (!handing_over && configured != nullptr && *configured == me && parent_is_this) return {};

  if (!handing_over) {
    if (auto written = write_then_rename(state / "agent-upgrade.tmp", upgrade, config.to_compact()); !written)
      return vd::fail(std::move(written).error());
  }
  if (running) {
    VD_TRY(write_marker(stop_marker, "upgrade"));
    VD_TRY(wait_for_exit(c));
  }
  if (!is_file(upgrade)) return {};
  VD_TRY(recorder.start(c));
  return remove_if_present(upgrade);
}

namespace {

// Starts the agent during a hand-over, discarding the status answer.
class AppRecorder final : public RecorderLifecycle {
 public:
  AppRecorder(const Context& ctx, fs::path bundle) : ctx_(ctx), bundle_(std::move(bundle)) {}
  Result<void> start(const Connection& c) override {
    VD_TRY(recorder_service::start(ctx_, c, bundle_));
    return {};
  }

 private:
  const Context& ctx_;
  fs::path bundle_;
};

class SystemAgent final : public backend::RecorderAgent {
 public:
  SystemAgent(const Context& ctx, fs::path executable) : ctx_(ctx), executable_(std::move(executable)) {}

  Result<Value> start(const Connection& c) override {
    VD_TRY_ASSIGN(bundle, parent_app(executable_));
    return recorder_service::start(ctx_, c, bundle);
  }
  Result<void> stop(const Connection& c) override {
    VD_TRY_ASSIGN(bundle, parent_app(executable_));
    return recorder_service::stop(ctx_, c, bundle);
  }
  Result<bool> is_running(const Connection& c) override { return recorder_service::is_running(c); }
  std::optional<std::string> account(const Connection& c) override { return recorder_service::published_account(c); }
  Result<std::optional<std::string>> owner(const Connection& c) override {
    VD_TRY_ASSIGN(bundle, parent_app(executable_));
    VD_TRY_ASSIGN(me, recorder_service::owner(c, bundle));
    return std::optional<std::string>(std::move(me));
  }
  Result<void> reconcile(const Connection& c) override {
    VD_TRY_ASSIGN(bundle, parent_app(executable_));
    AppRecorder recorder(ctx_, bundle);
    return reconcile_with(ctx_, c, bundle, recorder, false);
  }
  Result<void> take_over(const Connection& c) override {
    VD_TRY_ASSIGN(bundle, parent_app(executable_));
    AppRecorder recorder(ctx_, bundle);
    return reconcile_with(ctx_, c, bundle, recorder, true);
  }

 private:
  const Context& ctx_;
  fs::path executable_;
};

}  // namespace

std::shared_ptr<backend::RecorderAgent> system_agent(const Context& ctx, fs::path executable) {
  return std::make_shared<SystemAgent>(ctx, std::move(executable));
}

}  // namespace desktop::recorder_service
