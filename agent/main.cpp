// dadoduvovo: the recording agent. Started with "--profile <profile folder>" or "--config
// <agent-config.json>"; or run once as a permission probe with a single argument.

#include <signal.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "agent/core/agent.hpp"
#include "agent/core/configuration.hpp"
#include "agent/probes.hpp"
#include "agent/tray.hpp"
#include "common/files.hpp"

#ifndef VD_AGENT_TRAY
namespace agent {
std::unique_ptr<TrayApplication> makeTray(int&, char**&) { return nullptr; }
}  // namespace agent
#endif

namespace {

namespace fs = std::filesystem;

// Without a display or tray host the agent runs the same lifecycle with no menu.
class HeadlessView final : public agent::AgentView {
 public:
  void publish(const agent::MenuPublication&) override {}
  void showSources(const std::vector<std::string>&, bool) override {}
  void showDrafts(const agent::DraftMenu&) override {}
  void terminate() override {
    {
      std::lock_guard lock(m_);
      done_ = true;
    }
    cv_.notify_all();
  }
  void wait() {
    std::unique_lock lock(m_);
    cv_.wait(lock, [&] { return done_; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool done_ = false;
};

std::optional<std::string> option_value(const std::vector<std::string>& args, const std::string& name) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == name) {
      if (i + 1 < args.size()) return args[i + 1];
      return std::nullopt;
    }
  }
  return std::nullopt;
}

int invalid(int developmentLock) {
  if (developmentLock >= 0) ::close(developmentLock);
  std::fputs("Dadoduvovo configuration is invalid\n", stderr);
  return 1;
}

int probe(bool authorized) {
  std::puts(authorized ? "authorized" : "unavailable");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args == std::vector<std::string>{"--request-app-audio"}) return probe(agent::applicationAudioAvailable());
  if (args.size() == 1 && (args[0] == "--check-microphone" || args[0] == "--request-microphone"))
    return probe(agent::microphoneAvailable());

  const auto profileOption = option_value(args, "--profile");
  const auto configOption = option_value(args, "--config");
  fs::path profile;
  if (profileOption) profile = *profileOption;
  else if (configOption) profile = fs::path(*configOption).parent_path().parent_path();
  else return invalid(-1);

  auto usage = agent::developmentUsageLock(profile);
  if (!usage.ok()) return invalid(-1);
  const int developmentLock = *usage;

  agent::Configuration config;
  if (profileOption) {
    const fs::path executable = agent::ownExecutable();
    // <parent>/Contents/Library/LoginItems/Dadoduvovo.app/Contents/MacOS/dadoduvovo
    const fs::path bundle = agent::bundleOfExecutable(executable);
    const fs::path parent = bundle.parent_path().parent_path().parent_path().parent_path();
    auto managed = agent::Configuration::managed(profile, parent);
    if (!managed.ok()) return invalid(developmentLock);
    config = *managed;
  } else {
    auto bytes = vd::read_file(*configOption);
    if (!bytes.ok()) return invalid(developmentLock);
    auto decoded = vd::json::from_text<agent::Configuration>(*bytes);
    if (!decoded.ok()) return invalid(developmentLock);
    config = *decoded;
  }
  if (!config.usable()) return invalid(developmentLock);

  // Termination signals reach the agent's queue through one waiting thread; every thread
  // (the queues' included) keeps them blocked.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  ::signal(SIGPIPE, SIG_IGN);

  auto tray = agent::makeTray(argc, argv);
  HeadlessView headless;
  agent::AgentView& view = tray ? tray->view() : static_cast<agent::AgentView&>(headless);
  agent::Agent agent(config, view);
  if (!agent.start()) {
    if (developmentLock >= 0) ::close(developmentLock);
    return 0;
  }

  std::thread([&agent, &view, signals] {
    for (;;) {
      int sig = 0;
      if (sigwait(&signals, &sig) != 0) continue;
      if (sig == SIGHUP) {
        // The session asks us to quit (log-out): stop the recorder first, within a grace period.
        if (agent.shouldTerminate()) view.terminate();
      } else {
        agent.signalStop();
      }
    }
  }).detach();

  if (tray) tray->run(agent);
  else headless.wait();
  if (developmentLock >= 0) ::close(developmentLock);
  std::fflush(stdout);
  // The queues' threads and the signal thread end with the process.
  std::_Exit(0);
}
