#include "adapters/continuous_recorder/recorder_shared.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <thread>

namespace vd::adapters {
namespace {

using domain::RecorderRunState;
using domain::RecorderSourceState;
using domain::RecordingSource;

domain::RecorderSourceStatus entry(RecorderSourceState state) {
  return {RecordingSource::microphone(), std::move(state), std::nullopt};
}

TEST(RecorderSharedState, RunStateFollowsTheSourcesAndThePauseFlag) {
  struct Case {
    std::vector<RecorderSourceState> sources;
    bool paused;
    RecorderRunState expected;
  };
  const RecorderSourceState active{RecorderSourceState::Active{}};
  const RecorderSourceState starting{RecorderSourceState::Starting{}};
  const RecorderSourceState stopped{RecorderSourceState::Stopped{}};
  const RecorderSourceState error{RecorderSourceState::Error{"x"}};
  const std::vector<Case> cases = {
      {{}, false, RecorderRunState::Starting},
      {{active}, false, RecorderRunState::Active},
      {{active, starting}, false, RecorderRunState::Starting},
      {{active, stopped}, false, RecorderRunState::Degraded},
      {{starting, error}, false, RecorderRunState::Degraded},
      {{error}, true, RecorderRunState::Paused},
      {{RecorderSourceState{RecorderSourceState::Paused{}}}, false, RecorderRunState::Starting},
  };
  for (const auto& c : cases) {
    domain::RecorderStatus status;
    for (const auto& s : c.sources) status.sources.push_back(entry(s));
    EXPECT_EQ(derive_run_state(status, c.paused), c.expected);
  }
  domain::RecorderStatus final_state;
  final_state.state = RecorderRunState::ShuttingDown;
  rederive_run_state(final_state, true);
  EXPECT_EQ(final_state.state, RecorderRunState::ShuttingDown);
}

TEST(RecorderSharedState, AWorkerCopySharesAllButStop) {
  auto shared = RecorderSharedState::make({}, true);
  EXPECT_TRUE(shared.reload->load());
  EXPECT_EQ(shared.generation->load(), 0u);
  auto worker = shared.for_worker();
  worker.stop->store(true);
  EXPECT_FALSE(shared.stop->load());
  shared.generation->fetch_add(1);
  shared.paused->store(false);
  EXPECT_EQ(worker.generation->load(), 1u);
  EXPECT_FALSE(worker.paused->load());
  EXPECT_EQ(worker.status, shared.status);
  EXPECT_EQ(worker.reload, shared.reload);
}

TEST(ContinuousRecorderError, DisplayTexts) {
  EXPECT_EQ(ContinuousRecorderError::durations().text(), "recorder durations must be positive");
  EXPECT_EQ(ContinuousRecorderError::bind("/r/recorder.sock", "another recorder is already listening").text(),
            "failed to bind recorder control socket /r/recorder.sock: another recorder is already listening");
  EXPECT_EQ(ContinuousRecorderError::worker_failed("microphone", "worker panicked").text(),
            "microphone recorder worker failed: worker panicked");
  EXPECT_EQ(ContinuousRecorderError::worker_panicked("application:a.b").text(),
            "application:a.b recorder worker panicked");
  EXPECT_EQ(source_label(RecordingSource::application("org.example.App")), "application:org.example.App");
  EXPECT_EQ(source_label(RecordingSource::microphone()), "microphone");
}

TEST(RecorderSharedState, ClockAndDurations) {
  auto now = unix_time_ms();
  ASSERT_TRUE(now.ok());
  EXPECT_GT(*now, 1'600'000'000'000u);
  EXPECT_EQ(duration_ms(std::chrono::seconds(3600)), 3'600'000u);
  EXPECT_EQ(duration_ms(std::chrono::nanoseconds(1'999'999)), 1u);
}

TEST(RecorderSharedState, ThreadNamesAreCutToFifteenBytesOnACharacterBoundary) {
  auto name_after = [](std::string name) {
    std::string got;
    std::thread t([&] {
      set_current_thread_name(name);
      char buf[32] = {};
      pthread_getname_np(pthread_self(), buf, sizeof buf);
      got = buf;
    });
    t.join();
    return got;
  };
  EXPECT_EQ(name_after("recording-silence-maintenance"), "recording-silen");
  EXPECT_EQ(name_after("abcdefghijklmn\xC3\xA9"), "abcdefghijklmn");  // a 2-byte character at 15
  EXPECT_EQ(name_after("short"), "short");
}

}  // namespace
}  // namespace vd::adapters
