// The source worker against a scripted capture session and a real recording index in a
// temporary root. Chunks are short (400 ms) so each case runs in a second or two; every
// wait polls with a generous limit.

#include "adapters/continuous_recorder/source_worker.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "adapters/audio_codec/audio_codec.hpp"
#include "adapters/recording_sources/file_recording_sources_store.hpp"
#include "adapters/recording_store/sqlite_recording_store.hpp"
#include "common/files.hpp"
#include "common/json.hpp"
#include "diagnostics/report.hpp"
#include "engine/adapters/continuous_recorder/gap_row.hpp"
#include "engine/adapters/continuous_recorder/service_fixture.hpp"
#include "support/fake_logger.hpp"
#include "support/fake_recorder.hpp"
#include "support/fake_report_sink.hpp"
#include "support/temp_dir.hpp"
#include "support/wav_bytes.hpp"
#include "support/eventually.hpp"

namespace vd::adapters {
namespace {

using vd::test::eventually;

namespace fs = std::filesystem;
using diagnostics::DiagnosticCode;
using domain::RecorderSourceState;
using domain::RecordingSource;
using ports::RecorderError;
using namespace std::chrono_literals;
using test::FakeRecorder;
using test::SessionScript;

// ---- fixture -------------------------------------------------------------------------------

using vd::test::GapRow;

struct WorkerFixture : ::testing::Test {
  test::TempDir dir;
  fs::path root = dir.path() / "recording";
  RecordingSource mic = RecordingSource::microphone();
  RecorderSharedState shared;
  test::FakeReportSink sink;
  diagnostics::ReportSink* previous_sink = nullptr;
  std::optional<std::jthread> thread;
  std::optional<Result<void, ContinuousRecorderError>> result;
  std::mutex result_mutex;

  void SetUp() override {
    domain::RecorderStatus status;
    status.sources.push_back({mic, RecorderSourceState{RecorderSourceState::Starting{}}, std::nullopt});
    shared = RecorderSharedState::make(std::move(status), false).for_worker();
    result.reset();
    sink.clear();
    previous_sink = diagnostics::set_report_sink(&sink);
  }
  void TearDown() override {
    stop_and_join();
    diagnostics::set_report_sink(previous_sink);
  }

  void start(ports::Recorder& recorder, bool compression = false, WorkerClock clock = {},
             std::chrono::milliseconds chunk_duration = 400ms, std::uint64_t held_audio_bytes = 64ull << 20) {
    WorkerSettings settings;
    settings.chunk_duration = chunk_duration;
    settings.held_audio_bytes = held_audio_bytes;
    settings.retry_delay = 200ms;
    settings.audio_compression = compression;
    auto logger = diagnostics::LineLogger::standard_error(false).with_label("microphone");
    thread.emplace([this, &recorder, settings, logger, clock = std::move(clock)] {
      auto r = run_source_worker(recorder, mic, "Built-in", root, 3'600'000, 1ull << 40, settings, shared, logger,
                                 clock);
      std::lock_guard lock(result_mutex);
      result = std::move(r);
    });
  }
  void stop_and_join() {
    if (!thread) return;
    shared.stop->store(true);
    thread.reset();
  }
  bool finished() {
    std::lock_guard lock(result_mutex);
    return result.has_value();
  }


  SqliteRecordingStore reader() { return SqliteRecordingStore::open(root).value(); }
  std::vector<ports::StoredRecordingChunk> chunks() {
    if (!fs::exists(root / "index.sqlite3")) return {};
    auto store = reader();
    return store.chunks_for_source_range(mic, 0, UINT64_MAX >> 2).value();
  }
  std::vector<GapRow> gaps() {
    if (!fs::exists(root / "index.sqlite3")) return {};
    auto store = reader();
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
  domain::RecorderSourceStatus entry() { return status_snapshot(shared).sources.at(0); }
  std::size_t codes_of(DiagnosticCode code) {
    std::size_t n = 0;
    for (auto c : sink.codes()) n += c == code;
    return n;
  }
};

// The number of samples a stored chunk decodes to.
std::size_t decoded_samples(const fs::path& file) {
  auto wav = audio_codec::read(file);
  if (!wav) return 0;
  auto samples = test::wav_samples(std::string(wav->begin(), wav->end()));
  return samples ? samples->size() : 0;
}

// ---- cases ---------------------------------------------------------------------------------

class ChunkFormats : public WorkerFixture, public ::testing::WithParamInterface<bool> {};

TEST_P(ChunkFormats, ChunksOfASessionAreGaplessIndexedAndStopFinalizesTheOpenOne) {
  FakeRecorder recorder;
  start(recorder, GetParam());
  ASSERT_TRUE(eventually([&] { return chunks().size() >= 3; }));
  std::this_thread::sleep_for(150ms);  // stop in the middle of a chunk
  const std::uint64_t stop_at = unix_time_ms().value();
  stop_and_join();
  ASSERT_TRUE(result.has_value());
  ASSERT_TRUE(*result) << result->error().text();

  const auto all = chunks();
  ASSERT_GE(all.size(), 4u);
  for (std::size_t i = 0; i < all.size(); ++i) {
    const auto& c = all[i];
    EXPECT_EQ(c.session_id, all[0].session_id);
    if (i + 1 < all.size()) {
      EXPECT_EQ(c.end_unix_ms, all[i + 1].start_unix_ms) << i;
    }
    const fs::path file = root / c.relative_path;
    EXPECT_EQ(file.extension(), GetParam() ? ".opus" : ".wav");
    EXPECT_TRUE(fs::exists(fs::path(file).replace_extension("json")));
    // The chunk holds what was drained for its monotonic length, which matches its wall
    // bounds to within a few milliseconds.
    const double audio_ms = decoded_samples(file) / 24.0;
    EXPECT_NEAR(audio_ms, static_cast<double>(c.end_unix_ms - c.start_unix_ms), 25.0) << c.chunk_id;
  }
  EXPECT_GE(all.back().end_unix_ms, stop_at);
  EXPECT_LT(all.back().end_unix_ms - all.back().start_unix_ms, 400u + 50u);

  const auto status = entry();
  EXPECT_EQ(status.state, RecorderSourceState{RecorderSourceState::Stopped{}});
  EXPECT_EQ(status.latest_finalized_unix_ms, all.back().end_unix_ms);
  EXPECT_TRUE(gaps().empty());

  auto store = reader();
  auto session = store.connection()
                     .fetch_one("SELECT s.end_reason, n.display_name FROM recording_sessions s JOIN "
                                "recording_source_snapshots n USING(session_id) WHERE session_id = ?1",
                                adapters::sqlite::Arguments{}.add(all[0].session_id))
                     .value();
  EXPECT_EQ(session.get_text(0).value(), "capture ended");
  EXPECT_EQ(session.get_text(1).value(), "Built-in \xC2\xB7 Test Input");
  const std::string pid = std::to_string(::getpid());
  EXPECT_NE(all[0].session_id.find("-microphone-" + pid + "-"), std::string::npos) << all[0].session_id;
}

INSTANTIATE_TEST_SUITE_P(WavAndOpus, ChunkFormats, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Opus" : "Wav"; });

TEST_F(WorkerFixture, PauseCutsTheChunkEndsTheSessionAndStoresThePauseAsAGap) {
  FakeRecorder recorder;
  start(recorder);
  ASSERT_TRUE(eventually([&] { return chunks().size() >= 1; }));
  shared.paused->store(true);
  ASSERT_TRUE(eventually([&] { return entry().state == RecorderSourceState{RecorderSourceState::Paused{}}; }));
  const auto before = chunks();
  std::this_thread::sleep_for(300ms);
  shared.paused->store(false);
  ASSERT_TRUE(eventually([&] {
    auto now = chunks();
    return now.size() > before.size() && now.back().session_id != before.back().session_id;
  }));
  stop_and_join();

  // The pause gap starts where the last chunk ended; opening the next session may add a short
  // "starting" gap, and the next session's first chunk follows without a hole.
  const auto g = gaps();
  ASSERT_GE(g.size(), 1u);
  ASSERT_LE(g.size(), 2u);
  EXPECT_EQ(g[0].reason, "paused");
  EXPECT_EQ(g[0].detail, "recording paused by user");
  EXPECT_EQ(g[0].start, before.back().end_unix_ms);
  EXPECT_GE(g[0].end - g[0].start, 250u);
  std::uint64_t covered = g[0].end;
  if (g.size() == 2) {
    EXPECT_EQ(g[1].reason, "source_unavailable");
    EXPECT_EQ(g[1].detail, "capture session starting; no audio yet");
    EXPECT_EQ(g[1].start, g[0].end);
    covered = g[1].end;
  }
  const auto after = chunks();
  for (const auto& c : after) {
    if (c.session_id != before.back().session_id) {
      EXPECT_EQ(c.start_unix_ms, covered);
      break;
    }
  }
}

TEST_F(WorkerFixture, PausesAndLateSessionStartsLeaveNoUncoveredTime) {
  SessionScript late;
  late.startup = 300ms;
  FakeRecorder recorder({late}, true);
  start(recorder);
  for (int cycle = 0; cycle < 3; ++cycle) {
    ASSERT_TRUE(eventually([&] { return entry().state == RecorderSourceState{RecorderSourceState::Active{}}; }));
    std::this_thread::sleep_for(500ms);
    shared.paused->store(true);
    ASSERT_TRUE(eventually([&] { return entry().state == RecorderSourceState{RecorderSourceState::Paused{}}; }));
    std::this_thread::sleep_for(200ms);
    shared.paused->store(false);
  }
  ASSERT_TRUE(eventually([&] { return entry().state == RecorderSourceState{RecorderSourceState::Active{}}; }));
  std::this_thread::sleep_for(300ms);
  stop_and_join();

  std::vector<std::pair<std::uint64_t, std::uint64_t>> spans;
  for (const auto& c : chunks()) spans.emplace_back(c.start_unix_ms, c.end_unix_ms);
  for (const auto& g : gaps()) spans.emplace_back(g.start, g.end);
  ASSERT_FALSE(spans.empty());
  std::sort(spans.begin(), spans.end());
  std::uint64_t reach = spans.front().second;
  for (const auto& [start_ms, end_ms] : spans) {
    EXPECT_LE(start_ms, reach) << "uncovered from " << reach << " to " << start_ms;
    reach = std::max(reach, end_ms);
  }
  std::size_t paused = 0;
  for (const auto& g : gaps()) paused += g.reason == "paused";
  EXPECT_EQ(paused, 3u);
}

TEST_F(WorkerFixture, RotationCutsTheChunkButKeepsTheSession) {
  FakeRecorder recorder;
  start(recorder, false, {}, 60s);  // only rotations and the stop end these chunks
  // A rotation asked before the session records has nothing to cut: ask once audio flows.
  ASSERT_TRUE(eventually([&] { return entry().state == RecorderSourceState{RecorderSourceState::Active{}}; }));
  for (std::size_t n = 1; n <= 2; ++n) {
    std::this_thread::sleep_for(150ms);
    shared.generation->fetch_add(1);
    ASSERT_TRUE(eventually([&] { return chunks().size() >= n; }));
  }
  // The open chunk is stored at the stop only if it holds audio: let time pass since the last cut.
  const std::uint64_t last_cut = chunks().back().end_unix_ms;
  ASSERT_TRUE(eventually([&] {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count()) >=
           last_cut + 150;
  }));
  stop_and_join();
  ASSERT_TRUE(result.has_value());
  ASSERT_TRUE(*result) << result->error().text();
  const auto all = chunks();
  ASSERT_EQ(all.size(), 3u);
  for (std::size_t i = 0; i < all.size(); ++i) {
    EXPECT_EQ(all[i].session_id, all[0].session_id);
    if (i + 1 < all.size()) {
      EXPECT_EQ(all[i].end_unix_ms, all[i + 1].start_unix_ms);
    }
  }
  EXPECT_EQ(recorder.started(), 1);
}

// What is asked of the worker while it stores a chunk cut by a rotation.
struct AskedDuringACut {
  const char* name;
  std::function<void(RecorderSharedState&)> ask;
};

TEST_F(WorkerFixture, WhatIsAskedWhileACutIsStoredCutsTheNextChunkWithItsAudio) {
  const std::vector<AskedDuringACut> cases = {
      {"rotation", [](RecorderSharedState& s) { s.generation->fetch_add(1); }},
      {"stop", [](RecorderSharedState& s) { s.stop->store(true); }},
      {"pause", [](RecorderSharedState& s) { s.paused->store(true); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    fs::remove_all(root);
    SetUp();
    // Armed, the clock asks when the worker reads the time of a cut, before that chunk is stored;
    // the cut's monotonic reading then lets 5 ms pass, so the next chunk holds audio.
    auto armed = std::make_shared<std::atomic<bool>>(false);
    auto hold = std::make_shared<std::atomic<bool>>(false);
    WorkerClock clock;
    clock.wall_ms = [armed, hold, state = shared, ask = c.ask]() mutable -> Result<std::uint64_t, ContinuousRecorderError> {
      if (armed->exchange(false)) {
        ask(state);
        hold->store(true);
      }
      return unix_time_ms();
    };
    clock.monotonic = [hold] {
      const auto now = std::chrono::steady_clock::now();
      if (hold->exchange(false)) std::this_thread::sleep_for(5ms);
      return now;
    };
    FakeRecorder recorder;
    start(recorder, false, clock, 60s);  // only rotations, the pause and the stop end these chunks
    ASSERT_TRUE(eventually([&] { return entry().state == RecorderSourceState{RecorderSourceState::Active{}}; }));
    std::this_thread::sleep_for(50ms);
    armed->store(true);
    shared.generation->fetch_add(1);
    ASSERT_TRUE(eventually([&] { return chunks().size() >= 2; }));
    EXPECT_FALSE(armed->load());
    stop_and_join();
    ASSERT_TRUE(*result) << result->error().text();
    const auto all = chunks();
    EXPECT_EQ(all[0].end_unix_ms, all[1].start_unix_ms);
    EXPECT_EQ(all[0].session_id, all[1].session_id);
    if (std::string(c.name) != "rotation") { EXPECT_EQ(all.size(), 2u); }
    EXPECT_EQ(recorder.started(), 1);
  }
}

TEST_F(WorkerFixture, ASessionWhoseAudioStartsLateStartsItsFirstChunkWithTheAudio) {
  SessionScript late;
  late.startup = 1000ms;
  FakeRecorder recorder({late}, true);
  start(recorder, false, {}, 1500ms);
  ASSERT_TRUE(eventually([&] { return chunks().size() >= 2; }));
  stop_and_join();
  EXPECT_EQ(recorder.started(), 1);
  EXPECT_TRUE(gaps().empty());
  const auto all = chunks();
  for (std::size_t i = 0; i + 1 < all.size(); ++i) EXPECT_EQ(all[i].end_unix_ms, all[i + 1].start_unix_ms);
}

struct StartFailureCase {
  const char* name;
  RecorderError error;
  RecorderSourceState state;
  const char* gap_reason;
  std::size_t start_failed_diagnostics;
};

TEST_F(WorkerFixture, StartFailuresShowTheirStateAndStoreAGapPerAttempt) {
  const RecorderError permission = RecorderError::of(RecorderError::Kind::MicrophoneNotAuthorized);
  const RecorderError no_device = RecorderError::of(RecorderError::Kind::InputDeviceMissing);
  const RecorderError not_running = RecorderError::with_message(RecorderError::Kind::TargetNotRunning, "x");
  const std::vector<StartFailureCase> cases = {
      {"permission", permission, {RecorderSourceState::PermissionRequired{permission.text()}}, "source_unavailable", 0},
      {"no device", no_device, {RecorderSourceState::Error{no_device.text()}}, "error", 2},
      {"not running", not_running, {RecorderSourceState::Unavailable{not_running.text()}}, "source_unavailable", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    fs::remove_all(root);
    SetUp();
    FakeRecorder recorder({c.error}, true);
    start(recorder);
    ASSERT_TRUE(eventually([&] { return gaps().size() >= 2; }));
    EXPECT_EQ(entry().state, c.state);
    stop_and_join();
    ASSERT_TRUE(*result);
    const auto g = gaps();
    for (const auto& gap : g) {
      EXPECT_EQ(gap.reason, c.gap_reason);
      EXPECT_EQ(gap.detail, c.error.text());
      EXPECT_LT(gap.start, gap.end);
    }
    EXPECT_GE(codes_of(DiagnosticCode::RecordingStartFailed), std::min<std::size_t>(c.start_failed_diagnostics, 2));
    if (c.start_failed_diagnostics == 0) {
      EXPECT_EQ(codes_of(DiagnosticCode::RecordingStartFailed), 0u);
    }
    EXPECT_TRUE(chunks().empty());
  }
}

TEST_F(WorkerFixture, SessionFailureKeepsTheBufferedAudioAndStoresTheRestAsAnErrorGap) {
  SessionScript stalled;
  stalled.fail_at_poll = 3;
  stalled.failure = RecorderError::with_message(RecorderError::Kind::StreamCallback,
                                                "microphone PCM has not advanced for 2000 ms");
  stalled.buffered_ms = 300;
  FakeRecorder recorder({stalled});
  start(recorder);
  ASSERT_TRUE(eventually([&] { return recorder.started() >= 2 && chunks().size() >= 2; }));
  stop_and_join();
  ASSERT_TRUE(*result);

  const std::string t = "stream callback failed: microphone PCM has not advanced for 2000 ms";
  const auto all = chunks();
  const auto& last = all[0];
  EXPECT_EQ(last.end_unix_ms - last.start_unix_ms, 300u);
  EXPECT_EQ(decoded_samples(root / last.relative_path), 300u * 24);
  const auto g = gaps();
  ASSERT_GE(g.size(), 1u);
  EXPECT_EQ(g[0].reason, "error");
  EXPECT_EQ(g[0].detail, t);
  EXPECT_EQ(g[0].start, last.end_unix_ms);
  EXPECT_GE(g[0].end - g[0].start, 150u);  // at least the retry delay, less what the audio covered
  EXPECT_NE(all[1].session_id, last.session_id);
  EXPECT_GE(all[1].start_unix_ms, g[0].end);
  EXPECT_EQ(codes_of(DiagnosticCode::RecordingStalled), 1u);
}

TEST_F(WorkerFixture, PermissionLostMidSessionShowsPermissionRequired) {
  SessionScript revoked;
  revoked.fail_at_poll = 2;
  revoked.failure = RecorderError::of(RecorderError::Kind::MicrophoneNotAuthorized);
  FakeRecorder recorder({revoked});
  start(recorder);
  ASSERT_TRUE(eventually([&] {
    return std::holds_alternative<RecorderSourceState::PermissionRequired>(entry().state.value);
  }));
  ASSERT_TRUE(eventually([&] { return !gaps().empty(); }));
  stop_and_join();
  const auto g = gaps();
  EXPECT_EQ(g[0].reason, "source_unavailable");
  EXPECT_EQ(g[0].detail, revoked.failure.text());
}

TEST_F(WorkerFixture, DrainFailureStoresTheChunkAsAnErrorGapAndRestartsAtOnce) {
  SessionScript short_audio;
  short_audio.drain_failure = RecorderError::not_enough_samples(9600, 100);
  FakeRecorder recorder({short_audio});
  start(recorder);
  ASSERT_TRUE(eventually([&] { return !chunks().empty(); }));
  stop_and_join();
  // The error gap, then at most a short gap while the next session opens, then its first chunk.
  const auto g = gaps();
  ASSERT_GE(g.size(), 1u);
  ASSERT_LE(g.size(), 2u);
  EXPECT_EQ(g[0].reason, "error");
  EXPECT_EQ(g[0].detail, "recording callback did not provide enough samples: expected_samples=9600 available_samples=100");
  if (g.size() == 2) {
    EXPECT_EQ(g[1].detail, "capture session starting; no audio yet");
    EXPECT_EQ(g[1].start, g[0].end);
  }
  EXPECT_EQ(g.back().end, chunks().front().start_unix_ms);
}

TEST_F(WorkerFixture, WallClockJumpDropsTheChunkAsASleepGap) {
  auto offset = std::make_shared<std::atomic<std::uint64_t>>(0);
  WorkerClock clock;
  clock.wall_ms = [offset]() -> Result<std::uint64_t, ContinuousRecorderError> {
    VD_TRY(unix_time_ms());
    return unix_time_ms().value() + offset->load();
  };
  FakeRecorder recorder;
  start(recorder, false, clock);
  ASSERT_TRUE(eventually([&] { return chunks().size() >= 1; }));
  offset->store(10'000);  // the computer "slept" for 10 s
  ASSERT_TRUE(eventually([&] { return !gaps().empty(); }));
  ASSERT_TRUE(eventually([&] { return recorder.started() >= 2; }));
  stop_and_join();
  const auto g = gaps();
  EXPECT_EQ(g[0].reason, "sleep");
  EXPECT_EQ(g[0].detail.rfind("wall clock and monotonic duration diverged: wall_elapsed_ms=", 0), 0u) << g[0].detail;
  EXPECT_NE(g[0].detail.find(" monotonic_elapsed_ms="), std::string::npos);
}

// The source's coverage over [from, to): the intervals that are neither covered nor a gap of
// one of the `allowed` reasons, as text ("" when there are none).
std::string uncovered(SqliteRecordingStore& store, const RecordingSource& source, std::uint64_t from, std::uint64_t to,
                      const std::vector<domain::RecordingGapReason>& allowed) {
  std::string out;
  for (const auto& i : store.coverage_for_source(source, from, to).value().intervals) {
    const auto* gap = std::get_if<domain::RecordingCoverageState::Gap>(&i.state.value);
    if (gap == nullptr || std::find(allowed.begin(), allowed.end(), gap->reason) != allowed.end()) continue;
    out += std::string(domain::storage_value(gap->reason)) + " " + std::to_string(i.range.start_unix_ms) + ".." +
           std::to_string(i.range.end_unix_ms) + " (" + gap->detail + ") ";
  }
  return out;
}

// The finished chunk audio files under the chunk tree.
std::size_t chunk_files(const fs::path& root) {
  std::size_t n = 0;
  if (!fs::exists(root / "chunks")) return 0;
  for (const auto& e : fs::recursive_directory_iterator(root / "chunks")) {
    n += e.path().extension() == ".wav" || e.path().extension() == ".opus";
  }
  return n;
}

// The index refuses one kind of row for a while (as a disk that fails the index's writes
// would). The worker goes on recording: every chunk's files are written at once, the refused
// rows are held, and once the index takes rows again everything is listed in order, with no
// error gap and no uncovered time; the worker never ends.
struct IndexFailureCase {
  const char* name;
  const char* table;
  bool pause;  // a pause makes a gap row while the index refuses
};

class IndexWriteFailures : public WorkerFixture,
                           public ::testing::WithParamInterface<std::tuple<IndexFailureCase, bool>> {};

TEST_P(IndexWriteFailures, HoldTheRowsAndLoseNoAudio) {
  const auto& [c, opus] = GetParam();
  fs::create_directories(root);
  {
    auto store = reader();
    ASSERT_TRUE(store.connection().execute_batch(std::string("CREATE TRIGGER refuse BEFORE INSERT ON ") + c.table +
                                                 " BEGIN SELECT RAISE(ABORT, 'disk I/O error'); END;"));
  }
  FakeRecorder recorder;
  start(recorder, opus);
  ASSERT_TRUE(eventually([&] { return chunk_files(root) >= 2; }));
  if (c.pause) {
    shared.paused->store(true);
    ASSERT_TRUE(eventually([&] { return entry().state == RecorderSourceState{RecorderSourceState::Paused{}}; }));
    std::this_thread::sleep_for(300ms);
    shared.paused->store(false);
    const std::size_t before = chunk_files(root);
    ASSERT_TRUE(eventually([&] { return chunk_files(root) >= before + 2; }));
  }
  // The failure shows while the rows are held, and the worker goes on.
  ASSERT_TRUE(eventually([&] {
    const auto now = entry();
    const auto* e = std::get_if<RecorderSourceState::Error>(&now.state.value);
    return e != nullptr && e->detail.find("disk I/O error") != std::string::npos;
  }));
  EXPECT_FALSE(finished());
  const std::size_t on_disk = chunk_files(root);
  ASSERT_TRUE(reader().connection().execute_batch("DROP TRIGGER refuse;"));
  ASSERT_TRUE(eventually([&] { return chunks().size() >= on_disk + 1; }));
  stop_and_join();
  ASSERT_TRUE(result.has_value() && *result) << result->error().text();

  const auto all = chunks();
  ASSERT_GE(all.size(), on_disk);
  auto store = reader();
  EXPECT_EQ(uncovered(store, mic, all.front().start_unix_ms, all.back().end_unix_ms,
                      {domain::RecordingGapReason::Paused, domain::RecordingGapReason::SourceUnavailable}),
            "");
  for (const auto& g : gaps()) EXPECT_NE(g.reason, "error") << g.detail;
  if (c.pause) {
    const auto g = gaps();
    EXPECT_TRUE(std::any_of(g.begin(), g.end(), [](const GapRow& r) { return r.reason == "paused"; }));
  }
  // Every session has its row, its snapshot and its end.
  auto open = store.connection()
                  .fetch_one("SELECT COUNT(*) FROM recording_sessions s JOIN recording_source_snapshots n "
                             "USING(session_id) WHERE s.end_reason = 'capture ended'")
                  .value();
  const std::set<std::string> sessions = [&] {
    std::set<std::string> ids;
    for (const auto& ch : all) ids.insert(ch.session_id);
    return ids;
  }();
  EXPECT_EQ(static_cast<std::size_t>(open.get_i64(0).value()), sessions.size());
}

INSTANTIATE_TEST_SUITE_P(
    Rows, IndexWriteFailures,
    ::testing::Combine(::testing::Values(IndexFailureCase{"SessionRow", "recording_sessions", false},
                                         IndexFailureCase{"SnapshotRow", "recording_source_snapshots", false},
                                         IndexFailureCase{"GapRow", "recording_events", true},
                                         IndexFailureCase{"ChunkRow", "recording_chunks", false}),
                       ::testing::Bool()),
    [](const auto& info) {
      return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) ? "Opus" : "Wav");
    });

// A stop while the disk refuses a step of every chunk write: each chunk held is staged in
// `partial/` where the disk takes its files (renames failing), and the next start lists them
// all; where it takes nothing, the time of each is stored as an error gap with the failure.
struct StopCase {
  const char* name;
  ChunkWriteStep step;
  int code;
  bool staged;
};

class StopWhileWritesFail : public WorkerFixture, public ::testing::WithParamInterface<StopCase> {};

TEST_P(StopWhileWritesFail, StagesEveryHeldChunkOrStoresItsTime) {
  const StopCase c = GetParam();
  auto failing = std::make_shared<std::atomic<bool>>(false);
  WorkerClock clock;
  clock.write_faults = [failing, c](ChunkWriteStep step) { return failing->load() && step == c.step ? c.code : 0; };
  FakeRecorder recorder;
  start(recorder, false, clock);
  ASSERT_TRUE(eventually([&] { return chunks().size() >= 1; }));
  failing->store(true);
  ASSERT_TRUE(eventually([&] { return std::holds_alternative<RecorderSourceState::Error>(entry().state.value); }));
  std::this_thread::sleep_for(1300ms);  // three more chunks held
  const std::uint64_t stop_at = unix_time_ms().value();
  stop_and_join();
  ASSERT_TRUE(result.has_value() && *result) << result->error().text();

  std::size_t staged_audio = 0;
  for (const auto& e : fs::directory_iterator(root / "partial")) staged_audio += e.path().string().ends_with(".wav.partial");
  // A full disk leaves at most the torn front of each in `partial/`.
  if (c.staged) {
    EXPECT_GE(staged_audio, 4u);
  }

  // A new start's sweep lists what was staged.
  {
    auto store = reader();
    test::FakeLogger logger;
    ASSERT_TRUE(sweep_orphaned_chunk_files(root, store, logger).ok());
  }
  auto store = reader();
  const auto all = chunks();
  ASSERT_FALSE(all.empty());
  EXPECT_GE(std::max(all.back().end_unix_ms, gaps().empty() ? 0 : gaps().back().end), stop_at);
  if (c.staged) {
    EXPECT_EQ(uncovered(store, mic, all.front().start_unix_ms, stop_at, {}), "");
  } else {
    EXPECT_EQ(uncovered(store, mic, all.front().start_unix_ms, stop_at, {domain::RecordingGapReason::Error}), "");
    const auto g = gaps();
    ASSERT_FALSE(g.empty());
    for (const auto& r : g) {
      EXPECT_EQ(r.reason, "error");
      EXPECT_EQ(r.detail.rfind("failed to write recording chunk partial: ", 0), 0u) << r.detail;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Steps, StopWhileWritesFail,
                         ::testing::Values(StopCase{"RenamesFail", ChunkWriteStep::MoveAudio, EIO, true},
                                           StopCase{"DiskFull", ChunkWriteStep::WriteAudio, ENOSPC, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A disk that takes none of the chunks for longer than the worker may hold in memory: the worker
// stages what it can, stores the time of the rest as an error gap with the failure, and ends
// with the failure.
TEST_F(WorkerFixture, MoreThanTheHeldBoundStagesWhatItCanAndEndsTheWorker) {
  auto failing = std::make_shared<std::atomic<bool>>(false);
  WorkerClock clock;
  clock.write_faults = [failing](ChunkWriteStep step) {
    return failing->load() && step == ChunkWriteStep::MoveAudio ? EIO : 0;
  };
  FakeRecorder recorder;
  // About three 400 ms WAV chunks.
  start(recorder, false, clock, 400ms, 60'000);
  ASSERT_TRUE(eventually([&] { return chunks().size() >= 1; }));
  failing->store(true);
  ASSERT_TRUE(eventually([&] { return finished(); }));
  ASSERT_FALSE(*result);
  const std::string text = result->error().text();
  EXPECT_EQ(text.rfind("microphone recorder worker failed: failed to finalize recording chunk: rename: ", 0), 0u) << text;
  EXPECT_NE(text.find(" of them are staged in partial/"), std::string::npos) << text;
  EXPECT_TRUE(result->error().disk_failed);
  // The coverage mark reaches the end of what was staged.
  std::size_t staged = 0;
  for (const auto& e : fs::directory_iterator(root / "partial")) staged += e.path().string().ends_with(".wav.partial");
  EXPECT_GE(staged, 3u);
  EXPECT_GT(shared.covered_until->load(), chunks().back().end_unix_ms);
}

// ---- the service's coverage -----------------------------------------------------------------

// The recorder service with real workers on a scripted recorder, the microphone registered:
// coverage from the service's start to the end of what it stored must have no "missing" time.
struct ServiceCoverage : ::testing::Test {
  test::TempDir dir;
  fs::path root = dir.path() / "recording";
  RecordingSource mic = RecordingSource::microphone();

  // The service's log lines, in a file the test reads.
  fs::path log = dir.path() / "recorder.log";
  UniqueFd log_fd{::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600)};

  std::unique_ptr<test::RunningService> start(ports::Recorder& recorder, std::uint64_t held_audio_bytes = 64ull << 20) {
    fs::create_directories(root);
    FileRecordingSourcesStore sources(root / "sources.json");
    auto current = sources.load();
    EXPECT_TRUE(current.ok());
    domain::RecordingSources next;
    next.sources.push_back({mic, "Built-in", true});
    EXPECT_TRUE(sources.save(current.ok() ? current->revision : 0, next).ok());
    SourceWorkerBody body = [&recorder](SourceWorkerStart w) {
      return run_source_worker(recorder, w.source, w.display_name, w.recording_root, w.retention_ms, w.max_bytes,
                               w.settings, w.shared, w.logger);
    };
    auto service = std::make_unique<test::RunningService>(root, body, WorkerSettings{400ms, 200ms, false, held_audio_bytes},
                                                          std::make_shared<diagnostics::LogSink>(log_fd.get()));
    EXPECT_TRUE(service->wait_ready());
    return service;
  }

  SqliteRecordingStore reader() { return SqliteRecordingStore::open(root).value(); }
  std::size_t chunk_count() { return reader().chunks_for_source_range(mic, 0, UINT64_MAX >> 2).value().size(); }
  // The end of the last chunk or gap of the microphone.
  std::uint64_t stored_until() {
    auto row = reader()
                   .connection()
                   .fetch_one("SELECT MAX(e) FROM (SELECT MAX(end_unix_ms) AS e FROM recording_chunks UNION ALL "
                              "SELECT MAX(end_unix_ms) FROM recording_events)")
                   .value();
    return static_cast<std::uint64_t>(row.get_i64(0).value());
  }
  std::vector<domain::RecordingCoverageInterval> coverage(std::uint64_t from, std::uint64_t to) {
    return reader().coverage_for_source(mic, from, to).value().intervals;
  }
  static std::string holes(const std::vector<domain::RecordingCoverageInterval>& intervals) {
    std::string out;
    for (const auto& i : intervals) {
      const auto* gap = std::get_if<domain::RecordingCoverageState::Gap>(&i.state.value);
      if (gap && gap->reason == domain::RecordingGapReason::Missing) {
        out += std::to_string(i.range.start_unix_ms) + ".." + std::to_string(i.range.end_unix_ms) + " ";
      }
    }
    return out;
  }
};

TEST_F(ServiceCoverage, TimeBeforeTheFirstAudioIsAGapFromTheServiceStart) {
  SessionScript late;
  late.startup = 700ms;
  FakeRecorder recorder({late}, true);
  auto service = start(recorder);
  const std::uint64_t started_at = service->status().started_at_unix_ms;
  ASSERT_TRUE(eventually([&] { return chunk_count() >= 2; }));
  service.reset();

  const auto intervals = coverage(started_at, stored_until());
  ASSERT_FALSE(intervals.empty());
  EXPECT_EQ(holes(intervals), "");
  const auto* first = std::get_if<domain::RecordingCoverageState::Gap>(&intervals.front().state.value);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->reason, domain::RecordingGapReason::SourceUnavailable);
  EXPECT_EQ(first->detail, "capture session starting; no audio yet");
  EXPECT_GE(intervals.front().range.end_unix_ms - started_at, 500u);
}

TEST_F(ServiceCoverage, TheSpanOfAFailedWorkerIsAnErrorGapWithItsText) {
  FakeRecorder recorder;
  // A file where the chunk writer wants its folder: every chunk write fails until it is gone.
  fs::create_directories(root);
  { SqliteRecordingStore made = SqliteRecordingStore::open(root).value(); }
  fs::create_directory_symlink("/proc/self/fdinfo", root / "chunks");
  auto service = start(recorder, 60'000);
  const std::uint64_t started_at = service->status().started_at_unix_ms;
  ASSERT_TRUE(eventually([&] {
    return read_file(log).value_or("").find("; the source starts again as soon as the disk takes a write") !=
           std::string::npos;
  }));
  fs::remove(root / "chunks");
  ASSERT_TRUE(eventually([&] { return chunk_count() >= 2; }));
  service.reset();

  const auto intervals = coverage(started_at, stored_until());
  EXPECT_EQ(holes(intervals), "");
  bool failure_gap = false;
  for (const auto& i : intervals) {
    const auto* gap = std::get_if<domain::RecordingCoverageState::Gap>(&i.state.value);
    if (gap && gap->reason == domain::RecordingGapReason::Error) {
      // Stored by the worker for the chunks it could not stage, or by the service for the time
      // until the next worker.
      EXPECT_NE(gap->detail.find("failed to create recording chunk directory: "), std::string::npos) << gap->detail;
      failure_gap = true;
    }
  }
  EXPECT_TRUE(failure_gap);
}

// A chunk that cannot be stored is held and written again; the source shows the failure while
// it is held. When the disk takes none while more is held than memory allows, the worker ends and the service says so in its
// log with the cause; the source starts again as soon as the disk takes a write, and is active
// as soon as its audio flows.
TEST_F(ServiceCoverage, AChunkThatCannotBeStoredIsHeldShownAndLoggedAndTheSourceRecordsAgain) {
  FakeRecorder recorder;
  fs::create_directories(root);
  { SqliteRecordingStore made = SqliteRecordingStore::open(root).value(); }
  // The user's other disk, taking no folder.
  fs::create_directory_symlink("/proc/self/fdinfo", root / "chunks");
  auto service = start(recorder, 60'000);
  const std::string cause = "failed to create recording chunk directory: ";
  auto state_is = [&](auto check) {
    return eventually([&] {
      const auto status = service->status();
      return status.sources.size() == 1 && check(status.sources[0].state, status.state);
    });
  };
  using domain::RecorderSourceState;
  EXPECT_TRUE(state_is([&](const RecorderSourceState& s, domain::RecorderRunState run) {
    const auto* error = std::get_if<RecorderSourceState::Error>(&s.value);
    return error != nullptr && error->detail.starts_with(cause) && run == domain::RecorderRunState::Degraded;
  }));
  const std::string ended = "microphone recorder worker failed: " + cause;
  ASSERT_TRUE(eventually([&] {
    return read_file(log).value_or("").find("; the source starts again as soon as the disk takes a write") !=
           std::string::npos;
  }));
  const std::string lines = read_file(log).value_or("");
  EXPECT_NE(lines.find("; the chunk is held and written again until the disk takes it"), std::string::npos) << lines;
  EXPECT_NE(lines.find(ended), std::string::npos) << lines;
  EXPECT_EQ(recorder.started(), 1) << "no new worker while the disk takes no write";
  EXPECT_TRUE(state_is([&](const RecorderSourceState& s, domain::RecorderRunState) {
    const auto* error = std::get_if<RecorderSourceState::Error>(&s.value);
    return error != nullptr && error->detail.starts_with(ended);
  }));

  fs::remove(root / "chunks");
  ASSERT_TRUE(eventually([&] { return recorder.started() >= 2; }));
  EXPECT_TRUE(state_is([&](const RecorderSourceState& s, domain::RecorderRunState run) {
    return s == RecorderSourceState{RecorderSourceState::Active{}} && run == domain::RecorderRunState::Active;
  }));
  ASSERT_TRUE(eventually([&] { return chunk_count() >= 1; }));
}

// A write that fails for a while (here the index refuses the chunk's row after its files are in
// place) holds its chunk: once the index takes rows again the same chunk is listed by the
// running worker, with the chunks after it, and no time is lost.
TEST_F(ServiceCoverage, AChunkWhoseWriteFailsForAWhileIsWrittenByTheRunningWorker) {
  FakeRecorder recorder;
  fs::create_directories(root);
  { SqliteRecordingStore made = SqliteRecordingStore::open(root).value(); }
  auto service = start(recorder);
  const std::uint64_t started_at = service->status().started_at_unix_ms;
  ASSERT_TRUE(eventually([&] { return chunk_count() >= 1; }));
  ASSERT_TRUE(reader().connection().execute_batch(
      "CREATE TRIGGER refuse_chunks BEFORE INSERT ON recording_chunks BEGIN SELECT RAISE(ABORT, 'disk I/O "
      "refused'); END;"));
  const std::size_t before = chunk_count();
  ASSERT_TRUE(eventually([&] {
    return read_file(log).value_or("").find("; the chunk is held and written again") != std::string::npos;
  }));
  ASSERT_TRUE(reader().connection().execute_batch("DROP TRIGGER refuse_chunks;"));
  ASSERT_TRUE(eventually([&] { return chunk_count() >= before + 3; }));
  const std::uint64_t restarts = recorder.started();
  service.reset();
  EXPECT_EQ(restarts, 1u) << "the worker never ended";
  EXPECT_EQ(holes(coverage(started_at, stored_until())), "");
  EXPECT_NE(read_file(log).value_or("").find("written after an earlier failure"), std::string::npos);
}

// A disk that takes no chunk for longer than ten short chunks: they are all held, in memory,
// and written by the same worker once the disk takes writes again; no time is lost and no error
// gap is stored.
TEST_F(ServiceCoverage, AFullDiskIsHeldPastTenShortChunksByTheSameWorker) {
  FakeRecorder recorder;
  fs::create_directories(root);
  { SqliteRecordingStore made = SqliteRecordingStore::open(root).value(); }
  auto service = start(recorder);
  const std::uint64_t started_at = service->status().started_at_unix_ms;
  ASSERT_TRUE(eventually([&] { return chunk_count() >= 1; }));
  const std::size_t before = chunk_count();
  fs::rename(root / "chunks", root / "elsewhere");
  fs::create_directory_symlink("/proc/self/fdinfo", root / "chunks");
  const std::uint64_t refused_from = unix_time_ms().value();
  ASSERT_TRUE(eventually([&] { return unix_time_ms().value() - refused_from >= 12 * 400 + 400; }));
  EXPECT_EQ(chunk_count(), before);
  fs::remove(root / "chunks");
  fs::rename(root / "elsewhere", root / "chunks");
  ASSERT_TRUE(eventually([&] { return chunk_count() >= before + 12; }));
  const std::uint64_t restarts = recorder.started();
  service.reset();
  EXPECT_EQ(restarts, 1u) << "the worker never ended";
  const auto intervals = coverage(started_at, stored_until());
  EXPECT_EQ(holes(intervals), "");
  for (const auto& i : intervals) {
    const auto* gap = std::get_if<domain::RecordingCoverageState::Gap>(&i.state.value);
    EXPECT_TRUE(gap == nullptr || gap->reason != domain::RecordingGapReason::Error) << gap->detail;
  }
}

// The index deleted while recording: the service builds a new one from the chunks' sidecars
// while the worker goes on capturing and holds its writes, then writes them to the new index.
// The worker never stops, so its session's chunks follow each other without a hole.
TEST_F(ServiceCoverage, AnIndexDeletedWhileRecordingIsRebuiltWithoutStoppingTheWorker) {
  FakeRecorder recorder;
  fs::create_directories(root);
  { SqliteRecordingStore made = SqliteRecordingStore::open(root).value(); }
  auto service = start(recorder);
  ASSERT_TRUE(eventually([&] { return chunk_count() >= 2; }));
  const std::size_t before = chunk_count();
  for (const char* name : {"index.sqlite3", "index.sqlite3-wal", "index.sqlite3-shm"}) fs::remove(root / name);
  ASSERT_TRUE(eventually([&] {
    return fs::exists(root / "index.sqlite3") && chunk_count() >= before + 3 &&
           read_file(log).value_or("").find("while recording goes on") != std::string::npos;
  }));
  const std::uint64_t restarts = recorder.started();
  service.reset();
  EXPECT_EQ(restarts, 1u) << "the worker never stopped";
  const auto all = reader().chunks_for_source_range(mic, 0, UINT64_MAX >> 2).value();
  ASSERT_GE(all.size(), before + 3);
  for (std::size_t i = 0; i + 1 < all.size(); ++i) {
    EXPECT_EQ(all[i].session_id, all[0].session_id);
    EXPECT_EQ(all[i].end_unix_ms, all[i + 1].start_unix_ms) << i;
  }
  EXPECT_EQ(holes(coverage(all.front().start_unix_ms, all.back().end_unix_ms)), "");
}

TEST(ManagedSourceWorkerTest, JoinReturnsTheResultAndTurnsAPanicIntoAnError) {
  auto shared = RecorderSharedState::make({}, false).for_worker();
  auto ok = ManagedSourceWorker::spawn(shared, [] { return Result<void, ContinuousRecorderError>{}; });
  EXPECT_TRUE(eventually([&] { return ok.is_finished(); }));
  EXPECT_TRUE(std::move(ok).join(RecordingSource::microphone()));

  auto panics = ManagedSourceWorker::spawn(shared, []() -> Result<void, ContinuousRecorderError> {
    throw std::runtime_error("boom");
  });
  auto r = std::move(panics).join(RecordingSource::application("com.example.Talk"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "application:com.example.Talk recorder worker failed: worker panicked");
}

TEST(RecordingDiagnostic, ClassifiesByWordsOfTheText) {
  const std::vector<std::pair<std::string, DiagnosticCode>> cases = {
      {"microphone access is not authorized; allow access", DiagnosticCode::RecordingPermissionDenied},
      {"failed to WRITE file: Permission denied", DiagnosticCode::RecordingPermissionDenied},
      {"failed to write recording chunk partial: No space left on device", DiagnosticCode::RecordingStorageFailed},
      {"Read-only file system", DiagnosticCode::RecordingStorageFailed},
      {"stream callback failed: microphone PCM has not advanced for 2000 ms", DiagnosticCode::RecordingStalled},
      {"recording callback did not provide enough samples: expected_samples=1", DiagnosticCode::RecordingStalled},
      {"default input device is not available", DiagnosticCode::RecordingStartFailed},
  };
  for (const auto& [text, code] : cases) {
    EXPECT_EQ(recording_diagnostic(text, DiagnosticCode::RecordingStartFailed), code) << text;
  }
}

TEST(SetSourceState, BreadcrumbsAndDiagnosticsOnlyOnAChangeOfKind) {
  test::FakeReportSink sink;
  auto* previous = diagnostics::set_report_sink(&sink);
  const RecordingSource mic = RecordingSource::microphone();
  const RecordingSource app = RecordingSource::application("com.example.Talk");
  domain::RecorderStatus status;
  status.sources.push_back({mic, {RecorderSourceState::Starting{}}, std::nullopt});
  status.sources.push_back({app, {RecorderSourceState::Starting{}}, std::nullopt});
  auto shared = RecorderSharedState::make(std::move(status), false);

  set_source_state(shared, mic, {RecorderSourceState::Active{}});
  set_source_state(shared, mic, {RecorderSourceState::Active{}});
  EXPECT_EQ(status_snapshot(shared).state, domain::RecorderRunState::Starting);
  set_source_state(shared, app, {RecorderSourceState::Error{"one"}});
  set_source_state(shared, app, {RecorderSourceState::Error{"disk full"}});
  EXPECT_EQ(status_snapshot(shared).sources[1].state, RecorderSourceState{RecorderSourceState::Error{"disk full"}});
  EXPECT_EQ(status_snapshot(shared).state, domain::RecorderRunState::Degraded);
  update_finalized_status(shared, app, 1234, 99);
  auto snap = status_snapshot(shared);
  EXPECT_EQ(snap.state, domain::RecorderRunState::Active);
  EXPECT_EQ(snap.sources[1].latest_finalized_unix_ms, 1234u);
  EXPECT_EQ(snap.disk_usage_bytes, 99u);
  shared.paused->store(true);
  set_source_state(shared, mic, {RecorderSourceState::Stopped{}});
  EXPECT_EQ(status_snapshot(shared).state, domain::RecorderRunState::Paused);

  EXPECT_EQ(sink.states(), std::vector<diagnostics::StateChange>{diagnostics::StateChange::RecordingActive});
  EXPECT_EQ(sink.codes(), std::vector<DiagnosticCode>{DiagnosticCode::RecordingFailed});
  diagnostics::set_report_sink(previous);
}

TEST(SessionIdentifier, CarriesTimeKeyProcessAndSequence) {
  const auto a = next_session_sequence();
  const auto b = next_session_sequence();
  EXPECT_EQ(b, a + 1);
  EXPECT_EQ(session_identifier(1700000000000, RecordingSource::microphone(), 4242, 7),
            "1700000000000-microphone-4242-7");
}

}  // namespace
}  // namespace vd::adapters
