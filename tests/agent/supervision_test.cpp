// The per-poll decision about the recorder that answered, the test whether a recorder still
// runs on a recording root, and the stall detector.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <fstream>

#include "agent/core/diagnostics.hpp"
#include "agent/core/supervision.hpp"
#include "support/temp_dir.hpp"

namespace {

using agent::AgentError;
using agent::RecorderPeer;
using agent::RecorderSessionHandoff;
using Decision = RecorderSessionHandoff::Decision;

constexpr std::int32_t kOwnSession = 7;
const RecorderPeer kOwn{100, kOwnSession, 1};
const RecorderPeer kOther{200, 9, 1};
const RecorderPeer kOtherReused{200, 9, 2};  // same id, another process
const RecorderPeer kThird{300, 9, 1};

struct Step {
  std::optional<RecorderPeer> peer;
  bool exited;
  double now;
  bool refuse;  // the shutdown request fails
  std::optional<Decision> decision;  // nothing: the call fails
  int shutdowns;  // total shutdown requests so far
};

TEST(RecorderSessionHandoff, SequencesOfPolls) {
  struct Scenario {
    std::string name;
    std::vector<Step> steps;
  };
  const std::vector<Scenario> scenarios{
      {"nothing running starts at once", {{std::nullopt, true, 0, false, Decision::start, 0}}},
      {"a lock held without an answer waits without a deadline",
       {{std::nullopt, false, 0, false, Decision::waiting, 0}, {std::nullopt, false, 1000, false, Decision::waiting, 0}}},
      {"own session is adopted", {{kOwn, false, 0, false, Decision::adopt, 0}}},
      {"other session: one shutdown, then a start once it has gone",
       {{kOther, false, 0, false, Decision::waiting, 1},
        {kOther, false, 2, false, Decision::waiting, 1},
        {std::nullopt, false, 4, false, Decision::waiting, 1},
        {std::nullopt, true, 6, false, Decision::start, 1},
        {kOther, false, 8, false, Decision::waiting, 2}}},
      {"refused shutdown is retried at the next poll",
       {{kOther, false, 0, true, std::nullopt, 1}, {kOther, false, 2, false, Decision::waiting, 2},
        {kOther, false, 4, false, Decision::waiting, 2}}},
      {"timed out 15 s after first seen, on every later call until reset",
       {{kOther, false, 0, false, Decision::waiting, 1},
        {kOther, false, 14.9, false, Decision::waiting, 1},
        {kOther, false, 15, false, Decision::timedOut, 1},
        {std::nullopt, false, 16, false, Decision::timedOut, 1},
        {kOwn, false, 17, false, Decision::adopt, 1},
        {std::nullopt, false, 18, false, Decision::waiting, 1}}},
      {"a replacement within the deadline gets nothing",
       {{kOther, false, 0, false, Decision::waiting, 1},
        {kThird, false, 2, false, Decision::waiting, 1},
        {kOtherReused, false, 4, false, Decision::waiting, 1}}},
  };
  for (const auto& s : scenarios) {
    RecorderSessionHandoff handoff;
    int shutdowns = 0;
    for (std::size_t i = 0; i < s.steps.size(); ++i) {
      const Step& step = s.steps[i];
      auto r = handoff.reconcile(step.peer, kOwnSession, step.exited, step.now,
                                 [&](const RecorderPeer& p) -> vd::Result<void, AgentError> {
                                   ++shutdowns;
                                   EXPECT_EQ(p, *handoff.retiring);
                                   if (step.refuse) return vd::fail(AgentError::socket("refused"));
                                   return {};
                                 });
      if (step.decision) {
        ASSERT_TRUE(r.ok()) << s.name << " step " << i;
        EXPECT_EQ(*r, *step.decision) << s.name << " step " << i;
      } else {
        ASSERT_FALSE(r.ok()) << s.name << " step " << i;
        EXPECT_EQ(r.error().text, "refused");
      }
      EXPECT_EQ(shutdowns, step.shutdowns) << s.name << " step " << i;
    }
  }
}

TEST(RecorderHasExited, RuntimeLockDecides) {
  vd::test::TempDir dir;
  EXPECT_TRUE(agent::recorderHasExited(dir.path(), false));
  EXPECT_FALSE(agent::recorderHasExited(dir.path(), true));
  std::ofstream(dir / "recorder-runtime.lock") << "";
  EXPECT_TRUE(agent::recorderHasExited(dir.path(), false));
  // Held by another open file description: a recorder runs.
  const int fd = ::open((dir / "recorder-runtime.lock").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  EXPECT_FALSE(agent::recorderHasExited(dir.path(), false));
  ::close(fd);
  EXPECT_TRUE(agent::recorderHasExited(dir.path(), false));
  // A lock path that cannot be opened for another reason counts as held.
  EXPECT_FALSE(agent::lockFileFree(dir / "recorder-runtime.lock" / "x"));
}

vd::json::Array status_sources(const std::string& json) { return *vd::json::parse(json)->as_array(); }

TEST(RecordingDiagnosticTracker, ReportsOneStallPerEpisode) {
  const auto mic = [](int latest) {
    return status_sources(R"([{"source":{"source":"microphone"},"state":{"kind":"active"},"latest_finalized_unix_ms":)" +
                          std::to_string(latest) + "}]");
  };
  agent::RecordingDiagnosticTracker t;
  int reports = 0;
  double now = 0;
  for (; now <= 200; now += 2) reports += t.observe("active", mic(5), now, 1) ? 1 : 0;
  EXPECT_EQ(reports, 1);
  // Reported at the first poll more than 180 s after the value was first seen.
  agent::RecordingDiagnosticTracker exact;
  for (double at = 0; at <= 180; at += 2) EXPECT_FALSE(exact.observe("active", mic(5), at, 1)) << at;
  EXPECT_TRUE(exact.observe("active", mic(5), 182, 1));
  // A new value starts a new episode.
  EXPECT_FALSE(t.observe("active", mic(6), now, 1));
  EXPECT_FALSE(t.observe("active", mic(6), now + 180, 1));
}

TEST(RecordingDiagnosticTracker, ResetsOnGapsConsentAndState) {
  const auto mic = status_sources(
      R"([{"source":{"source":"microphone"},"state":{"kind":"active"},"latest_finalized_unix_ms":5}])");
  struct Case {
    std::string name;
    std::function<void(agent::RecordingDiagnosticTracker&, double)> interrupt;
  };
  const std::vector<Case> cases{
      {"a 15 s gap", [&](auto& t, double at) { t.previousPoll = at - 15; }},
      {"clock went back", [&](auto& t, double at) { t.previousPoll = at + 100; }},
      {"consent generation changed", [&](auto& t, double at) { t.observe("active", mic, at - 1, 2); }},
      {"consent withdrawn", [&](auto& t, double at) { t.observe("active", mic, at - 1, std::nullopt); }},
      {"paused", [&](auto& t, double at) { t.observe("paused", mic, at - 1, 1); }},
  };
  for (const auto& c : cases) {
    agent::RecordingDiagnosticTracker t;
    for (double at = 0; at <= 100; at += 2) t.observe("active", mic, at, 1);
    c.interrupt(t, 102);
    bool reported = false;
    double at = 102;
    for (; at <= 102 + 180; at += 2) reported = reported || t.observe("active", mic, at, 1);
    EXPECT_FALSE(reported) << c.name;
    EXPECT_TRUE(t.observe("active", mic, at, 1)) << c.name;
  }
}

TEST(RecordingDiagnosticTracker, SourcesWithoutBundleShareTheMicrophoneKey) {
  agent::RecordingDiagnosticTracker t;
  const auto both = status_sources(
      R"([{"source":{"source":"microphone"},"state":{"kind":"active"},"latest_finalized_unix_ms":5},)"
      R"({"source":{"source":"application"},"state":{"kind":"active"},"latest_finalized_unix_ms":6}])");
  // Two values alternate under one key: the entry is renewed on every source, never stalls.
  bool reported = false;
  for (double at = 0; at <= 400; at += 2) reported = reported || t.observe("active", both, at, 1);
  EXPECT_FALSE(reported);
  EXPECT_EQ(t.progress.size(), 1u);
}

TEST(DiagnosticConsent, FromTheSettingsFile) {
  vd::test::TempDir dir;
  struct Case {
    std::string file;
    std::string content;
    std::optional<std::uint64_t> consent;
  };
  const std::vector<Case> cases{
      {"settings.json", R"({"diagnostics_enabled":true,"diagnostics_generation":4})", 4},
      {"settings.json", R"({"diagnostics_enabled":true})", 0},
      {"settings.json", R"({"diagnostics_enabled":false,"diagnostics_generation":4})", std::nullopt},
      {"settings.json", R"({"diagnostics_enabled":"true"})", std::nullopt},
      {"settings.json", R"([true])", std::nullopt},
      {"settings.json", R"({)", std::nullopt},
      {"recording.env", R"({"diagnostics_enabled":true,"diagnostics_generation":4})", std::nullopt},
  };
  for (const auto& c : cases) {
    std::ofstream(dir / c.file, std::ios::trunc) << c.content;
    EXPECT_EQ(agent::diagnosticConsent(dir / c.file), c.consent) << c.file << " " << c.content;
  }
  EXPECT_EQ(agent::diagnosticConsent(dir / "missing" / "settings.json"), std::nullopt);
}

}  // namespace
