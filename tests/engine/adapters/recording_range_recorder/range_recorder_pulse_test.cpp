// The range recorder reading back what the real `recorder run` recorded from a private
// PulseAudio daemon: espeak-ng speech played into the sink and a paused stretch, read through
// a range whose end is still live, so the open chunk is rotated on the way.

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <fstream>
#include <optional>
#include <thread>

#include "adapters/audio_codec/audio_codec.hpp"
#include "adapters/recording_range_recorder/recording_range_recorder.hpp"
#include "common/subprocess.hpp"
#include "support/audio_match.hpp"
#include "support/eventually.hpp"
#include "support/fake_interrupt.hpp"
#include "support/pulse_server.hpp"
#include "support/temp_dir.hpp"

namespace vd::adapters {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using domain::ExactDuration;
using domain::RecorderSourceState;
using domain::RecordingSource;

const RecordingSource kMic = RecordingSource::microphone();

using vd::test::eventually;

class RecordedRange : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = test::PulseServer::start();
    ASSERT_TRUE(server_);
    fs::create_directories(root());
    std::ofstream(root() / "sources.json")
        << R"({"version":1,"revision":1,"saved_at_unix_ms":1,"sources":[)"
        << R"({"source":{"source":"microphone"},"display_name":"Microphone","enabled":true}]})";
    std::ofstream(config()) << "VIDUZA_DAZO_STORAGE_ROOT=" << (home() / "s").string() << "\n"
                            << "VIDUZA_DAZO_AUDIO_STORAGE_ROOT=" << (home() / "a").string() << "\n"
                            << "VIDUZA_DAZO_RECORDING_ROOT=" << root().string() << "\n"
                            << "VIDUZA_DAZO_AUDIO_COMPRESSION_ENABLED=1\n";
  }
  void TearDown() override {
    if (recorder_.joinable()) {
      (void)engine({"recorder", "shutdown", "--config", config().string()});
      if (!eventually([&] { return done_.load(); }, 20s) && pid_.load() > 0) ::kill(pid_.load(), SIGKILL);
      recorder_.join();
    }
  }

  fs::path home() const { return dir_.path(); }
  fs::path root() const { return home() / "recording"; }
  fs::path config() const { return home() / "recording.env"; }
  std::vector<std::string> env() const {
    return {"HOME=" + home().string(), "PATH=/usr/bin:/bin", "PULSE_SERVER=" + server_->server(),
            "XDG_DATA_HOME=" + (home() / "data").string(), "XDG_STATE_HOME=" + (home() / "state").string(),
            "XDG_CONFIG_HOME=" + (home() / "config").string()};
  }
  SubprocessResult engine(std::vector<std::string> args) {
    args.insert(args.begin(), VD_ENGINE_BINARY);
    Subprocess p{.argv = args, .env = env(), .time_limit = 30s};
    auto r = p.run();
    return r.ok() ? *r : SubprocessResult{};
  }
  void start_recorder() {
    recorder_ = std::thread([this] {
      Subprocess p{.argv = {VD_ENGINE_BINARY, "recorder", "run", "--config", config().string()},
                   .env = env(),
                   .time_limit = 180s,
                   .on_started = [this](int pid) { pid_.store(pid); }};
      (void)p.run();
      done_.store(true);
    });
  }
  bool mic_state_is(const RecorderSourceState& state) {
    auto status = read_recorder_status(root());
    return status.ok() && !status->sources.empty() && status->sources.front().state == state;
  }

  test::TempDir dir_;
  std::unique_ptr<test::PulseServer> server_;
  std::thread recorder_;
  std::atomic<int> pid_{0};
  std::atomic<bool> done_{false};
};

TEST_F(RecordedRange, LiveRangeComesBackAsExactLengthWavWithSpeechAndSilentGaps) {
  const fs::path speech_wav = home() / "speech.wav";
  ASSERT_TRUE(test::PulseServer::speech_wav("Reading the rolling recording back for a transcription.", speech_wav));
  const auto played = test::read_wav_file(speech_wav);
  ASSERT_TRUE(played);

  const std::uint64_t range_start = current_unix_ms();  // before the recorder: nothing recorded yet
  start_recorder();
  ASSERT_TRUE(eventually([&] { return mic_state_is(RecorderSourceState{RecorderSourceState::Active{}}); }));
  std::this_thread::sleep_for(500ms);
  ASSERT_TRUE(server_->play(speech_wav, server_->default_sink()));
  std::this_thread::sleep_for(500ms);

  ASSERT_EQ(engine({"recorder", "pause", "--config", config().string()}).exit_code, 0);
  ASSERT_TRUE(eventually([&] { return mic_state_is(RecorderSourceState{RecorderSourceState::Paused{}}); }));
  std::this_thread::sleep_for(1500ms);
  ASSERT_EQ(engine({"recorder", "resume", "--config", config().string()}).exit_code, 0);
  ASSERT_TRUE(eventually([&] { return mic_state_is(RecorderSourceState{RecorderSourceState::Active{}}); }));

  // The range ends a second from now: its end is live and lies inside a chunk still open
  // (chunks last 60 s), so only a rotation can finalize it.
  const std::uint64_t range_end = current_unix_ms() + 1000;
  const std::uint64_t length = range_end - range_start;
  RecordingRangeRecorder recorder(root(), "run-range", kMic, range_start, range_end, range_end + 600'000);
  auto session = recorder.start_recording();
  ASSERT_TRUE(session.ok()) << session.error().text();
  test::FakeInterrupt go;
  const domain::CapturePolicy policy{ExactDuration::from_millis(length), ExactDuration::from_millis(length), {}};
  auto boundary = (*session)->wait_for_capture_boundary(ExactDuration{}, policy, {}, go);
  ASSERT_TRUE(boundary.ok()) << boundary.error().text();
  EXPECT_EQ(*boundary, (ports::CaptureBoundary{ExactDuration::from_millis(length), ports::CaptureBoundaryKind::Reached}));

  auto audio = (*session)->capture_wav(ExactDuration{}, boundary->duration);
  ASSERT_TRUE(audio.ok()) << audio.error().text();
  ASSERT_EQ(audio->bytes.size(), 44 + length * 48);
  const auto view = audio_codec::parse_wav(audio->bytes).value();
  EXPECT_EQ(view.format, (audio_codec::WavFormat{1, 24000, 16, audio_codec::WavSampleFormat::Int}));
  const auto samples = audio_codec::read_wav_pcm16(view).value();

  // The rotation finalized the source past the range's end.
  auto store = SqliteRecordingStore::open_read_only(root()).value();
  const auto chunks = store.chunks_for_source_range(kMic, range_start, range_end).value();
  ASSERT_GE(chunks.size(), 2u);  // at least one before the pause and one after it
  EXPECT_GE(chunks.back().end_unix_ms, range_end);
  EXPECT_EQ(recorder.chunk_usage().chunk_ids().size(), chunks.size());

  // Silence where nothing was recorded: before the first chunk and between the chunks.
  auto all_zero = [&](std::uint64_t from_ms, std::uint64_t to_ms) {
    for (std::uint64_t i = (from_ms - range_start) * 24; i < (to_ms - range_start) * 24; ++i) {
      if (samples[i] != 0) return false;
    }
    return true;
  };
  ASSERT_GT(chunks.front().start_unix_ms, range_start);
  EXPECT_TRUE(all_zero(range_start, chunks.front().start_unix_ms));
  // A busy recorder may close a short chunk of its own before the pause, so the pause is found
  // as the long gap rather than assumed after the first chunk; every gap is silent.
  std::optional<std::size_t> before_pause;
  for (std::size_t k = 0; k + 1 < chunks.size(); ++k) {
    EXPECT_TRUE(all_zero(chunks[k].end_unix_ms, chunks[k + 1].start_unix_ms)) << "gap after chunk " << k;
    if (!before_pause && chunks[k + 1].start_unix_ms > chunks[k].end_unix_ms + 1000) before_pause = k;
  }
  ASSERT_TRUE(before_pause.has_value()) << "the pause leaves a gap";
  const auto coverage = store.coverage(domain::RecordingRange::make(range_start, range_end).value(), {kMic}).value();
  bool paused_gap = false;
  for (const auto& i : coverage.sources.at(0).intervals) {
    const auto* gap = std::get_if<domain::RecordingCoverageState::Gap>(&i.state.value);
    paused_gap |= gap != nullptr && gap->reason == domain::RecordingGapReason::Paused;
  }
  EXPECT_TRUE(paused_gap);

  // The speech is in the stretch recorded before the pause, audibly.
  const std::vector<double> captured(samples.begin() + (chunks[0].start_unix_ms - range_start) * 24,
                                     samples.begin() + (chunks[*before_pause].end_unix_ms - range_start) * 24);
  const std::vector<double> reference(played->samples.begin(), played->samples.end());
  ASSERT_GT(captured.size(), reference.size());
  const auto [correlation, lag] = test::best_alignment(captured, reference);
  EXPECT_GT(correlation, 0.7) << "lag " << lag;
  EXPECT_GT(test::rms(captured, lag, reference.size()), 500.0);
}

}  // namespace
}  // namespace vd::adapters
