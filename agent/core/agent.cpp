#include "agent/core/agent.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "common/files.hpp"
#include "common/subprocess.hpp"
#include "platform/effects/effects.hpp"

namespace agent {

namespace fs = std::filesystem;
using vd::json::Value;
using vd::domain::RecorderControlCommand;

namespace {

constexpr double kStartWindowSeconds = 60.0;
constexpr std::size_t kStartsAllowed = 4;
constexpr double kStartIntervalSeconds = 5.0;
constexpr double kQuitGraceSeconds = 20.0;
constexpr double kDraftRestartSeconds = 10.0;
constexpr double kDraftRefreshSeconds = 4.0;

const std::string* text_of(const Value* v) { return v ? v->as_string() : nullptr; }

// The variables a program we open for the user needs to reach the user's session: its
// display, its session bus, its runtime folder and its sound server, besides HOME and PATH.
std::vector<std::string> sessionEnvironment() {
  std::vector<std::string> env = childEnvironment();
  for (const char* name : {"WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "XDG_CACHE_HOME", "XDG_STATE_HOME", "LANG"}) {
    if (const auto value = vd::platform::effects().env(name)) env.push_back(std::string(name) + "=" + *value);
  }
  for (std::string& entry : applicationDataEnvironment()) env.push_back(std::move(entry));
  for (std::string& entry : soundServerEnvironment()) env.push_back(std::move(entry));
  return env;
}

// Starts a program for the user and forgets it (a thread reaps it when it ends).
void openDetached(std::vector<std::string> argv) {
  auto child = Child::launch({.argv = std::move(argv), .env = sessionEnvironment(), .newSession = true});
  if (!child.ok()) return;
  std::thread([pid = (*child)->pid()] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

}  // namespace

Agent::Agent(Configuration config, AgentView& view)
    : config_(std::move(config)),
      view_(view),
      parentInfo_(vd::platform::read_info_plist(config_.parent_app).value_or(vd::platform::InfoPlist{})),
      log_(config_.state_directory),
      draftQueue_(std::make_unique<SerialQueue>("vezevo.local-drafts")),
      queue_(std::make_unique<SerialQueue>("vezevo.dadoduvovo")) {}

Agent::~Agent() {
  queue_->stop();
  draftQueue_->stop();
}

TimeStamp Agent::now() {
  using namespace std::chrono;
  return duration<double>(vd::platform::effects().wall_now().time_since_epoch()).count();
}

fs::path Agent::state(const std::string& name) const { return fs::path(config_.state_directory) / name; }

MenuInformation Agent::information() const {
  return {buildDescription(parentInfo_), appIdentifier(parentInfo_), config_.parent_app,
          environmentLabel(parentInfo_)};
}

bool Agent::childRunning() { return child_ && child_->running(); }

// ---- start-up and stopping -------------------------------------------------------------

bool Agent::start() {
  refreshLanguage();
  (void)vd::create_private_dirs(config_.state_directory);
  lockFD_ = ::open(state("agent.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lockFD_ < 0) return false;
  if (::flock(lockFD_, LOCK_EX | LOCK_NB) != 0) return false;
  if (!vd::platform::effects().replace_file(state("agent-config.json"), vd::json::to_compact(config_)).ok()) return false;
  ownsAgentLock_ = true;
  timer_ = queue_->addTimer(std::chrono::milliseconds(2000), [this] { poll(); });
  draftTimer_ = draftQueue_->addTimer(std::chrono::milliseconds(4000), [this] { pollDrafts(); });
  return true;
}

void Agent::signalStop() {
  queue_->async([this] { beginStop(true); });
}

void Agent::stop() {
  queue_->async([this] {
    beginStop(true);
    poll();
  });
}

bool Agent::shouldTerminate() {
  if (allowTermination_) return true;
  if (!ownsAgentLock_) return true;
  if (terminationPending_) return false;
  terminationPending_ = true;
  queue_->async([this] {
    terminationDeadline_ = now() + kQuitGraceSeconds;
    beginStop(false);
    poll();
  });
  return false;
}

void Agent::beginStop(bool persistIntent) {
  if (persistIntent) {
    std::error_code ec;
    fs::remove(state("agent-upgrade.json"), ec);
    if (auto written = vd::platform::effects().replace_file(state("agent-stop"), "stop"); !written.ok())
      std::fprintf(stderr, "Could not persist recorder stop request: %s\n", written.error().text.c_str());
  }
  if (stopping_) return;
  stopping_ = true;
  draftQueue_->async([this] {
    draftStopping_ = true;
    if (draftChild_ && draftChild_->running()) draftChild_->signal(SIGINT);
  });
}

void Agent::finish() {
  queue_->cancelTimer(timer_);
  draftQueue_->cancelTimer(draftTimer_);
  terminationDeadline_.reset();
  publish("常駐を終了しました", "○");
  // The agent's lock, given up only when the process ends, is what tells the desktop that the agent
  // has stopped, and a draft worker still starting holds no lock of its own yet. So the process ends
  // only once the draft queue has finished the command in flight there (the worker's interrupt may
  // still wait behind it) and the interrupted worker has ended and been reaped.
  draftQueue_->async([this] {
    draftStopping_ = true;
    if (draftChild_) {
      draftChild_->signal(SIGINT);
      while (draftChild_->running()) vd::platform::effects().sleep(std::chrono::milliseconds(20));
    }
    // No draft work queued later starts another command.
    draftQueue_->stop();
    allowTermination_ = true;
    view_.terminate();
  });
}

void Agent::stopSequence(vd::Result<std::pair<Value, RecorderPeer>, AgentError>& answered) {
  const char* saving = "録音を保存して終了中";
  std::optional<AgentError> failure;
  if (answered.ok()) {
    if (shutdownSent_) {
      publish(saving, "◌");
      return;
    }
    auto reply = socketRequest(config_.recording_root, RecorderControlCommand::Shutdown, answered->second);
    const Value* result = nullptr;
    Value message;
    if (reply.ok()) {
      message = Value(reply->message);
      result = message.find("result");
    }
    if (text_of(result) && *text_of(result) == "accepted") {
      shutdownSent_ = true;
      publish(saving, "◌");
      return;
    }
    failure = AgentError::socket("Recorder shutdown rejected");
  } else {
    failure = answered.error();
  }
  if (failure->kind == AgentError::Kind::invalidConfiguration) {
    publish("別のrecorderと競合しています", "!", "既存サービスを停止してから再起動してください");
    finish();
    return;
  }
  if (childRunning()) {
    if (!shutdownSent_) {
      child_->signal(SIGINT);
      shutdownSent_ = true;
    }
    publish(saving, "◌");
    return;
  }
  if (recorderHasExited(config_.recording_root, false)) {
    finish();
    return;
  }
  publish("録音の終了を確認中", "◌", "通信回復後に停止要求を再試行します");
}

// ---- the status poll -------------------------------------------------------------------

void Agent::poll() {
  if (terminationDeadline_ && now() >= *terminationDeadline_) {
    terminationDeadline_.reset();
    stopping_ = false;
    draftQueue_->async([this] { draftStopping_ = false; });
    shutdownSent_ = false;
    terminationPending_ = false;
    publish("録音状態を確認してください", "!", "終了が完了しなかったため、セッションの終了要求を取り消しました");
    return;
  }
  // Reap an ended diagnostics hand-over now rather than at the next flush, which may be long after.
  if (diagnosticChild_ && !diagnosticChild_->running()) diagnosticChild_.reset();
  if (now() - lastDiagnosticFlush_ >= kDiagnosticFlushSeconds || !pendingDiagnosticCodes_.empty())
    diagnostic(std::nullopt);
  refreshLanguage();
  rotateLog();
  std::error_code ec;
  if (fs::exists(state("agent-stop"), ec)) {
    // Whoever started the agent by hand learns why it ends at once and how to record again.
    if (!stopping_) {
      std::fprintf(stderr,
                   "Recording stays stopped: %s says recording was stopped on request (a stop from the menu, the "
                   "desktop app or an uninstall). To record again, start recording from the desktop app, or remove "
                   "that file and start dadoduvovo again.\n",
                   state("agent-stop").c_str());
      std::fflush(stderr);
    }
    beginStop(false);
  }

  auto answered = status();
  if (stopping_) {
    stopSequence(answered);
    return;
  }
  std::optional<AgentError> failure;
  if (answered.ok()) {
    const Value& S = answered->first;
    const RecorderPeer& P = answered->second;
    auto session = currentLoginSessionID();
    if (!session.ok()) {
      failure = session.error();
    } else {
      if (P.sessionID != *session) expectedSessionHandoff_ = true;
      auto adopted = reconcileSession(P);
      if (!adopted.ok()) {
        failure = adopted.error();
      } else if (!*adopted) {
        return;
      } else {
        const std::string* stateText = text_of(S.find("state"));
        const std::string state = stateText ? *stateText : "unknown";
        vd::json::Array sources;
        if (const Value* list = S.find("sources"); list && list->as_array()) {
          bool objects = true;
          for (const auto& s : *list->as_array()) objects = objects && s.is_object();
          if (objects) sources = *list->as_array();
        }
        if (recordingDiagnostics_.observe(state, sources, now(), diagnosticConsent(config_.config_path)))
          diagnostic("recording-stalled");
        const bool en = english_;
        std::vector<std::string> items = sourceLines(sources, en);
        const bool anyLines = !items.empty();
        const Value* configuration = S.find("configuration");
        const std::string* configurationError = configuration ? text_of(configuration->find("error")) : nullptr;
        if (configurationError) items.push_back(*configurationError);
        view_.showSources(items, anyLines);
        const auto presentation = RecordingPresentation::resolve(state, sources, configurationError != nullptr);
        publish(presentation.title, presentation.icon, summaryLine(S, en), state == "paused");
        return;
      }
    }
  } else {
    failure = answered.error();
  }
  if (failure->kind == AgentError::Kind::invalidConfiguration) {
    publish("別のrecorderと競合しています", "!", "既存サービスを停止してから再起動してください");
    return;
  }
  auto reconciled = reconcileSession(std::nullopt);
  if (!reconciled.ok()) publish("録音状態を取得できません", "?", reconciled.error().message());
}

vd::Result<std::pair<Value, RecorderPeer>, AgentError> Agent::status() {
  auto reply = socketRequest(config_.recording_root, RecorderControlCommand::Status, std::nullopt);
  if (!reply.ok()) return vd::fail(std::move(reply).error());
  auto it = reply->message.find("status");
  if (it == reply->message.end() || !it->second.is_object()) return vd::fail(AgentError::invalidConfiguration());
  const Value& S = it->second;
  const std::string* owner = text_of(S.find("owner"));
  const std::string* root = text_of(S.find("recording_root"));
  if (!owner || *owner != config_.owner || !root || *root != config_.recording_root)
    return vd::fail(AgentError::invalidConfiguration());
  return std::make_pair(S, reply->peer);
}

vd::Result<bool, AgentError> Agent::reconcileSession(const std::optional<RecorderPeer>& peer) {
  auto session = currentLoginSessionID();
  if (!session.ok()) return vd::fail(std::move(session).error());
  const bool exited = recorderHasExited(config_.recording_root, childRunning());
  auto shutdown = [this](const RecorderPeer& target) -> vd::Result<void, AgentError> {
    auto reply = socketRequest(config_.recording_root, RecorderControlCommand::Shutdown, target);
    if (!reply.ok()) return vd::fail(std::move(reply).error());
    const Value message(reply->message);
    const std::string* result = text_of(message.find("result"));
    if (result && *result == "accepted") return {};
    const std::string* text = text_of(message.find("message"));
    return vd::fail(AgentError::socket(text ? *text : "Recorder shutdown rejected"));
  };
  auto decision = handoff_.reconcile(peer, *session, exited, now(), shutdown);
  if (!decision.ok()) return vd::fail(std::move(decision).error());
  using Decision = RecorderSessionHandoff::Decision;
  switch (*decision) {
    case Decision::waiting:
      publish("録音の終了を確認中", "◌");
      return false;
    case Decision::timedOut:
      publish("録音開始に失敗しました", "!", "既存サービスを停止してから再起動してください");
      return false;
    case Decision::adopt:
      observedRecorder_ = true;
      return true;
    case Decision::start: {
      std::error_code ec;
      if (observedRecorder_ && !expectedSessionHandoff_ && !fs::exists(state("agent-upgrade.json"), ec))
        diagnostic("recorder-exit");
      observedRecorder_ = false;
      expectedSessionHandoff_ = false;
      // A recorder that failed says why, and how to recover when it can, in its last line.
      if (child_ && !child_->running()) {
        const std::optional<int> code = child_->exitCode();
        recorderFailure_ = code && *code != 0 ? log_.lastFailureLine(childLogStart_) : std::nullopt;
      }
      child_.reset();
      if (now() - started_ >= kStartIntervalSeconds) spawn();
      else publish("録音を準備中", "◌");
      return false;
    }
  }
  return false;
}

// ---- the recorder child ----------------------------------------------------------------

void Agent::spawn() {
  const TimeStamp at = now();
  std::erase_if(attempts_, [&](TimeStamp t) { return at - t >= kStartWindowSeconds; });
  if (restartExhausted_ || attempts_.size() >= kStartsAllowed) {
    restartExhausted_ = true;
    diagnostic("recording-start-failed");
    // The recorder's own reason and advice come first: they say what to change before the
    // agent is restarted.
    const std::string advice = "設定を確認し、常駐を終了して再起動してください";
    publish("録音開始に失敗しました", "!",
            recorderFailure_ ? *recorderFailure_ + " — " + localized(advice, english_) : advice);
    return;
  }
  attempts_.push_back(at);
  started_ = at;

  std::vector<std::string> env = childEnvironment();
  env.push_back("VIDUZA_DAZO_RECORDER_OWNER=" + config_.owner);
  // The recorder captures through the session's sound server, found only through these.
  for (std::string& entry : soundServerEnvironment()) env.push_back(std::move(entry));
  // It knows an application's audio by the desktop entries of the session's data folders, where
  // Flatpak and snap put theirs.
  for (std::string& entry : applicationDataEnvironment()) env.push_back(std::move(entry));
  rotateLog();
  childLogStart_ = log_.size();

  std::string failure;
  // The child writes to the file itself, so its output outlives the agent.
  auto log = log_.openForChild();
  if (!log.ok()) {
    failure = log.error();
  } else {
    auto launched = Child::launch({.argv = {config_.cli_path, "--config", config_.config_path, "recorder", "run"},
                                   .env = env,
                                   .stdoutFd = *log,
                                   .stderrFd = *log});
    ::close(*log);
    if (launched.ok()) {
      child_ = *launched;
      publish("録音を準備中", "◌");
      return;
    }
    failure = launched.error();
  }
  diagnostic("recording-start-failed");
  publish("録音を開始できません", "!", failure);
}

void Agent::rotateLog() {
  if (auto rotated = log_.rotate(); !rotated.ok()) publish("録音ログを整理できません", "!", rotated.error());
}

// ---- publication and language ----------------------------------------------------------

void Agent::publish(const std::string& title, const std::string& icon, const std::string& detail,
                    std::optional<bool> paused) {
  const bool en = english_;
  MenuPublication p;
  p.title = localized(title, en);
  p.detail = localized(detail, en);
  p.icon = icon;
  p.paused = paused;

  vd::json::Object file;
  file["title"] = p.title;
  file["detail"] = p.detail;
  file["updated_at"] = Value(now());
  file["owner"] = config_.owner;
  file["pid"] = Value(static_cast<std::int64_t>(::getpid()));
  (void)vd::platform::effects().replace_file(state("agent-status.json"), Value(std::move(file)).to_compact());

  p.button = buttonText(environmentLabel(parentInfo_), buildDescription(parentInfo_), config_.parent_app, icon, p.title);
  p.pauseTitle = localized(paused.value_or(false) ? "録音を再開" : "録音を一時停止", en);
  p.sourcesTitle = localized("音源ごとの状態", en);
  p.openParentTitle = localized("Zozovezorを開く", en);
  p.stopTitle = localized("録音を停止して常駐を終了", en);
  p.reviewDraftsTitle = en ? "Review drafts…" : "下書きを確認…";
  view_.publish(p);
}

void Agent::refreshLanguage() {
  std::error_code ec;
  std::optional<fs::file_time_type> modified;
  if (auto t = fs::last_write_time(config_.config_path, ec); !ec) modified = t;
  if (settingsModified_ && modified && *settingsModified_ == *modified) return;
  // A profile that names no display language follows the system's: the engine reads it from the
  // locale the agent was given. A hung engine must not stall the agent's queue: the query is
  // killed after a minute.
  std::vector<std::string> env = childEnvironment();
  for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
    if (const auto value = vd::platform::effects().env(name)) env.push_back(std::string(name) + "=" + *value);
  }
  vd::Subprocess p{.argv = {config_.cli_path, "--config", config_.config_path, "config", "show", "--json"},
                   .env = std::move(env),
                   .time_limit = std::chrono::seconds(60)};
  auto r = p.run();
  if (!r.ok() || !r->succeeded()) return;
  auto parsed = vd::json::parse(r->stdout_data);
  if (!parsed.ok() || !parsed->is_object()) return;
  const std::string* language = text_of(parsed->find("display_language"));
  english_ = language && *language == "en";
  settingsModified_ = modified;
}

// ---- diagnostics -----------------------------------------------------------------------

void Agent::diagnostic(const std::optional<std::string>& code) {
  const auto consent = diagnosticConsent(config_.config_path);
  if (!consent && !diagnosticGeneration_) return;
  if (!(consent && diagnosticGeneration_ && *consent == *diagnosticGeneration_)) {
    pendingDiagnosticCodes_.clear();
    diagnosticGeneration_ = consent;
    if (!consent) return;
  }
  if (code && std::find(pendingDiagnosticCodes_.begin(), pendingDiagnosticCodes_.end(), *code) ==
                  pendingDiagnosticCodes_.end() &&
      pendingDiagnosticCodes_.size() < kPendingDiagnosticLimit)
    pendingDiagnosticCodes_.push_back(*code);
  if (diagnosticChild_ && diagnosticChild_->running()) return;
  std::vector<std::string> argv{config_.cli_path, "--config", config_.config_path, "diagnostics", "--generation",
                                std::to_string(*consent)};
  const bool withCode = !pendingDiagnosticCodes_.empty();
  if (withCode) {
    argv.push_back("--code");
    argv.push_back(pendingDiagnosticCodes_.front());
  }
  auto launched = Child::launch({.argv = argv, .env = childEnvironment()});
  if (!launched.ok()) return;
  diagnosticChild_ = *launched;
  lastDiagnosticFlush_ = now();
  if (withCode) pendingDiagnosticCodes_.erase(pendingDiagnosticCodes_.begin());
}

// ---- pause and resume, opening the application -----------------------------------------

void Agent::toggle() {
  queue_->async([this] {
    auto failed = [this](const std::string& message) { publish("録音操作に失敗しました", "!", message); };
    auto answered = status();
    if (!answered.ok()) return failed(answered.error().message());
    if (stopping_) return;
    auto adopted = reconcileSession(answered->second);
    if (!adopted.ok()) return failed(adopted.error().message());
    if (!*adopted) return;
    const std::string* state = text_of(answered->first.find("state"));
    const auto command = state && *state == "paused" ? RecorderControlCommand::Resume : RecorderControlCommand::Pause;
    auto reply = socketRequest(config_.recording_root, command, answered->second);
    if (!reply.ok()) return failed(reply.error().message());
    const Value message(reply->message);
    const std::string* result = text_of(message.find("result"));
    if (result && *result == "error") {
      const std::string* text = text_of(message.find("message"));
      return failed(text ? *text : "操作に失敗しました");
    }
    poll();
  });
}

void Agent::openParent() {
  if (auto executable = parentInfo_.text("CFBundleExecutable"))
    openDetached({(fs::path(config_.parent_app) / "Contents" / "MacOS" / *executable).string()});
}

void Agent::openDrafts() {
  const auto identifier = profileIdentifier(parentInfo_);
  if (!identifier) return;
  const auto executable = parentInfo_.text("CFBundleExecutable");
  if (!executable) return;
  openDetached({(fs::path(config_.parent_app) / "Contents" / "MacOS" / *executable).string(),
                draftsAddress(*identifier)});
}

// ---- local drafts ----------------------------------------------------------------------

void Agent::toggleDrafts() {
  const bool enabled = draftEnabled_;
  draftQueue_->async([this, enabled] {
    (void)draftCommand(enabled ? "disable" : "enable");
    draftRefresh_ = -1e18;
    pollDrafts();
  });
}

vd::Result<Value, AgentError> Agent::draftCommand(const std::string& subcommand) {
  vd::Subprocess p{.argv = {config_.cli_path, "--config", config_.config_path, "draft", subcommand},
                   .env = childEnvironment()};
  auto r = p.run();
  if (!r.ok()) return vd::fail(AgentError::socket(r.error().text));
  if (!r->succeeded()) return vd::fail(AgentError::invalidConfiguration());
  auto parsed = vd::json::parse(r->stdout_data);
  if (!parsed.ok()) return vd::fail(AgentError::json(parsed.error().message));
  if (!parsed->is_object()) return vd::fail(AgentError::invalidConfiguration());
  return std::move(*parsed);
}

void Agent::pollDrafts() {
  if (draftStopping_) return;
  const TimeStamp at = now();
  if (!(draftChild_ && draftChild_->running()) && at - draftStart_ > kDraftRestartSeconds) {
    draftStart_ = at;
    auto launched = Child::launch({.argv = {config_.cli_path, "--config", config_.config_path, "draft", "watch",
                                            "--parent-pid", std::to_string(::getpid())},
                                   .env = childEnvironment()});
    draftChild_ = launched.ok() ? *launched : nullptr;
  }
  if (at - draftRefresh_ < kDraftRefreshSeconds) return;
  draftRefresh_ = at;
  auto answer = draftCommand("status");
  bool enabled = false;
  std::string state = "unavailable";
  const Value* latest = nullptr;
  if (answer.ok()) {
    if (const Value* e = answer->find("enabled"); e && e->as_bool()) enabled = *e->as_bool();
    if (const std::string* s = text_of(answer->find("state"))) state = *s;
    latest = answer->find("latest_completed_ms");
  }
  const bool en = english_;
  draftEnabled_ = enabled;
  view_.showDrafts({draftStatusTitle(state, latest, en), draftToggleTitle(enabled, en), answer.ok()});
}

}  // namespace agent
