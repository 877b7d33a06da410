// The range recorder over a real recording index and chunk files, talking to a fake recorder
// on a real control socket: the finalize request (rotate, then status polls) and the boundary
// waits, with a recorder that finalizes late, one that never does, and none at all.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "adapters/recording_range_recorder/recording_range_recorder.hpp"
#include "fake_control_server.hpp"
#include "support/fake_interrupt.hpp"
#include "support/temp_dir.hpp"
#include "support/wav_bytes.hpp"

namespace vd::adapters {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using domain::ExactDuration;
using domain::RecorderControlCommand;
using domain::RecorderControlResponse;
using domain::RecorderSourceState;
using domain::RecordingSource;

RecorderControlResponse status_reply(std::vector<domain::RecorderSourceStatus> sources) {
  domain::RecorderStatus status;
  status.sources = std::move(sources);
  return {RecorderControlResponse::Status{std::move(status)}};
}
domain::RecorderSourceStatus entry(RecordingSource source, RecorderSourceState state,
                                   std::optional<std::uint64_t> finalized) {
  return {std::move(source), std::move(state), finalized};
}
const RecorderSourceState kActive{RecorderSourceState::Active{}};
const RecorderSourceState kPaused{RecorderSourceState::Paused{}};
const RecordingSource kMic = RecordingSource::microphone();

class RangeRecorder : public ::testing::Test {
 protected:
  fs::path root() const { return dir_.path() / "recording"; }

  // A finalized 24 kHz WAV chunk of the microphone holding `value` over [start, end).
  void add_chunk(const std::string& id, std::uint64_t start, std::uint64_t end, std::int16_t value) {
    auto store = SqliteRecordingStore::open(root()).value();
    if (!session_) {
      ASSERT_TRUE(store.begin_session("s1", start).ok());
      session_ = true;
    }
    const fs::path rel = fs::path("chunks") / (id + ".wav");
    fs::create_directories(root() / "chunks");
    const auto bytes = test::make_wav(std::vector<std::int16_t>((end - start) * 24, value));
    std::ofstream(root() / rel, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    ports::StoredRecordingChunk c{id, "s1", kMic, rel, start, end, 24000, 1, 16, bytes.size(), std::nullopt};
    ASSERT_TRUE(store.persist_finalized_chunk(c).ok());
  }

  std::unique_ptr<ports::RecordingSession> session(RecordingRangeRecorder& recorder) {
    auto s = recorder.start_recording();
    EXPECT_TRUE(s.ok()) << s.error().text();
    return std::move(s).value();
  }

  test::TempDir dir_;
  bool session_ = false;
};

TEST_F(RangeRecorder, CapturesLeasedChunksWithSilenceAndCountsEachChunkOnce) {
  add_chunk("a", 1'000, 2'000, 100);
  add_chunk("b", 3'000, 4'000, 200);
  RecordingRangeRecorder recorder(root(), "run-1", kMic, 500, 4'500, 99'999);
  auto s = session(recorder);

  auto audio = s->capture_wav(ExactDuration::from_millis(0), ExactDuration::from_millis(4'000));
  ASSERT_TRUE(audio.ok()) << audio.error().text();
  ASSERT_EQ(audio->bytes.size(), 44u + 4'000u * 48);
  auto sample_at = [&](std::uint64_t unix_ms) {
    const std::size_t i = 44 + (unix_ms - 500) * 48;
    return static_cast<std::int16_t>(audio->bytes[i] | (audio->bytes[i + 1] << 8));
  };
  EXPECT_EQ(sample_at(600), 0);
  EXPECT_EQ(sample_at(1'500), 100);
  EXPECT_EQ(sample_at(2'500), 0);
  EXPECT_EQ(sample_at(3'999), 200);
  EXPECT_EQ(sample_at(4'400), 0);

  ASSERT_TRUE(s->capture_wav(ExactDuration::from_millis(1'000), ExactDuration::from_millis(1'000)).ok());
  EXPECT_EQ(recorder.chunk_usage().chunk_ids(), (std::vector<std::string>{"a", "b"}));

  auto store = SqliteRecordingStore::open(root()).value();
  auto leases = store.connection().fetch_all(
      "SELECT chunk_id FROM recording_chunk_leases WHERE owner_run_id = 'run-1' ORDER BY chunk_id");
  ASSERT_TRUE(leases.ok());
  EXPECT_EQ(leases->size(), 2u);

  auto empty = s->capture_wav(ExactDuration::from_millis(700), ExactDuration::from_millis(0));
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().text(),
            "failed to read rolling recording range: recording range start must be before end: "
            "start_unix_ms=1200 end_unix_ms=1200");
}

TEST_F(RangeRecorder, RecordedDurationFollowsTheClockWithinTheRange) {
  std::uint64_t now = 0;
  RecordingRangeRecorder recorder(root(), "run", kMic, 10'000, 12'000, 0, [&] { return now; },
                                  [](const RecordingSource&, std::uint64_t) -> Result<void, Error> { return {}; });
  auto s = session(recorder);
  const std::pair<std::uint64_t, std::uint64_t> cases[] = {{5'000, 0}, {10'000, 0}, {11'250, 1'250}, {99'000, 2'000}};
  for (const auto& [clock, expected] : cases) {
    now = clock;
    EXPECT_EQ(s->recorded_duration().value(), ExactDuration::from_millis(expected)) << clock;
  }
}

TEST_F(RangeRecorder, FinalizeRequestReportsEachWayTheRecorderCanFail) {
  const RecordingSource app = RecordingSource::application("com.example.\"Q\"");
  struct Case {
    std::string name;
    test::FakeControlServer::Handler handler;
    std::string expected;
  };
  const std::uint64_t through = 5'000;
  const Case cases[] = {
      {"missing source", [](auto) { return status_reply({}); }, "recording source is unavailable: Microphone"},
      {"paused behind",
       [](auto) { return status_reply({entry(kMic, kPaused, 4'000)}); },
       "recording source stopped before finalizing through 5000: Microphone"},
      {"rotate refused",
       [](RecorderControlCommand c) {
         if (c == RecorderControlCommand::Rotate) return RecorderControlResponse{RecorderControlResponse::Error{"busy"}};
         return status_reply({entry(kMic, kActive, std::nullopt)});
       },
       "recorder rejected chunk rotation: busy"},
      {"status refused", [](auto) { return RecorderControlResponse{RecorderControlResponse::Error{"no"}}; },
       "recorder status failed: no"},
  };
  for (const auto& c : cases) {
    test::FakeControlServer server(root(), c.handler);
    auto r = finalize_through(root(), kMic, through);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().text, c.expected) << c.name;
  }
  {
    test::FakeControlServer server(root(), [&](auto) { return status_reply({entry(kMic, kActive, 1)}); });
    EXPECT_EQ(finalize_through(root(), app, through).error().text,
              "recording source is unavailable: Application { bundle_id: \"com.example.\\\"Q\\\"\" }");
  }
  auto none = finalize_through(root(), kMic, through);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().text.rfind("recorder control failed: failed to connect recorder control socket " +
                                   (root() / "recorder.sock").string() + ": ",
                               0),
            0u)
      << none.error().text;
}

TEST_F(RangeRecorder, ARecorderThatNeverFinalizesFailsAfterThreeSeconds) {
  test::FakeControlServer server(root(), [](RecorderControlCommand c) {
    if (c == RecorderControlCommand::Rotate) return RecorderControlResponse{RecorderControlResponse::Accepted{c}};
    return status_reply({entry(kMic, kActive, 4'999)});
  });
  const auto began = std::chrono::steady_clock::now();
  auto r = finalize_through(root(), kMic, 5'000);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text, "recording source was not finalized through 5000 within 3000ms");
  EXPECT_GE(std::chrono::steady_clock::now() - began, 3s);
  EXPECT_EQ(server.count(RecorderControlCommand::Rotate), 1);
  EXPECT_GE(server.count(RecorderControlCommand::Status), 10);  // polled, not asked once
}

// A live boundary: the wait sleeps until the window's end has passed, rotates, and polls a
// recorder that reports the chunk finalized only about a second after the rotation.
TEST_F(RangeRecorder, LiveBoundaryWaitsForASlowRecorderToFinalizePastIt) {
  std::atomic<std::uint64_t> finalized{0};
  std::atomic<std::int64_t> rotated_at{0};
  test::FakeControlServer server(root(), [&](RecorderControlCommand c) {
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    if (c == RecorderControlCommand::Rotate) {
      rotated_at = now;
      return RecorderControlResponse{RecorderControlResponse::Accepted{c}};
    }
    if (rotated_at != 0 && std::chrono::nanoseconds(now - rotated_at.load()) > 1s) finalized = current_unix_ms();
    return status_reply({entry(kMic, kActive, finalized ? std::optional<std::uint64_t>(finalized.load()) : std::nullopt)});
  });
  const std::uint64_t start = current_unix_ms();
  RecordingRangeRecorder recorder(root(), "run", kMic, start, start + 60'000, 0);
  auto s = session(recorder);
  test::FakeInterrupt go;
  const domain::CapturePolicy policy{ExactDuration::from_seconds(60), ExactDuration::from_millis(400), {}};
  auto b = s->wait_for_capture_boundary(ExactDuration{}, policy, {}, go);
  ASSERT_TRUE(b.ok()) << b.error().text();
  EXPECT_EQ(*b, (ports::CaptureBoundary{ExactDuration::from_millis(400), ports::CaptureBoundaryKind::Reached}));
  EXPECT_GE(current_unix_ms(), start + 400);
  EXPECT_EQ(server.count(RecorderControlCommand::Rotate), 1);
  EXPECT_GE(finalized.load(), start + 400);
  const int polls = server.count(RecorderControlCommand::Status);
  EXPECT_GE(polls, 3);

  // The next window is already finalized by then: no second rotation.
  finalized = current_unix_ms() + 10'000;
  const domain::CapturePolicy next{ExactDuration::from_seconds(60), ExactDuration::from_millis(50), {}};
  auto again = s->wait_for_capture_boundary(ExactDuration::from_millis(400), next, {}, go);
  ASSERT_TRUE(again.ok()) << again.error().text();
  EXPECT_EQ(server.count(RecorderControlCommand::Rotate), 1);
}

TEST_F(RangeRecorder, PastBoundaryIgnoresAMissingRecorderButALiveOneFails) {
  add_chunk("a", 1'000, 1'500, 7);
  RecordingRangeRecorder past(root(), "run", kMic, 1'000, 2'000, 0);
  auto s = session(past);
  test::FakeInterrupt go;
  const domain::CapturePolicy policy{ExactDuration::from_seconds(1), ExactDuration::from_seconds(60), {}};
  auto b = s->wait_for_capture_boundary(ExactDuration{}, policy, {}, go);
  ASSERT_TRUE(b.ok()) << b.error().text();
  EXPECT_EQ(*b, (ports::CaptureBoundary{ExactDuration::from_seconds(1), ports::CaptureBoundaryKind::Reached}));
  auto audio = s->capture_wav(ExactDuration{}, b->duration);
  ASSERT_TRUE(audio.ok());
  EXPECT_EQ(audio->bytes.size(), 44u + 1'000u * 48);
  EXPECT_EQ(audio->bytes[44 + 250 * 48], 7);   // recorded
  EXPECT_EQ(audio->bytes[44 + 750 * 48], 0);   // finalized nothing there: silent

  const std::uint64_t now = current_unix_ms();
  RecordingRangeRecorder live(root(), "run", kMic, now - 100, now + 60'000, 0);
  auto l = session(live);
  const domain::CapturePolicy short_window{ExactDuration::from_seconds(60), ExactDuration::from_millis(200), {}};
  auto failed = l->wait_for_capture_boundary(ExactDuration{}, short_window, {}, go);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().text().rfind(
                "failed to read rolling recording range: recorder control failed: failed to connect recorder control "
                "socket ",
                0),
            0u)
      << failed.error().text();
}

TEST_F(RangeRecorder, StopWhileWaitingReturnsTheElapsedAudioAfterFinalizingIt) {
  std::atomic<std::uint64_t> asked_through{0};
  test::FakeControlServer server(root(), [&](RecorderControlCommand c) {
    if (c == RecorderControlCommand::Rotate) {
      asked_through = current_unix_ms();
      return RecorderControlResponse{RecorderControlResponse::Accepted{c}};
    }
    return status_reply({entry(kMic, kActive, asked_through ? std::optional<std::uint64_t>(asked_through + 1000)
                                                            : std::nullopt)});
  });
  const std::uint64_t start = current_unix_ms() - 600;
  RecordingRangeRecorder recorder(root(), "run", kMic, start, start + 60'000, 0);
  auto s = session(recorder);
  test::FakeInterrupt stop(true);
  const domain::CapturePolicy policy{ExactDuration::from_seconds(60), ExactDuration::from_seconds(30), {}};
  auto b = s->wait_for_capture_boundary(ExactDuration::from_millis(200), policy, {}, stop);
  ASSERT_TRUE(b.ok()) << b.error().text();
  EXPECT_EQ(b->kind, ports::CaptureBoundaryKind::Interrupted);
  EXPECT_GE(b->duration, ExactDuration::from_millis(400));
  EXPECT_LT(b->duration, ExactDuration::from_seconds(30));
  EXPECT_EQ(server.count(RecorderControlCommand::Rotate), 1);

  // Captured beyond what has elapsed: nothing to return, and no control call.
  auto nothing = s->wait_for_capture_boundary(ExactDuration::from_seconds(50), policy, {}, stop);
  ASSERT_TRUE(nothing.ok());
  EXPECT_EQ(*nothing, (ports::CaptureBoundary{ExactDuration{}, ports::CaptureBoundaryKind::Interrupted}));
  EXPECT_EQ(server.count(RecorderControlCommand::Rotate), 1);
}

}  // namespace
}  // namespace vd::adapters
