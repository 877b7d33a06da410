#pragma once
// The recording agent: keeps the engine's continuous recorder running as its child, polls
// its status every 2 seconds, shows it in the menu and in agent-status.json, runs the local
// draft worker, reports recording trouble to the diagnostic queue, and stops the recorder
// cleanly before it quits. Recorder work runs on the serial queue "vezevo.dadoduvovo", draft
// work on "vezevo.local-drafts"; the view is told about every change and runs its own part on
// its main thread.

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/core/child.hpp"
#include "agent/core/configuration.hpp"
#include "agent/core/control_client.hpp"
#include "agent/core/diagnostics.hpp"
#include "agent/core/presentation.hpp"
#include "agent/core/recorder_log.hpp"
#include "agent/core/serial_queue.hpp"
#include "agent/core/supervision.hpp"

namespace agent {

struct MenuPublication {
  std::string title;   // translated
  std::string detail;  // translated
  std::string icon;
  std::optional<bool> paused;
  ButtonText button;
  std::string pauseTitle, sourcesTitle, openParentTitle, stopTitle, reviewDraftsTitle;
};

struct DraftMenu {
  std::string statusTitle;
  std::string toggleTitle;
  bool toggleEnabled = false;
};

// The menu side of the agent. Every call comes from one of the agent's queues; an
// implementation hands the work to its main thread in call order.
class AgentView {
 public:
  virtual ~AgentView() = default;
  virtual void publish(const MenuPublication& publication) = 0;
  virtual void showSources(const std::vector<std::string>& items, bool enabled) = 0;
  virtual void showDrafts(const DraftMenu& menu) = 0;
  // The agent has finished (or must not run): the application ends its event loop.
  virtual void terminate() = 0;
};

// The information lines of the menu, fixed at start.
struct MenuInformation {
  std::string build;
  std::string identifier;
  std::string parentApp;
  std::string label;
};

class Agent {
 public:
  Agent(Configuration config, AgentView& view);
  ~Agent();
  Agent(const Agent&) = delete;
  Agent& operator=(const Agent&) = delete;

  // Start-up on the main thread. False when the agent must quit at once (agent.lock busy or
  // unopenable, the configuration not written); nothing has been started then.
  bool start();
  MenuInformation information() const;
  bool english() const { return english_.load(); }

  // Menu actions (main thread).
  void toggle();
  void openParent();
  void stop();
  void openDrafts();
  void toggleDrafts();

  // SIGTERM and SIGINT.
  void signalStop();
  // A quit request of the session (hang-up): true when the agent may end at once; otherwise
  // the answer comes later through the view's terminate(), or never when it is cancelled.
  bool shouldTerminate();

 private:
  using Clock = double;
  static TimeStamp now();

  // queue work
  void beginStop(bool persistIntent);
  void poll();
  void stopSequence(vd::Result<std::pair<vd::json::Value, RecorderPeer>, AgentError>& status);
  void finish();
  vd::Result<std::pair<vd::json::Value, RecorderPeer>, AgentError> status();
  vd::Result<bool, AgentError> reconcileSession(const std::optional<RecorderPeer>& peer);
  void spawn();
  void rotateLog();
  void publish(const std::string& title, const std::string& icon, const std::string& detail = "",
               std::optional<bool> paused = std::nullopt);
  void refreshLanguage();
  void diagnostic(const std::optional<std::string>& code);
  bool childRunning();

  // draftQueue work
  void pollDrafts();
  vd::Result<vd::json::Value, AgentError> draftCommand(const std::string& subcommand);

  std::filesystem::path state(const std::string& name) const;

  const Configuration config_;
  AgentView& view_;
  vd::platform::InfoPlist parentInfo_;
  RecorderLog log_;

  // queue fields
  std::shared_ptr<Child> child_;
  std::shared_ptr<Child> diagnosticChild_;
  TimeStamp lastDiagnosticFlush_ = -1e18;
  bool observedRecorder_ = false;
  bool expectedSessionHandoff_ = false;
  RecordingDiagnosticTracker recordingDiagnostics_;
  std::vector<std::string> pendingDiagnosticCodes_;
  std::optional<std::uint64_t> diagnosticGeneration_;
  std::vector<TimeStamp> attempts_;
  // Where the output of the recorder started last begins in recorder.log, and the reason the
  // last recorder gave when it ended with a failure (its last line there).
  std::uintmax_t childLogStart_ = 0;
  std::optional<std::string> recorderFailure_;
  bool stopping_ = false;
  TimeStamp started_ = -1e18;
  bool shutdownSent_ = false;
  bool restartExhausted_ = false;
  RecorderSessionHandoff handoff_;
  std::optional<TimeStamp> terminationDeadline_;
  std::optional<std::filesystem::file_time_type> settingsModified_;
  int timer_ = 0;

  // main-thread fields
  std::atomic<bool> terminationPending_{false};
  std::atomic<bool> allowTermination_{false};
  int lockFD_ = -1;
  std::atomic<bool> ownsAgentLock_{false};
  std::atomic<bool> english_{false};

  // draftQueue fields
  bool draftStopping_ = false;
  std::shared_ptr<Child> draftChild_;
  std::atomic<bool> draftEnabled_{false};
  TimeStamp draftRefresh_ = -1e18;
  TimeStamp draftStart_ = -1e18;
  int draftTimer_ = 0;

  // Declared last: their threads end (in reverse order) before the fields above go away.
  std::unique_ptr<SerialQueue> draftQueue_;
  std::unique_ptr<SerialQueue> queue_;
};

}  // namespace agent
