// The helper bridge against fake helper programs: exit statuses and answers, time limit,
// cancellation, the environment the helper gets, and the slot that lets one run at a time.

#include "adapters/apple_models/bridge.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <fstream>
#include <mutex>
#include <thread>

#include "diagnostics/report.hpp"
#include "fake_helper.hpp"
#include "support/eventually.hpp"
#include "support/fake_report_sink.hpp"
#include "support/fake_span_recorder.hpp"
#include "support/files.hpp"

namespace vd::adapters::apple_models {
namespace {

using namespace std::chrono_literals;
using test::TempDir;
using Kind = ModelError::Kind;

const json::Value kRequest = json::Object{{"mode", "transcribe"}, {"language", "en"}};

TEST(ModelError, DisplayTextsAndTraceReasons) {
  using R = performance::Reason;
  struct Case {
    ModelError error;
    std::string text;
    R reason;
  };
  const Case cases[] = {
      {ModelError::failed("boom"), "boom", R::internal_failure},
      {ModelError::timeout(300), "On-device model timed out after 300 seconds.", R::model_execution_timeout},
      {ModelError::of(Kind::Busy), "On-device model is busy", R::model_busy},
      {ModelError::of(Kind::SlotTimeout), "On-device model slot wait timed out", R::model_wait_timeout},
      {ModelError::of(Kind::Cancelled), "On-device model cancelled", R::cancelled},
      {ModelError{Kind::NotReady, "assets missing", 0}, "assets missing", R::local_preparation_required},
      {ModelError{Kind::Unavailable, "no speech", 0}, "no speech", R::unavailable},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.error.text(), c.text);
    EXPECT_EQ(c.error.reason(), c.reason) << c.text;
  }
}

TEST(RunModel, TurnsExitStatusAndResponseIntoResultOrError) {
  struct Case {
    const char* name;
    std::string script;  // after the shebang; $2 is the response path
    Kind kind;           // Kind::Failed with an empty text marks success
    std::string text;
    int runtime_exits;
  };
  const std::string kNoFile = "No such file or directory";
  const Case cases[] = {
      {"answer", "printf '{\"text\":\"hi\",\"segments\":[]}' > \"$2\"", Kind::Failed, "", 0},
      {"no response, exit 1", "exit 1", Kind::Failed, "On-device model returned no result (exit status: 1): " + kNoFile, 1},
      {"no response, exit 0", "exit 0", Kind::Failed, "On-device model returned no result (exit status: 0): " + kNoFile, 0},
      {"killed", "kill -9 $$", Kind::Failed, "On-device model returned no result (signal: 9 (SIGKILL)): " + kNoFile, 1},
      {"killed after answering", "printf '{\"error\":\"Broken\"}' > \"$2\"; kill -9 $$", Kind::Failed, "Broken", 1},
      {"bad json", "printf '{\"text\":' > \"$2\"", Kind::Failed, json::parse("{\"text\":").error().message, 0},
      {"no error, exit 1", "printf '{\"text\":\"x\"}' > \"$2\"; exit 1", Kind::Failed,
       "On-device model failed: exit status: 1", 1},
      {"not ready", "printf '{\"error\":\"Prepare speech\",\"error_code\":\"model_not_ready\"}' > \"$2\"",
       Kind::NotReady, "Prepare speech", 0},
      {"unavailable", "printf '{\"error\":\"No speech\",\"error_code\":\"model_unavailable\"}' > \"$2\"; exit 1",
       Kind::Unavailable, "No speech", 1},
      {"other code", "printf '{\"error\":\"Broken\",\"error_code\":\"model_failed\"}' > \"$2\"; exit 1", Kind::Failed,
       "Broken", 1},
      {"code not text", "printf '{\"error\":\"Broken\",\"error_code\":7}' > \"$2\"; exit 1", Kind::Failed, "Broken", 1},
      {"error not text", "printf '{\"error\":5,\"text\":\"x\"}' > \"$2\"", Kind::Failed, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    test::FakeReportSink sink;
    diagnostics::set_report_sink(&sink);
    std::atomic<bool> cancel{false};
    auto result = run_model(kRequest, dir.path(), 10s, RunContext{&cancel, test::shell_helper(dir, c.script)});
    diagnostics::set_report_sink(nullptr);
    EXPECT_EQ(sink.runtime_exits(), c.runtime_exits);
    if (c.text.empty()) {
      EXPECT_TRUE(result.ok()) << result.error().text();
      continue;
    }
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind, c.kind);
    EXPECT_EQ(result.error().text(), c.text);
  }
}

TEST(RunModel, WritesTheRequestAndNeverReadsAStaleResponse) {
  TempDir dir;
  TempDir work;
  // The helper copies its request to a side file, records its arguments and environment, and
  // writes no response: the earlier response.json must be gone before it starts.
  const auto helper = test::shell_helper(
      dir, "cp \"$1\" \"" + (dir / "seen-request.json").string() + "\"\n" + "echo \"$#|$1|$2\" > \"" +
               (dir / "args").string() + "\"\n" + "env > \"" + (dir / "env").string() + "\"\n");
  ASSERT_TRUE(vd::test::write_file(work / "response.json", R"({"text":"stale","segments":[]})").ok());
  ::setenv("OPENAI_API_KEY", "sk-must-not-leak", 1);
  std::atomic<bool> cancel{false};
  auto result = run_model(kRequest, work.path(), 10s, RunContext{&cancel, helper});
  ::unsetenv("OPENAI_API_KEY");

  ASSERT_FALSE(result.ok());
  EXPECT_TRUE(result.error().text().starts_with("On-device model returned no result (exit status: 0)"));
  EXPECT_EQ(read_file(dir / "seen-request.json").value_or(""), R"({"language":"en","mode":"transcribe"})");
  EXPECT_EQ(read_file(work / "request.json").value_or(""), R"({"language":"en","mode":"transcribe"})");
  EXPECT_EQ(read_file(dir / "args").value_or(""),
            "2|" + (work / "request.json").string() + "|" + (work / "response.json").string() + "\n");
  const std::string env = read_file(dir / "env").value_or("");
  EXPECT_NE(env.find("PATH="), std::string::npos) << "the engine's environment is inherited";
  EXPECT_EQ(env.find("sk-must-not-leak"), std::string::npos);
}

TEST(RunModel, TimeLimitKillsAHungHelper) {
  TempDir dir;
  const auto pid_file = dir / "pid";
  const auto helper = test::shell_helper(dir, "echo $$ > \"" + pid_file.string() + "\"; exec sleep 60");
  std::atomic<bool> cancel{false};
  const auto started = std::chrono::steady_clock::now();
  auto result = run_model(kRequest, dir.path(), 1s, RunContext{&cancel, helper});
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), ModelError::timeout(1));
  EXPECT_EQ(result.error().text(), "On-device model timed out after 1 seconds.");
  const int pid = std::stoi(read_file(pid_file).value_or("0"));
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(test::eventually([&] { return ::kill(pid, 0) != 0; }, 10s)) << "the helper was killed and reaped";
}

TEST(RunModel, CancelFlagStopsARunAndPreventsTheNext) {
  TempDir dir;
  const auto helper = test::shell_helper(dir, "exec sleep 60");
  std::atomic<bool> cancel{true};
  auto before = run_model(kRequest, dir.path(), 60s, RunContext{&cancel, helper});
  ASSERT_FALSE(before.ok());
  EXPECT_EQ(before.error().kind, Kind::Cancelled);
  EXPECT_FALSE(std::filesystem::exists(dir / "request.json")) << "nothing is written once cancelled";

  cancel = false;
  std::jthread setter([&] {
    std::this_thread::sleep_for(300ms);
    cancel = true;
  });
  const auto started = std::chrono::steady_clock::now();
  auto during = run_model(kRequest, dir.path(), 60s, RunContext{&cancel, helper});
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
  ASSERT_FALSE(during.ok());
  EXPECT_EQ(during.error().text(), "On-device model cancelled");
}

TEST(RunModel, UnstartableHelperIsReported) {
  TempDir dir;
  std::atomic<bool> cancel{false};
  auto result = run_model(kRequest, dir.path(), 10s, RunContext{&cancel, dir / "missing-helper"});
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().text(), "Could not start the on-device model: No such file or directory");
}

TEST(ModelSlot, ServesWaitersInArrivalOrder) {
  Slot slot;
  std::atomic<bool> cancel{false};
  auto held = slot.acquire(cancel);
  ASSERT_TRUE(held.ok());

  std::mutex m;
  std::vector<int> order;
  int holders = 0, most_holders = 0;
  std::vector<std::jthread> threads;
  for (int i = 0; i < 3; ++i) {
    threads.emplace_back([&, i] {
      auto lease = slot.acquire(cancel);
      ASSERT_TRUE(lease.ok());
      {
        std::lock_guard lock(m);
        order.push_back(i);
        most_holders = std::max(most_holders, ++holders);
      }
      std::this_thread::sleep_for(30ms);
      std::lock_guard lock(m);
      --holders;
    });
    // Each waiter draws its ticket before the next one starts.
    ASSERT_TRUE(test::eventually([&] { return slot.waiting() == static_cast<size_t>(i + 1); }));
  }
  { auto release = std::move(held).value(); }
  threads.clear();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(most_holders, 1);
  EXPECT_EQ(slot.waiting(), 0u);
}

TEST(ModelSlot, WaitLimitsAndCancellation) {
  Slot slot;
  std::atomic<bool> no{false};
  {
    auto free_at_once = slot.acquire(no, WaitLimit::immediate());
    EXPECT_TRUE(free_at_once.ok()) << "a free slot is taken without waiting";
  }
  auto held = slot.acquire(no);
  ASSERT_TRUE(held.ok());
  auto busy = slot.acquire(no, WaitLimit::immediate());
  ASSERT_FALSE(busy.ok());
  EXPECT_EQ(busy.error().text(), "On-device model is busy");
  auto timed = slot.acquire(no, WaitLimit::up_to(100ms));
  ASSERT_FALSE(timed.ok());
  EXPECT_EQ(timed.error().text(), "On-device model slot wait timed out");

  // A cancelled waiter leaves the queue, and the one behind it is served on release.
  std::atomic<bool> stop_first{false};
  std::optional<ModelError> first_error;
  bool second_served = false;
  std::jthread first([&] {
    auto r = slot.acquire(stop_first);
    if (!r) first_error = r.error();
  });
  ASSERT_TRUE(test::eventually([&] { return slot.waiting() == 1; }));
  std::jthread second([&] { second_served = slot.acquire(no).ok(); });
  ASSERT_TRUE(test::eventually([&] { return slot.waiting() == 2; }));
  stop_first = true;
  first.join();
  ASSERT_TRUE(first_error.has_value());
  EXPECT_EQ(first_error->text(), "On-device model cancelled");
  EXPECT_EQ(slot.waiting(), 1u);
  { auto release = std::move(held).value(); }
  second.join();
  EXPECT_TRUE(second_served);
  EXPECT_EQ(slot.waiting(), 0u);

  std::atomic<bool> yes{true};
  auto cancelled = slot.acquire(yes);
  ASSERT_FALSE(cancelled.ok());
  EXPECT_EQ(cancelled.error().kind, Kind::Cancelled);
}

TEST(Bridge, RunsOneHelperAtATimeAcrossThreads) {
  TempDir dir;
  const auto log = dir / "log";
  // Each run notes its start and end around a pause; overlapping runs would interleave.
  const auto helper = test::shell_helper(dir, "echo start >> \"" + log.string() +
                                                  "\"; sleep 0.2; echo end >> \"" + log.string() +
                                                  "\"; printf '{\"text\":\"ok\",\"segments\":[]}' > \"$2\"");
  Slot slot;
  std::atomic<bool> cancel{false};
  Bridge bridge{helper, 10s, &slot, &cancel};
  std::atomic<int> succeeded{0};
  {
    std::vector<std::jthread> threads;
    for (int i = 0; i < 3; ++i) {
      threads.emplace_back([&] {
        TempDir work;
        if (bridge.invoke(kRequest, work.path()).ok()) ++succeeded;
      });
    }
  }
  EXPECT_EQ(succeeded.load(), 3);
  EXPECT_EQ(read_file(log).value_or(""), "start\nend\nstart\nend\nstart\nend\n");
}

TEST(Bridge, SpansCarryTheErrorsReason) {
  auto recorder = std::make_shared<test::FakeSpanRecorder>();
  TempDir dir;
  const auto helper = test::shell_helper(
      dir, "printf '{\"error\":\"Download speech\",\"error_code\":\"model_not_ready\"}' > \"$2\"; exit 1");
  Slot slot;
  std::atomic<bool> cancel{false};
  Bridge bridge{helper, 10s, &slot, &cancel};
  performance::Context::make(recorder).enter([&] {
    TempDir work;
    auto result = bridge.invoke(kRequest, work.path());
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind, Kind::NotReady);
    cancel = true;
    auto cancelled = bridge.invoke(kRequest, work.path());
    ASSERT_FALSE(cancelled.ok());
  });
  using S = performance::Stage;
  using O = performance::Outcome;
  ASSERT_EQ(recorder->spans.size(), 3u);
  EXPECT_EQ(recorder->spans[0].stage, S::local_model_wait);
  EXPECT_EQ(recorder->spans[0].outcome, O::succeeded);
  EXPECT_EQ(recorder->spans[1].stage, S::local_model_run);
  EXPECT_EQ(recorder->spans[1].outcome, O::failed);
  EXPECT_EQ(recorder->spans[1].fields.reason, performance::Reason::local_preparation_required);
  EXPECT_EQ(recorder->spans[2].stage, S::local_model_wait);
  EXPECT_EQ(recorder->spans[2].outcome, O::interrupted);
  EXPECT_EQ(recorder->spans[2].fields.reason, performance::Reason::cancelled);
}

TEST(HelperPath, FindsTheHelperBuiltWithTheEngine) {
  auto path = helper_path();
  ASSERT_TRUE(path.ok()) << path.error().text;
  EXPECT_EQ(path->filename(), kHelperName);
  EXPECT_TRUE(std::filesystem::exists(*path));
}

}  // namespace
}  // namespace vd::adapters::apple_models
