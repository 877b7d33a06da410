#pragma once
// What every command body is given: the bundle and state paths, the one current engine
// connection, the launch lock, the event sink, and the providers that reach the desktop
// session (opener, login item). Tests hand in their own providers.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/core/connection.hpp"
#include "backend/core/error.hpp"
#include "common/file_lock.hpp"
#include "common/json.hpp"
#include "platform/paths/environment.hpp"

namespace desktop::backend {

// The application bundle: its identifier and its resource folder (where the engine lies).
struct Bundle {
  std::string identifier{};
  std::filesystem::path resource_directory{};
};

// Events the backend sends to the interface.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void emit(std::string_view name, const vd::json::Value& payload) = 0;
};

// Shows files to the user: opens an audio file in the audio application, or shows a file in the
// file manager.
class Opener {
 public:
  virtual ~Opener() = default;
  virtual Result<void> open(const std::filesystem::path& path) = 0;
  virtual Result<void> reveal(const std::filesystem::path& path) = 0;
  // Opens a web page ("http" or "https") or a "mailto:" link in the user's default application,
  // which is left running: only a failure to start the opener is reported (`Io`).
  virtual Result<void> open_link(const std::string& url) {
    (void)url;
    return vd::fail(Error::invalid("Could not open service link"));
  }
};

// The state of the desktop's login item.
class LoginItem {
 public:
  enum class Status { NotRegistered, Enabled, RequiresApproval, NotFound };
  virtual ~LoginItem() = default;
  virtual Result<Status> status() = 0;
  // Removes the registration; removing one that is not there succeeds. Answers the new status.
  // A login item that cannot be changed refuses.
  virtual Result<Status> unregister() {
    return vd::fail(Error::invalid("ログイン時の自動録音は、同梱版アプリから設定してください。"));
  }
  // Registers the login starter unless it is registered already (or awaits approval). Answers
  // the new status.
  virtual Result<Status> register_item() {
    return vd::fail(Error::invalid("ログイン時の自動録音は、同梱版アプリから設定してください。"));
  }
  // The identity of the current login session, as the login starter computes it; none outside
  // a login session, where the starter defers nothing.
  virtual Result<std::optional<std::string>> session_identity() {
    return vd::fail(Error::invalid("このコンピュータのログイン状態を確認できませんでした。"));
  }
  // The folder the login item is kept in, for the user who has no settings program for it.
  virtual std::filesystem::path autostart_folder() const { return {}; }
};

// The account's processing access for cloud work: "ready", "login_required" or "unavailable".
class ProcessingAccess {
 public:
  virtual ~ProcessingAccess() = default;
  virtual Result<std::string> processing_access() = 0;
};

// The recording agent of a managed installation, which keeps the recorder running.
class RecorderAgent {
 public:
  virtual ~RecorderAgent() = default;
  // Starts the agent (or finds it running) and answers its recorder's status.
  virtual Result<vd::json::Value> start(const Connection& connection) = 0;
  // Asks the agent to stop and waits until neither it nor its recorder runs.
  virtual Result<void> stop(const Connection& connection) = 0;
  virtual Result<bool> is_running(const Connection& connection) = 0;
  // Brings an agent already running for the profile in line with this installation.
  virtual Result<void> reconcile(const Connection& connection) = 0;
  // The same for an agent that another copy of the application started for the profile: it is
  // asked to stop (saving what it holds), and this installation's agent starts in its place.
  virtual Result<void> take_over(const Connection& connection) = 0;
  // The owner identity this installation's recorder reports; none when this agent cannot name it.
  virtual Result<std::optional<std::string>> owner(const Connection& connection) {
    (void)connection;
    return std::optional<std::string>();
  }
  // What the running agent says while its recorder does not answer (its menu's title and
  // detail: why the recorder could not start, and what to do); none when it says nothing more.
  virtual std::optional<std::string> account(const Connection& connection) {
    (void)connection;
    return std::nullopt;
  }
};

// What the desktop's job files say, for the bodies outside the job family.
struct ManualProcessing {
  std::optional<std::string> location{};        // the processing location of the last manual start
  std::optional<std::string> cloud_asr_mode{};  // "quality" or "lite_ja"
};
class JobView {
 public:
  virtual ~JobView() = default;
  virtual Result<bool> any_running() = 0;
  virtual Result<ManualProcessing> last_manual_processing() = 0;
};

class Context {
 public:
  // `environment` is the desktop's own environment ("KEY=VALUE" entries): what an unmanaged
  // engine inherits and where a managed one takes HOME, TMPDIR, LANG and the session's sockets.
  Context(std::filesystem::path state_directory, Bundle bundle, std::vector<std::string> environment);

  const std::filesystem::path& state_directory() const { return state_directory_; }
  const Bundle& bundle() const { return bundle_; }
  const std::vector<std::string>& environment() const { return environment_; }
  // A variable of the desktop's environment.
  std::optional<std::string> env(std::string_view name) const;

  // A copy of the current connection; "Connect the CLI to continue." when there is none.
  Result<Connection> configured() const;
  std::optional<Connection> connection() const;
  // Only after the connection was stored in `connection.json`.
  void set_connection(std::optional<Connection> connection);

  // Held by every body that changes the connection or starts, stops or removes engine work.
  std::mutex& launch_lock() { return launch_lock_; }

  // How long a quick status read of the engine may run before it is killed and reported; every
  // other engine run takes as long as its work does.
  std::chrono::milliseconds query_time_limit{std::chrono::minutes(2)};

  std::shared_ptr<EventSink> events;
  std::shared_ptr<Opener> opener;
  std::shared_ptr<LoginItem> login_item;
  std::shared_ptr<JobView> jobs;  // none: no job has ever run
  std::shared_ptr<ProcessingAccess> account;  // none: cloud processing needs a login
  std::shared_ptr<RecorderAgent> agent;       // none: a managed recorder cannot be driven
  // The verification profile's development usage lock, held from start-up until the end.
  std::optional<vd::FileLock> development_usage_lock;

 private:
  std::filesystem::path state_directory_;
  Bundle bundle_;
  std::vector<std::string> environment_;
  mutable std::mutex connection_lock_;
  std::optional<Connection> connection_;
  std::mutex launch_lock_;
};

// The desktop state folder as the desktop finds it: `VIDUZA_DAZO_DESKTOP_STATE_DIR` when set,
// else the application's folder `<bundle id>` under ${XDG_CONFIG_HOME:-$HOME/.config}.
Result<std::filesystem::path> desktop_state_directory(const std::vector<std::string>& environment,
                                                      std::string_view bundle_identifier);

// A variable of an environment given as "KEY=VALUE" entries.
std::optional<std::string> environment_value(const std::vector<std::string>& environment, std::string_view name);
// The same entries as the platform layers take them.
vd::platform::Environment platform_environment(const std::vector<std::string>& environment);

// The account's processing access of a context: its provider's answer, else always "login_required".
Result<std::string> processing_access(const Context& ctx);

// The user's browser: the context's opener, which opens web pages only.
std::function<vd::Result<void, std::string>(const std::string& url)> browser_opener(const Context& ctx);

// The bundle identifier of the desktop application.
inline constexpr const char* kBundleIdentifier = "com.vidazir.zozovezor.prd";

}  // namespace desktop::backend
