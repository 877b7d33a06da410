// The recorder's lifecycle through the command table: an unmanaged connection's recorder
// started as the desktop's own child (already running, exiting at once, answering after a
// while, never answering, its log a planted symlink), the fixed refusals of an unmanaged connection, and the managed
// half driven through a fake recording agent.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <thread>

#include "backend/core/table.hpp"
#include "desktop/lifecycle/stub_engine.hpp"
#include "support/eventually.hpp"
#include "support/fake_recorder_agent.hpp"

namespace {

namespace fs = std::filesystem;
using desktop::backend::Answer;
using desktop::backend::Context;
using desktop::backend::Result;
using desktop::test::FakeAgent;

constexpr const char* kStatus = R"({"status":{"state":"active"}})";

Result<Answer> call(Context& ctx, const char* name, const char* args = "{}") {
  const auto* command = desktop::backend::find_command(name);
  if (command == nullptr) ADD_FAILURE() << "no command " << name;
  return desktop::backend::dispatch(ctx, *command, *vd::json::parse(args));
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool ran_recorder(const std::vector<std::string>& calls) {
  for (const auto& c : calls)
    if (c.find("recorder run") != std::string::npos) return true;
  return false;
}

// Kills the stub recorder whose pid it wrote, when the test ends.
struct RecorderPid {
  fs::path file;
  int pid() const {
    std::ifstream in(file);
    int p = 0;
    in >> p;
    return p;
  }
  ~RecorderPid() {
    if (int p = pid(); p > 0) ::kill(p, SIGKILL);
  }
};

class UnmanagedRecorder : public ::testing::Test {
 protected:
  void connect(Context& ctx) {
    fs::create_directories(ctx.state_directory());
    ctx.set_connection(engine.connection);
  }
  desktop::test::StubEngine engine;
};

TEST_F(UnmanagedRecorder, ARecorderThatAlreadyAnswersIsNotStartedAgain) {
  auto ctx = engine.context({std::string("STUB_STATUS=") + kStatus});
  connect(ctx);
  auto answer = call(ctx, "start_recorder");
  ASSERT_TRUE(answer.ok()) << answer.error().display();
  EXPECT_EQ(answer->to_compact(), kStatus);
  EXPECT_FALSE(ran_recorder(engine.calls()));
}

TEST_F(UnmanagedRecorder, ARecorderThatExitsAtOnceIsReportedWithItsLog) {
  auto ctx = engine.context({"STUB_RUN=echo 'no capture source' >&2; exit 1"});
  connect(ctx);
  auto answer = call(ctx, "start_recorder");
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error().display(), "CLI failed: Recorder exited: exit status: 1; see recorder.log");
  EXPECT_NE(read_text(ctx.state_directory() / "recorder.log").find("no capture source"), std::string::npos);
  EXPECT_EQ(fs::status(ctx.state_directory() / "recorder.log").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

// A symlink planted at recorder.log is not followed: the recorder is not started and the
// link's target receives nothing.
// A symlink planted at recorder.log is not followed, nor does it stop recording: a new log takes
// its place, and says so.
TEST_F(UnmanagedRecorder, ASymlinkedLogIsReplacedNotFollowed) {
  auto ctx = engine.context({"STUB_RUN=echo 'recorder output' >&2; exit 1"});
  connect(ctx);
  const fs::path target = engine.dir() / "target.txt";
  std::ofstream(target) << "kept";
  const fs::path log = ctx.state_directory() / "recorder.log";
  fs::create_symlink(target, log);
  auto answer = call(ctx, "start_recorder");
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error().display().rfind("CLI failed: Recorder exited: ", 0), 0u) << answer.error().display();
  EXPECT_TRUE(ran_recorder(engine.calls()));
  EXPECT_FALSE(fs::is_symlink(log));
  EXPECT_EQ(read_text(log),
            "[info] recorder.log was a symbolic link, not a file; it was replaced by this new log file and what it "
            "named was left untouched\nrecorder output\n");
  EXPECT_EQ(read_text(target), "kept");
}

TEST_F(UnmanagedRecorder, StartWaitsUntilTheNewRecorderAnswers) {
  const fs::path ready = engine.dir() / "ready";
  RecorderPid recorder{engine.dir() / "pid"};
  auto ctx = engine.context({"STUB_RUN=echo $$ > '" + recorder.file.string() + "'; sleep 0.5; touch '" + ready.string() +
                          "'; exec sleep 600",
                      "STUB_STATUS_WHEN=" + ready.string(), std::string("STUB_STATUS=") + kStatus});
  connect(ctx);
  auto answer = call(ctx, "start_recorder");
  ASSERT_TRUE(answer.ok()) << answer.error().display();
  EXPECT_EQ(answer->to_compact(), kStatus);
  ASSERT_GT(recorder.pid(), 0);
  EXPECT_EQ(::kill(recorder.pid(), 0), 0) << "the recorder keeps running";
}

TEST_F(UnmanagedRecorder, ARecorderThatNeverAnswersTimesOutAndKeepsRunning) {
  RecorderPid recorder{engine.dir() / "pid"};
  auto ctx = engine.context({"STUB_RUN=echo $$ > '" + recorder.file.string() + "'; exec sleep 600"});
  connect(ctx);
  auto answer = call(ctx, "start_recorder");
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error().display(), "Recorder start timed out; inspect recorder.log and refresh status");
  ASSERT_GT(recorder.pid(), 0);
  EXPECT_EQ(::kill(recorder.pid(), 0), 0);
  std::size_t polls = 0;
  for (const auto& c : engine.calls()) polls += c.find("recorder status") != std::string::npos;
  EXPECT_EQ(polls, 41u) << "one check before the start and one per attempt";
}

TEST_F(UnmanagedRecorder, TheDesktopNeitherConfirmsNorStopsAnExternalRecorder) {
  auto ctx = engine.context({std::string("STUB_STATUS=") + kStatus});
  connect(ctx);
  const std::pair<const char*, const char*> refusals[] = {
      {"recorder_running", "External recorder state is unconfirmed"},
      {"stop_agent", "Stop the existing recorder through its service manager."},
  };
  for (const auto& [command, text] : refusals) {
    auto answer = call(ctx, command);
    ASSERT_FALSE(answer.ok()) << command;
    EXPECT_EQ(answer.error().display(), text);
  }
  auto reconciled = call(ctx, "reconcile_recorder");
  ASSERT_TRUE(reconciled.ok());
  EXPECT_EQ(reconciled->to_compact(), "null");
  EXPECT_TRUE(engine.calls().empty());
}

TEST(ManagedRecorder, ShutDownStopsTheAgentOnAWorkerUnderTheLaunchLock) {
  desktop::test::StubEngine engine;
  engine.connection.managed = true;
  auto ctx = engine.context({std::string("STUB_STATUS=") + kStatus});
  ctx.set_connection(engine.connection);
  auto agent = std::make_shared<FakeAgent>(ctx);
  agent->status = *vd::json::parse(kStatus);
  ctx.agent = agent;

  auto answer = call(ctx, "recorder_control", R"({"action":"shutdown"})");
  ASSERT_TRUE(answer.ok()) << answer.error().display();
  EXPECT_EQ(answer->to_compact(), R"({"result":"ok"})");
  EXPECT_EQ(agent->stops, 1);
  EXPECT_NE(agent->thread, std::this_thread::get_id()) << "the stop must not block the dispatching thread";
  EXPECT_TRUE(agent->launch_lock_held);
  EXPECT_TRUE(engine.calls().empty()) << "no engine recorder command runs for a managed shut-down";

  for (const char* command : {"start_recorder", "reconcile_recorder"}) {
    agent->launch_lock_held = false;
    auto done = call(ctx, command);
    ASSERT_TRUE(done.ok()) << command << ": " << done.error().display();
    EXPECT_TRUE(agent->launch_lock_held) << command;
  }
  EXPECT_EQ(call(ctx, "recorder_running")->to_compact(), "true");

  ctx.agent.reset();
  auto without = call(ctx, "recorder_control", R"({"action":"shutdown"})");
  ASSERT_FALSE(without.ok());
  EXPECT_EQ(agent->stops, 1);
}

// Pause, resume, apply-sources and request-permission of a managed profile run only when the
// recorder names this installation's owner; then the action runs and the status after it is
// the answer.
TEST(ManagedRecorder, ActionsRunOnlyOnTheRecorderThisInstallationOwns) {
  struct Case {
    const char* status;
    std::optional<std::string> mine;
    bool with_agent;
    bool runs;
  };
  const Case cases[] = {
      {R"({"status":{"owner":"abc","state":"active"}})", "abc", true, true},
      {R"({"status":{"owner":"other","state":"active"}})", "abc", true, false},
      {R"({"status":{"state":"active"}})", "abc", true, false},
      {R"({"status":{"owner":null,"state":"active"}})", "abc", true, false},
      {R"({"status":{"owner":7,"state":"active"}})", "abc", true, false},
      {R"({"status":{"owner":"abc","state":"active"}})", std::nullopt, true, false},
      {R"({"status":{"owner":"abc","state":"active"}})", "abc", false, false},
  };
  for (const Case& c : cases) {
    for (const char* action : {"pause", "resume", "apply-sources", "request-permission"}) {
      SCOPED_TRACE(std::string(c.status) + " " + action + " mine=" + c.mine.value_or("-") +
                   (c.with_agent ? "" : " no agent"));
      desktop::test::StubEngine engine;
      engine.connection.managed = true;
      auto ctx = engine.context({std::string("STUB_STATUS=") + c.status});
      ctx.set_connection(engine.connection);
      if (c.with_agent) {
        auto agent = std::make_shared<FakeAgent>(ctx);
        agent->status = *vd::json::parse(kStatus);
        agent->mine = c.mine;
        ctx.agent = agent;
      }
      const std::string args = std::string(R"({"action":")") + action + "\"}";
      auto answer = call(ctx, "recorder_control", args.c_str());
      const auto calls = engine.calls();
      const bool ran = std::find_if(calls.begin(), calls.end(), [&](const std::string& line) {
                         return line.ends_with(std::string("recorder ") + action);
                       }) != calls.end();
      EXPECT_EQ(ran, c.runs);
      if (c.runs) {
        ASSERT_TRUE(answer.ok()) << answer.error().display();
        EXPECT_EQ(answer->to_compact(), c.status);
        ASSERT_EQ(calls.size(), 3u);
        EXPECT_TRUE(calls.back().ends_with("recorder status --json")) << "the status after the action";
      } else {
        ASSERT_FALSE(answer.ok());
        EXPECT_EQ(answer.error().display(), "Another recorder owns this profile; it was not changed.");
      }
    }
  }
}

}  // namespace
