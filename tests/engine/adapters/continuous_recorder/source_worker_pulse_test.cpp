// The source worker recording the real microphone capture from a private PulseAudio daemon:
// speech played into the null sink lands in the chunks, audibly; a suspended source turns
// into a last chunk, the error state and an error gap.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "adapters/audio_codec/audio_codec.hpp"
#include "adapters/continuous_recorder/source_worker.hpp"
#include "adapters/recorder/microphone.hpp"
#include "adapters/recording_store/sqlite_recording_store.hpp"
#include "support/audio_match.hpp"
#include "support/pulse_server.hpp"
#include "support/temp_dir.hpp"
#include "support/eventually.hpp"

namespace vd::adapters {
namespace {

namespace fs = std::filesystem;
using domain::RecorderSourceState;
using domain::RecordingSource;
using namespace std::chrono_literals;

using vd::test::eventually;

class PulseWorker : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    server_ = test::PulseServer::start({{"vd_sink rate=44100 channels=2"}});
    ASSERT_TRUE(server_);
    env_ = std::make_unique<test::ScopedPulseEnv>(*server_);
    // The sink renders from the start, so the worker's first session does not wait on an idle
    // sink's first block (the stall those tests provoke is their own).
    renderer_ = server_->keep_rendering(server_->default_sink());
    ASSERT_TRUE(renderer_);
    domain::RecorderStatus status;
    status.sources.push_back({mic_, RecorderSourceState{RecorderSourceState::Starting{}}, std::nullopt});
    shared_ = RecorderSharedState::make(std::move(status), false).for_worker();
  }
  void TearDown() override {
    stop();
    renderer_.reset();
    env_.reset();
  }

  void start(bool compression, std::chrono::milliseconds chunk_duration = 2s) {
    WorkerSettings settings;
    settings.chunk_duration = chunk_duration;
    settings.retry_delay = 500ms;
    settings.audio_compression = compression;
    thread_.emplace([this, settings] {
      auto logger = diagnostics::LineLogger::standard_error(false).with_label("microphone");
      MicrophoneRecorder recorder(logger);
      result_ = run_source_worker(recorder, mic_, "Built-in", root_, 3'600'000, 1ull << 40, settings, shared_,
                                  logger);
    });
  }
  void stop() {
    if (!thread_) return;
    shared_.stop->store(true);
    thread_.reset();
  }
  RecorderSourceState state() { return status_snapshot(shared_).sources.at(0).state; }
  std::vector<ports::StoredRecordingChunk> chunks() {
    if (!fs::exists(root_ / "index.sqlite3")) return {};
    auto store = SqliteRecordingStore::open(root_).value();
    return store.chunks_for_source_range(mic_, 0, UINT64_MAX >> 2).value();
  }
  // The decoded samples of every chunk, in order.
  std::vector<double> timeline(const std::vector<ports::StoredRecordingChunk>& all) {
    std::vector<double> out;
    for (const auto& c : all) {
      auto wav = audio_codec::read(root_ / c.relative_path);
      EXPECT_TRUE(wav) << c.chunk_id;
      if (!wav) continue;
      auto samples = test::read_wav(*wav);
      EXPECT_TRUE(samples);
      if (!samples) continue;
      // Decoded length matches the chunk's wall-clock bounds (24 samples per ms).
      EXPECT_NEAR(static_cast<double>(samples->samples.size()) / 24.0,
                  static_cast<double>(c.end_unix_ms - c.start_unix_ms), 25.0)
          << c.chunk_id;
      out.insert(out.end(), samples->samples.begin(), samples->samples.end());
    }
    return out;
  }
  // What the worker stored, for a failure's message: its chunks and its gaps.
  std::string stored() {
    std::string out;
    for (const auto& c : chunks()) {
      out += "chunk " + c.session_id + " " + std::to_string(c.start_unix_ms) + ".." + std::to_string(c.end_unix_ms) + "\n";
    }
    auto store = SqliteRecordingStore::open(root_).value();
    auto rows = store.connection()
                    .fetch_all("SELECT start_unix_ms, end_unix_ms, reason, detail FROM recording_events "
                               "ORDER BY start_unix_ms")
                    .value();
    for (const auto& r : rows) {
      out += "gap " + std::to_string(r.get_i64(0).value()) + ".." + std::to_string(r.get_i64(1).value()) + " " +
             r.get_text(2).value() + ": " + r.get_text(3).value() + "\n";
    }
    return out;
  }

  std::unique_ptr<test::PulseServer> server_;
  std::unique_ptr<test::ScopedPulseEnv> env_;
  std::unique_ptr<test::BackgroundProcess> renderer_;
  test::TempDir dir_;
  fs::path root_ = dir_.path() / "recording";
  RecordingSource mic_ = RecordingSource::microphone();
  RecorderSharedState shared_;
  std::optional<std::jthread> thread_;
  std::optional<Result<void, ContinuousRecorderError>> result_;
};

TEST_P(PulseWorker, PlayedSpeechLandsAudiblyInGaplessChunks) {
  const auto wav = server_->dir() / "speech.wav";
  ASSERT_TRUE(test::PulseServer::speech_wav("The quick brown fox jumps over the lazy dog near the river bank.", wav));
  const auto played_wav = test::read_wav_file(wav);
  ASSERT_TRUE(played_wav);
  const std::vector<double> played(played_wav->samples.begin(), played_wav->samples.end());

  // Long chunks, cut by a rotation once the speech has been played: the speech lies inside
  // one chunk. (Each drain pads the capture latency's shortfall with silence at its end, so a
  // chunk boundary inside the speech would shift the rest of it by a few tens of ms.)
  start(GetParam(), 30s);
  ASSERT_TRUE(eventually([&] { return state() == RecorderSourceState{RecorderSourceState::Active{}}; }));
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(server_->play(wav, server_->default_sink()));
  std::this_thread::sleep_for(500ms);
  shared_.generation->fetch_add(1);
  ASSERT_TRUE(eventually([&] { return chunks().size() == 1; }));
  std::this_thread::sleep_for(500ms);
  stop();
  ASSERT_TRUE(result_ && *result_) << (result_ && !*result_ ? result_->error().text() : "no result");

  const auto all = chunks();
  ASSERT_EQ(all.size(), 2u) << stored();
  EXPECT_EQ(all[0].session_id, all[1].session_id);
  EXPECT_EQ(all[0].end_unix_ms, all[1].start_unix_ms);
  for (const auto& c : all) EXPECT_EQ(fs::path(c.relative_path).extension(), GetParam() ? ".opus" : ".wav");
  const auto captured = timeline({all[0]});
  (void)timeline({all[1]});
  ASSERT_GT(captured.size(), played.size());
  const auto [correlation, lag] = test::best_alignment(captured, played);
  EXPECT_GT(correlation, 0.8) << "lag " << lag;
  const double speech = test::rms(captured, lag, played.size());
  const double before = test::rms(captured, 0, std::min<std::size_t>(lag, 4800));
  EXPECT_GT(speech, 500.0);
  EXPECT_GT(speech, 20 * (before + 1)) << "speech " << speech << " before " << before;
}

INSTANTIATE_TEST_SUITE_P(WavAndOpus, PulseWorker, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Opus" : "Wav"; });

TEST_F(PulseWorker, SuspendedSourceGivesALastChunkTheErrorStateAndAnErrorGap) {
  start(false, 30s);  // the stall, not the chunk's end, cuts the first chunk
  ASSERT_TRUE(eventually([&] { return state() == RecorderSourceState{RecorderSourceState::Active{}}; }));
  std::this_thread::sleep_for(500ms);
  ASSERT_TRUE(server_->suspend_source("vd_sink.monitor", true));
  const std::string stalled = "stream callback failed: microphone PCM has not advanced for 2000 ms";
  ASSERT_TRUE(eventually([&] { return state() == RecorderSourceState{RecorderSourceState::Error{stalled}}; }));
  ASSERT_TRUE(server_->suspend_source("vd_sink.monitor", false));
  std::optional<std::uint64_t> gap_start;
  ASSERT_TRUE(eventually([&] {
    auto store = SqliteRecordingStore::open(root_).value();
    auto row = store.connection()
                   .fetch_optional("SELECT start_unix_ms, reason, detail FROM recording_events "
                                   "WHERE reason = 'error' ORDER BY start_unix_ms LIMIT 1")
                   .value();
    // A slow start also leaves a gap before the first audio; the stall's is the error gap.
    if (!row) return false;
    EXPECT_EQ(row->get_text(2).value(), stalled);
    gap_start = static_cast<std::uint64_t>(row->get_i64(0).value());
    return true;
  }));
  stop();
  ASSERT_TRUE(result_ && *result_);
  // The failed session's last chunk ends where the error gap begins.
  const auto all = chunks();
  bool found = false;
  for (const auto& c : all) found = found || c.end_unix_ms == *gap_start;
  EXPECT_TRUE(found) << "no chunk ends at the gap start " << *gap_start << "\n" << stored();
}

}  // namespace
}  // namespace vd::adapters

namespace vd::adapters {
namespace {

TEST_F(PulseWorker, DigitalSilenceIsCountedInTheOpusSidecar) {
  start(true, 30s);
  ASSERT_TRUE(eventually([&] { return state() == RecorderSourceState{RecorderSourceState::Active{}}; }));
  std::this_thread::sleep_for(1s);
  stop();
  ASSERT_TRUE(result_ && *result_);
  const auto all = chunks();
  ASSERT_EQ(all.size(), 1u);
  const fs::path audio = root_ / all[0].relative_path;
  auto wav = audio_codec::read(audio);
  ASSERT_TRUE(wav);
  const auto samples = test::read_wav(*wav);
  ASSERT_TRUE(samples);
  ASSERT_GT(samples->samples.size(), 0u);
  std::ifstream in(fs::path(audio).replace_extension("json"));
  const std::string sidecar((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(sidecar.rfind("{\n  \"exact_zero_samples\": " + std::to_string(samples->samples.size()) + ",\n", 0), 0u)
      << sidecar;
}

}  // namespace
}  // namespace vd::adapters
