// The application instance of the source worker against a private PulseAudio daemon: a fake
// application (a copy of paplay in its own install folder, with a desktop entry) that starts,
// quits and starts again while the worker records it.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "adapters/audio_codec/audio_codec.hpp"
#include "adapters/continuous_recorder/source_worker.hpp"
#include "adapters/core_audio_process_tap/process_tap_session.hpp"
#include "adapters/recorder/microphone.hpp"
#include "adapters/recording_store/sqlite_recording_store.hpp"
#include "engine/adapters/continuous_recorder/gap_row.hpp"
#include "support/fake_application.hpp"
#include "support/pulse_server.hpp"
#include "support/wav_bytes.hpp"
#include "support/eventually.hpp"

namespace vd::adapters {
namespace {

namespace fs = std::filesystem;
using domain::RecorderSourceState;
using domain::RecordingSource;
using namespace std::chrono_literals;

constexpr const char* kWaiting = "target application is not running; waiting for launch";

using vd::test::eventually;

using vd::test::GapRow;

class ApplicationWorker : public ::testing::Test {
 protected:
  virtual test::SoundServerKind server_kind() const { return test::SoundServerKind::PulseAudio; }
  void SetUp() override {
    server_ = test::PulseServer::start({{"vd_sink"}, server_kind()});
    ASSERT_TRUE(server_);
    env_.emplace(*server_);
    app_.emplace(server_->dir());
    source_ = RecordingSource::application(app_->id);
    domain::RecorderStatus status;
    status.sources.push_back({source_, RecorderSourceState{RecorderSourceState::Starting{}}, std::nullopt});
    shared_ = RecorderSharedState::make(std::move(status), false).for_worker();
    std::vector<std::int16_t> tone(24000 * 60);
    for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<std::int16_t>(4000 * std::sin(i * 0.1));
    tone_ = server_->dir() / "tone.wav";
    const auto bytes = test::make_wav(tone);
    std::ofstream(tone_, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  void TearDown() override {
    if (thread_) {
      shared_.stop->store(true);
      thread_.reset();
    }
  }

  void start_worker(std::chrono::milliseconds chunk_duration = 1s) {
    WorkerSettings settings;
    settings.chunk_duration = chunk_duration;
    settings.retry_delay = 600ms;
    settings.audio_compression = false;
    auto logger = diagnostics::LineLogger::standard_error(false).with_label("application:" + app_->id);
    thread_.emplace([this, settings, logger] {
      CoreAudioProcessTapRecorder recorder(app_->id, logger);
      const std::string id = app_->id;
      auto r = run_application_source_worker(recorder, source_, "Fake App", root_, 3'600'000, 1ull << 40, settings,
                                             shared_, logger,
                                             [id] { return viduza_dazo_application_is_running(id.c_str()); });
      std::lock_guard lock(result_mutex_);
      result_ = std::move(r);
    });
  }

  RecorderSourceState state() { return status_snapshot(shared_).sources.at(0).state; }
  bool waiting_for_launch() {
    const auto s = state();
    const auto* u = std::get_if<RecorderSourceState::Unavailable>(&s.value);
    return u && u->detail == kWaiting;
  }
  std::vector<ports::StoredRecordingChunk> chunks(std::optional<RecordingSource> of = std::nullopt) {
    if (!fs::exists(root_ / "index.sqlite3")) return {};
    auto store = SqliteRecordingStore::open(root_).value();
    return store.chunks_for_source_range(of.value_or(source_), 0, UINT64_MAX >> 2).value();
  }
  // The wall-clock time (Unix ms, fractional) of the first sample of `of` louder than
  // `threshold`, as its chunk's bounds date it.
  std::optional<double> first_loud(const RecordingSource& of, int threshold) {
    for (const auto& c : chunks(of)) {
      auto bytes = audio_codec::read(root_ / c.relative_path);
      if (!bytes) continue;
      auto wav = test::read_wav(*bytes);
      if (!wav) continue;
      for (std::size_t i = 0; i < wav->samples.size(); ++i) {
        if (std::abs(wav->samples[i]) > threshold) return static_cast<double>(c.start_unix_ms) + i / 24.0;
      }
    }
    return std::nullopt;
  }
  std::vector<GapRow> gaps() {
    if (!fs::exists(root_ / "index.sqlite3")) return {};
    auto store = SqliteRecordingStore::open(root_).value();
    std::vector<GapRow> out;
    auto rows = store.connection()
                    .fetch_all("SELECT start_unix_ms, end_unix_ms, reason, detail FROM recording_events ORDER BY "
                               "event_id")
                    .value();
    for (const auto& row : rows) {
      out.push_back({static_cast<std::uint64_t>(row.get_i64(0).value()),
                     static_cast<std::uint64_t>(row.get_i64(1).value()), row.get_text(2).value(),
                     row.get_text(3).value()});
    }
    return out;
  }
  // Rows of the index table `table` for this source's sessions.
  std::int64_t rows_of(const std::string& table) {
    if (!fs::exists(root_ / "index.sqlite3")) return 0;
    auto store = SqliteRecordingStore::open(root_).value();
    return store.connection().fetch_all("SELECT count(*) FROM " + table, {}).value().front().get_i64(0).value();
  }
  std::vector<GapRow> waiting_gaps() {
    std::vector<GapRow> out;
    for (auto& g : gaps()) {
      if (g.detail == kWaiting) out.push_back(g);
    }
    return out;
  }

  std::unique_ptr<test::PulseServer> server_;
  std::optional<test::ScopedPulseEnv> env_;
  std::optional<test::FakeApplication> app_;
  test::TempDir dir_;
  fs::path root_ = dir_.path() / "recording";
  fs::path tone_;
  RecordingSource source_ = RecordingSource::microphone();
  RecorderSharedState shared_;
  std::optional<std::jthread> thread_;
  std::mutex result_mutex_;
  std::optional<Result<void, ContinuousRecorderError>> result_;
};

TEST_F(ApplicationWorker, WaitsForTheLaunchRecordsAndWaitsAgainWhenTheApplicationQuits) {
  start_worker();
  // Not running: the worker waits, storing the absence in gap pieces of about the retry delay.
  ASSERT_TRUE(eventually([&] { return waiting_for_launch(); }));
  ASSERT_TRUE(eventually([&] { return waiting_gaps().size() >= 2; }));
  {
    const auto pieces = waiting_gaps();
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      EXPECT_EQ(pieces[i].reason, "source_unavailable");
      EXPECT_LT(pieces[i].start, pieces[i].end);
      if (i > 0) {
        EXPECT_EQ(pieces[i].start, pieces[i - 1].end);  // consecutive pieces
      }
    }
  }
  EXPECT_TRUE(chunks().empty());

  // Launched: it is recorded in chunks.
  auto app = app_->play(tone_, server_->default_sink(), server_->client_env());
  ASSERT_TRUE(eventually([&] { return chunks().size() >= 2; }));
  const std::size_t waited_before = waiting_gaps().size();
  const auto first_chunk = chunks().front();
  EXPECT_GE(first_chunk.start_unix_ms, waiting_gaps().back().end);
  EXPECT_EQ(first_chunk.sample_rate, 24000u);

  // Quit: the open chunk is kept and the worker waits for the launch again.
  app->quit();
  ASSERT_TRUE(eventually([&] { return waiting_for_launch(); }));
  ASSERT_TRUE(eventually([&] { return waiting_gaps().size() > waited_before; }));
  const std::size_t chunks_after_quit = chunks().size();
  const std::uint64_t quit_gap_start = waiting_gaps()[waited_before].start;
  EXPECT_GE(quit_gap_start, chunks().back().end_unix_ms);

  // Started again: recording resumes in a new session.
  auto again = app_->play(tone_, server_->default_sink(), server_->client_env());
  ASSERT_TRUE(eventually([&] { return chunks().size() >= chunks_after_quit + 2; }));
  const auto all = chunks();
  std::set<std::string> sessions;
  for (const auto& c : all) sessions.insert(c.session_id);
  EXPECT_GE(sessions.size(), 2u);
  EXPECT_GE(all.back().start_unix_ms, waiting_gaps().back().end);

  // A stop while waiting closes the open piece at once and ends the worker.
  again->quit();
  ASSERT_TRUE(eventually([&] { return waiting_for_launch(); }));
  shared_.stop->store(true);
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(result_mutex_);
    return result_.has_value();
  }));
  {
    std::lock_guard lock(result_mutex_);
    EXPECT_TRUE(result_->ok()) << result_->error().text();
  }
  EXPECT_TRUE(std::holds_alternative<RecorderSourceState::Stopped>(state().value));
}

class ApplicationWorkerOn : public ApplicationWorker, public ::testing::WithParamInterface<test::SoundServerKind> {
  test::SoundServerKind server_kind() const override { return GetParam(); }
};

// An application that runs but plays nothing yet: each session that finds none of its audio
// stores the time as a gap and ends, and another is tried after the retry delay, so a stop at
// any moment leaves rows for the wait; once the application plays, it is recorded with no time
// left uncovered.
TEST_P(ApplicationWorkerOn, AnApplicationWithoutAudioStoresGapsAndTriesAgainUntilItPlays) {
  const fs::path quiet = app_->program.parent_path() / "sleep";
  fs::copy_file("/bin/sleep", quiet);
  test::BackgroundProgram idle({quiet.string(), "110"}, server_->client_env());
  ASSERT_TRUE(eventually([&] { return viduza_dazo_application_is_running(app_->id.c_str()); }));
  start_worker();
  ASSERT_TRUE(eventually([&] {
    const auto s = state();
    const auto* u = std::get_if<RecorderSourceState::Unavailable>(&s.value);
    return u && u->detail == "application audio process has not appeared";
  }));
  ASSERT_TRUE(eventually([&] { return gaps().size() >= 2 && rows_of("recording_sessions") >= 2; }));
  for (const auto& g : gaps()) {
    EXPECT_EQ(g.reason, "source_unavailable");
    EXPECT_EQ(g.detail, "application audio process has not appeared");
  }
  EXPECT_TRUE(chunks().empty());

  auto playing = app_->play(tone_, server_->default_sink(), server_->client_env());
  ASSERT_TRUE(eventually([&] { return chunks().size() >= 2; })) << vd::test::sound_server_name(GetParam());
  const auto stored = gaps();
  ASSERT_FALSE(stored.empty());
  // The gaps and chunks tile the time from the first gap on.
  std::uint64_t covered = stored.front().start;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> pieces;
  for (const auto& g : stored) pieces.emplace_back(g.start, g.end);
  for (const auto& c : chunks()) pieces.emplace_back(c.start_unix_ms, c.end_unix_ms);
  std::sort(pieces.begin(), pieces.end());
  for (const auto& [from, to] : pieces) {
    EXPECT_LE(from, covered) << "uncovered time before " << from;
    covered = std::max(covered, to);
  }
}

INSTANTIATE_TEST_SUITE_P(Servers, ApplicationWorkerOn, test::kSoundServers, test::SoundServerTestName());

// One sound, heard by the microphone (the sink's monitor) and by the application's tap: both
// recordings date it to the same moment, the tap's jitter buffer and what each session had
// buffered taken off.
TEST_F(ApplicationWorker, TheApplicationAndTheMicrophoneDateTheSameSoundAlike) {
  // Silence while both sessions start, a burst, silence.
  std::vector<std::int16_t> signal(24000 * 7, 0);
  for (std::size_t i = 24000 * 4; i < 24000 * 4 + 7200; ++i) {
    signal[i] = static_cast<std::int16_t>(12000 * std::sin(static_cast<double>(i) * 0.3));
  }
  const fs::path burst = server_->dir() / "burst.wav";
  const auto bytes = test::make_wav(signal);
  std::ofstream(burst, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));

  const RecordingSource mic = RecordingSource::microphone();
  domain::RecorderStatus mic_status;
  mic_status.sources.push_back({mic, RecorderSourceState{RecorderSourceState::Starting{}}, std::nullopt});
  RecorderSharedState mic_shared = RecorderSharedState::make(std::move(mic_status), false).for_worker();
  WorkerSettings settings{30s, 600ms, false};
  std::jthread mic_thread([&] {
    auto logger = diagnostics::LineLogger::standard_error(false).with_label("microphone");
    MicrophoneRecorder recorder(logger);
    (void)run_source_worker(recorder, mic, "Built-in", root_, 3'600'000, 1ull << 40, settings, mic_shared, logger);
  });
  struct StopOnExit {
    RecorderSharedState& shared;
    ~StopOnExit() { shared.stop->store(true); }
  } stop_mic{mic_shared};  // before the thread is joined, also when an assertion returns early
  start_worker(30s);
  ASSERT_TRUE(eventually([&] { return waiting_for_launch(); }));
  auto app = app_->play(burst, server_->default_sink(), server_->client_env());
  ASSERT_TRUE(app->wait());
  // Quit: the application's chunk is stored and the worker waits for the next launch.
  ASSERT_TRUE(eventually([&] { return !chunks().empty() && waiting_for_launch(); }));
  mic_shared.stop->store(true);
  mic_thread.join();
  ASSERT_FALSE(chunks().empty());
  ASSERT_FALSE(chunks(mic).empty());

  const auto heard = first_loud(mic, 3000);
  const auto played = first_loud(source_, 3000);
  ASSERT_TRUE(heard);
  ASSERT_TRUE(played);
  // Mostly within 15 ms, on a busy machine within 60. Dating a session's audio by when it is
  // looked at rather than when it came in put the tap's sound 20-60 ms late (its mixer writes
  // every 100 ms), and up to 160 ms on a busy machine; the tap's 300 ms mix delay or a session's
  // buffered audio left in, further still.
  EXPECT_NEAR(*played, *heard, 60.0) << "application " << std::fixed << *played << " microphone " << *heard;
}

}  // namespace
}  // namespace vd::adapters
