// Voice activity, range suggestions and silence upkeep over chunks written by the real chunk
// writer into a temporary recording root.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <tuple>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "adapters/audio_codec/audio_codec.hpp"
#include "adapters/continuous_recorder/silence_maintenance.hpp"
#include "adapters/continuous_recorder/source_worker.hpp"
#include "adapters/recording_chunk_writer/recording_chunk_writer.hpp"
#include "adapters/recording_store/silence.hpp"
#include "adapters/recording_store/sqlite_recording_store.hpp"
#include "adapters/recording_suggestion/recording_suggestion.hpp"
#include "common/files.hpp"
#include "common/json.hpp"
#include "platform/resample/resampler.hpp"
#include "platform/vad/fvad.hpp"
#include "support/pulse_server.hpp"
#include "support/temp_dir.hpp"
#include "support/wav_bytes.hpp"

namespace vd::adapters {
namespace {

namespace fs = std::filesystem;
namespace rs = recording_suggestion;

constexpr std::uint64_t kT0 = 1'700'000'040'000;  // a whole minute
constexpr std::uint64_t kMinute = 60'000;
constexpr std::size_t kChunkSamples = 1'440'000;  // 60 s at 24 kHz

// Speech at 24 kHz, repeated back to back to fill a 60-second chunk.
std::vector<std::int16_t> speech_minute() {
  static const std::vector<std::int16_t> minute = [] {
    test::TempDir dir;
    const fs::path wav = dir.path() / "speech.wav";
    EXPECT_TRUE(test::PulseServer::speech_wav(
        "We should move the launch to Thursday and tell the whole team about the new schedule today", wav));
    auto bytes = audio_codec::read(wav);
    EXPECT_TRUE(bytes.ok());
    auto parsed = audio_codec::parse_wav(*bytes);
    auto samples = audio_codec::read_wav_pcm16(*parsed);
    std::vector<std::int16_t> out;
    while (out.size() < kChunkSamples) out.insert(out.end(), samples->begin(), samples->end());
    out.resize(kChunkSamples);
    return out;
  }();
  return minute;
}

TEST(Fvad, FindsSpeechAndNotDigitalSilence) {
  const std::vector<std::int16_t> speech = speech_minute();
  // 10 s of each, at the 24 kHz of the recording: the frames are resampled to 16 kHz.
  const std::span<const std::int16_t> ten_seconds(speech.data(), 240'000);
  const auto voiced = rs::microphone_frames(ten_seconds, 24000);
  EXPECT_GT(voiced.size(), 200u);  // of 333 frames
  const std::vector<std::int16_t> zeros(240'000, 0);
  EXPECT_TRUE(rs::microphone_frames(zeros, 24000).empty());

  auto vad = ::platform::vad::Fvad::create();
  ASSERT_TRUE(vad);
  EXPECT_TRUE(vad->set_mode(2));
  EXPECT_FALSE(vad->set_mode(4));
  EXPECT_FALSE(vad->set_sample_rate(44100));
  EXPECT_EQ(vad->process(std::span<const std::int16_t>(zeros.data(), 481)), -1);  // not 10/20/30 ms
  EXPECT_EQ(vad->process(std::span<const std::int16_t>(zeros.data(), 480)), 0);
}

TEST(RecordingSuggestion, DownmixAndFixedVoiceRanges) {
  EXPECT_EQ(rs::to_mono(std::vector<std::int16_t>{-1, 0, 5, 6, 7}, 2), (std::vector<std::int16_t>{0, 5}));
  auto bad = rs::fixed_voice_ranges(std::vector<std::uint8_t>{1, 2, 3}, 1000);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().kind, ports::TranscriberError::Kind::InvalidInput);
  // Speech, 3 s of silence, speech: two ranges, each widened by 150 ms.
  const std::vector<std::int16_t> speech = speech_minute();
  std::vector<std::int16_t> clip(speech.begin(), speech.begin() + 48'000);
  clip.insert(clip.end(), 72'000, 0);
  clip.insert(clip.end(), speech.begin(), speech.begin() + 48'000);
  auto ranges = rs::fixed_voice_ranges(test::make_wav(clip), 7000);
  ASSERT_TRUE(ranges.ok());
  ASSERT_EQ(ranges->size(), 2u);
  EXPECT_LT((*ranges)[0].second, 2400u);
  EXPECT_GE((*ranges)[1].first, 4800u);
  EXPECT_LE((*ranges)[1].second, 7000u);
}

// Voice activity measured the plain way: the whole mono chunk taken to 16 kHz (nearest lower
// sample), then one detector over its 30 ms frames. Returns (first ms, end ms, voiced frames).
std::tuple<std::uint64_t, std::uint64_t, std::uint64_t> reference_voice(const std::vector<std::int16_t>& mono,
                                                                         std::uint32_t rate) {
  // The whole chunk through the detector's resampler at once: the measure resamples it piece by piece.
  std::vector<std::int16_t> at16;
  if (rate == 16000) {
    at16 = mono;
  } else {
    auto resampler = vd::platform::resample::Resampler::create(rate, 16000);
    EXPECT_TRUE(resampler.ok());
    if (!resampler.ok()) return {0, 0, 0};
    resampler->process(mono, at16);
    resampler->finish(at16);
  }
  auto vad = ::platform::vad::Fvad::create();
  EXPECT_TRUE(vad && vad->set_sample_rate(16000) && vad->set_mode(2));
  std::uint64_t first = 0, end = 0, count = 0;
  for (std::size_t k = 0; (k + 1) * 480 <= at16.size(); ++k) {
    if (vad->process(std::span<const std::int16_t>(at16.data() + k * 480, 480)) != 1) continue;
    if (count++ == 0) first = k * 30;
    end = k * 30 + 30;
  }
  return {first, end, count};
}

// The recorder measures a chunk it has just written from the bytes still in memory: what it
// stores must be what the plain measure and reading the file back give, for every kind of WAV
// it may meet.
TEST(RecordingSuggestion, ActivityMeasuredInMemoryEqualsTheFileRead) {
  test::TempDir dir;
  const fs::path root = dir.path() / "recording";
  auto opened = SqliteRecordingStore::open(root);
  ASSERT_TRUE(opened.ok()) << opened.error().text();
  SqliteRecordingStore store = std::move(*opened);
  ASSERT_TRUE(store.begin_session("s", kT0).ok());
  FileRecordingChunkWriter writer(root, store, false);

  const std::vector<std::int16_t> speech = speech_minute();
  // Speech then a half-minute of zeros, so that the active span ends inside the chunk.
  std::vector<std::int16_t> half(speech.begin(), speech.begin() + kChunkSamples / 2);
  half.resize(kChunkSamples, 0);
  std::vector<std::int16_t> stereo;
  for (std::size_t i = 0; i < 16000 * 20; ++i) {
    stereo.push_back(speech[i]);
    stereo.push_back(static_cast<std::int16_t>(-speech[i] / 2));
  }
  std::vector<std::int16_t> stereo_mono;
  for (std::size_t i = 0; i + 1 < stereo.size(); i += 2) {
    stereo_mono.push_back(static_cast<std::int16_t>((stereo[i] + stereo[i + 1]) / 2));
  }
  struct Case {
    const char* name;
    domain::RecordingSource source;
    std::vector<std::uint8_t> wav;
    std::vector<std::int16_t> mono;  // for the plain measure; empty: not a microphone case
    std::uint32_t rate;
  };
  const std::vector<std::int16_t> zeros(48'000, 0);
  const std::vector<Case> cases = {
      {"microphone speech", domain::RecordingSource::microphone(), test::make_wav(speech), speech, 24000},
      {"microphone half speech", domain::RecordingSource::microphone(), test::make_wav(half), half, 24000},
      {"microphone zeros", domain::RecordingSource::microphone(), test::make_wav(zeros), zeros, 24000},
      {"application half speech", domain::RecordingSource::application("org.example.App"), test::make_wav(half), {}, 24000},
      {"microphone stereo 16 kHz", domain::RecordingSource::microphone(), test::make_wav(stereo, 16000, 2), stereo_mono,
       16000},
  };
  std::uint64_t start = kT0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ports::RecordedChunk chunk;
    chunk.source = c.source;
    chunk.session_id = "s";
    chunk.start_unix_ms = start;
    chunk.end_unix_ms = start + kMinute;
    chunk.audio.bytes = c.wav;
    start += kMinute;
    auto written = writer.write_wav_chunk(chunk);
    ASSERT_TRUE(written.ok()) << written.error().message;

    auto from_file = rs::analyze_wav(root / written->relative_path, written->chunk_id, written->start_unix_ms, c.source);
    ASSERT_TRUE(from_file.ok() && *from_file);
    auto cached = rs::cache_recording_chunk_activity(store, *written, chunk.audio.bytes);
    ASSERT_TRUE(cached.ok()) << cached.error().text();
    ASSERT_TRUE(*cached);
    EXPECT_EQ(**cached, **from_file);
    if (!c.mono.empty()) {
      const auto [first, end, frames] = reference_voice(c.mono, c.rate);
      EXPECT_EQ((*cached)->active_duration_ms, frames * 30);
      if (frames > 0) {
        EXPECT_EQ((*cached)->first_active_unix_ms, written->start_unix_ms + first);
        EXPECT_EQ((*cached)->last_active_unix_ms, written->start_unix_ms + end);
      } else {
        EXPECT_FALSE((*cached)->first_active_unix_ms);
      }
    }
    auto stored = store.recording_activity(written->chunk_id, rs::kDetectorVersion);
    ASSERT_TRUE(stored.ok() && *stored);
    EXPECT_EQ(**stored, **from_file);
  }

  // A WAV it cannot read is an error in the file's name, and nothing is stored.
  ports::StoredRecordingChunk ghost;
  ghost.chunk_id = "ghost";
  ghost.source = domain::RecordingSource::microphone();
  ghost.relative_path = "chunks/ghost.wav";
  auto bad = rs::cache_recording_chunk_activity(store, ghost, std::vector<std::uint8_t>{1, 2, 3});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().kind, rs::RecordingSuggestionError::Kind::Read);
  EXPECT_EQ(bad.error().path, (root / "chunks/ghost.wav").string());
}

// An hour of microphone chunks: speech in minutes 10-12 and 40-42, digital zeros elsewhere.
class RecordedHour : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = SqliteRecordingStore::open(root());
    ASSERT_TRUE(opened.ok()) << opened.error().text();
    store_ = std::make_unique<SqliteRecordingStore>(std::move(*opened));
    ASSERT_TRUE(store_->begin_session("session-1", kT0).ok());
    ASSERT_TRUE(store_->snapshot_source("session-1", domain::RecordingSource::microphone(), "Microphone").ok());
    FileRecordingChunkWriter writer(root(), *store_, false);
    const std::vector<std::int16_t> zeros(kChunkSamples, 0);
    for (std::uint64_t m = 0; m < 60; ++m) {
      const bool speech = (m >= 10 && m <= 12) || (m >= 40 && m <= 42);
      ports::RecordedChunk chunk;
      chunk.source = domain::RecordingSource::microphone();
      chunk.session_id = "session-1";
      chunk.start_unix_ms = kT0 + m * kMinute;
      chunk.end_unix_ms = chunk.start_unix_ms + kMinute;
      chunk.audio.bytes = test::make_wav(speech ? speech_minute() : zeros);
      auto written = writer.write_wav_chunk(chunk);
      ASSERT_TRUE(written.ok()) << written.error().message;
      chunks_.push_back(*written);
    }
  }
  fs::path root() const { return dir_.path() / "recording"; }

  test::TempDir dir_;
  std::unique_ptr<SqliteRecordingStore> store_;
  std::vector<ports::StoredRecordingChunk> chunks_;
};

TEST_F(RecordedHour, SuggestsTheTwoConversationsNewestFirst) {
  auto read_only = rs::suggest_recording_ranges_read_only(*store_, kT0, kT0 + 60 * kMinute);
  ASSERT_TRUE(read_only.ok()) << read_only.error().text();
  // Nothing was cached by the read-only suggestion.
  auto none = store_->recording_activity(chunks_[10].chunk_id, rs::kDetectorVersion);
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(*none);

  auto report = rs::suggest_recording_ranges(*store_, kT0, kT0 + 60 * kMinute);
  ASSERT_TRUE(report.ok()) << report.error().text();
  EXPECT_EQ(*report, *read_only);
  for (int m : {10, 11, 12, 40, 41, 42}) {
    auto cached = store_->recording_activity(chunks_[m].chunk_id, rs::kDetectorVersion);
    ASSERT_TRUE(cached.ok() && *cached);
    EXPECT_GE((*cached)->active_duration_ms, 40'000u) << "minute " << m;
  }
  auto silent = store_->recording_activity(chunks_[0].chunk_id, rs::kDetectorVersion);
  ASSERT_TRUE(silent.ok() && *silent);
  EXPECT_EQ(**silent, (StoredRecordingActivity{chunks_[0].chunk_id, rs::kDetectorVersion, {}, {}, 0}));

  ASSERT_EQ(report->candidates.size(), 2u);
  // Each range is the burst's voice widened by 30 s; the voice starts within a second of its
  // first minute and ends within a second of its last.
  const std::uint64_t bursts[2] = {kT0 + 40 * kMinute, kT0 + 10 * kMinute};
  for (int i = 0; i < 2; ++i) {
    const auto& c = report->candidates[i];
    ASSERT_TRUE(c.activity_range);
    EXPECT_EQ(c.start_unix_ms, c.activity_range->start_unix_ms - 30'000);
    EXPECT_EQ(c.end_unix_ms, c.activity_range->end_unix_ms + 30'000);
    EXPECT_GE(c.activity_range->start_unix_ms, bursts[i]);
    EXPECT_LT(c.activity_range->start_unix_ms, bursts[i] + 1'000);
    EXPECT_LE(c.activity_range->end_unix_ms, bursts[i] + 3 * kMinute);
    EXPECT_GT(c.activity_range->end_unix_ms, bursts[i] + 3 * kMinute - 1'000);
  }
  const auto& newest = report->candidates[0];
  const std::string expected =
      R"({"analyzed_range":{"end_unix_ms":)" + std::to_string(kT0 + 60 * kMinute) + R"(,"start_unix_ms":)" +
      std::to_string(kT0) + R"(},"candidates":[{"activity_range":{"end_unix_ms":)" +
      std::to_string(newest.activity_range->end_unix_ms) + R"(,"start_unix_ms":)" +
      std::to_string(newest.activity_range->start_unix_ms) + R"(},"end_unix_ms":)" +
      std::to_string(newest.end_unix_ms) + R"(,"kind":"microphone_voice_activity","source":{"source":"microphone"},)" +
      R"("start_unix_ms":)" + std::to_string(newest.start_unix_ms) + "},";
  EXPECT_EQ(json::to_value(*report).to_compact().rfind(expected, 0), 0u) << json::to_value(*report).to_compact();

  // A window that cuts the older conversation keeps the widened range inside the window.
  auto cut = rs::suggest_recording_ranges_read_only(*store_, kT0 + 11 * kMinute, kT0 + 20 * kMinute);
  ASSERT_TRUE(cut.ok());
  ASSERT_EQ(cut->candidates.size(), 1u);
  EXPECT_EQ(cut->candidates[0].start_unix_ms, kT0 + 11 * kMinute);
}

TEST_F(RecordedHour, SilentRunsAreCompactedAndReadBackAsSilence) {
  auto stop = std::make_shared<std::atomic<bool>>(false);
  SilenceMaintenance maintenance(root(), stop, diagnostics::LineLogger::standard_error(false));

  // A pass with stop set takes no chunk.
  stop->store(true);
  maintenance.pass();
  stop->store(false);
  auto checked = store_->connection().fetch_one("SELECT COUNT(*) FROM recording_silence_checks");
  ASSERT_TRUE(checked.ok());
  EXPECT_EQ(*checked->get_i64(0), 0);

  // 32 chunks are checked per pass: two passes check the hour.
  maintenance.pass();
  checked = store_->connection().fetch_one("SELECT COUNT(*) FROM recording_silence_checks");
  EXPECT_EQ(*checked->get_i64(0), 32);
  maintenance.pass();
  checked = store_->connection().fetch_one("SELECT COUNT(*) FROM recording_silence_checks");
  EXPECT_EQ(*checked->get_i64(0), 60);
  maintenance.pass();  // deletes any files left

  // Silent runs 0-9, 13-39 and 43-59 keep their first and last minute.
  for (std::uint64_t m = 0; m < 60; ++m) {
    const bool speech = (m >= 10 && m <= 12) || (m >= 40 && m <= 42);
    const bool run_end = m == 0 || m == 9 || m == 13 || m == 39 || m == 43 || m == 59;
    const bool compacted = !speech && !run_end;
    auto row = store_->connection().fetch_one(
        "SELECT silence_samples, byte_length FROM recording_chunks WHERE chunk_id=?1",
        sqlite::Arguments{}.add(std::string_view(chunks_[m].chunk_id)));
    ASSERT_TRUE(row.ok());
    EXPECT_EQ(*row->get_optional_i64(0), compacted ? std::optional<std::int64_t>(1'440'000) : std::nullopt)
        << "minute " << m;
    EXPECT_EQ(fs::exists(root() / chunks_[m].relative_path), !compacted) << "minute " << m;
  }
  auto journal = store_->connection().fetch_one("SELECT COUNT(*) FROM recording_silence_unlinks");
  EXPECT_EQ(*journal->get_i64(0), 0);
  auto events = store_->connection().fetch_one(
      "SELECT detail FROM recording_events WHERE reason='silence_cleanup' ORDER BY rowid LIMIT 1");
  ASSERT_TRUE(events.ok());
  const std::string detail = *events->get_text(0);
  EXPECT_EQ(detail.rfind(R"({"chunk_id":")" + chunks_[1].chunk_id + R"(","compacted_at_unix_ms":)", 0), 0u) << detail;
  const std::string tail =
      R"(,"detector":"pcm16-exact-zero-v1","original_bytes":2880044,"padding_ms":60000,"samples":1440000})";
  EXPECT_EQ(detail.substr(detail.size() - tail.size()), tail) << detail;

  // A compacted chunk, listed before or after its compaction, reads back as 60 s of zeros.
  auto listed = store_->chunks_for_source_range(domain::RecordingSource::microphone(), kT0 + 5 * kMinute,
                                                kT0 + 5 * kMinute + 1);
  ASSERT_TRUE(listed.ok());
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].silence_samples, std::optional<std::uint64_t>(1'440'000));
  for (const auto& chunk : {(*listed)[0], chunks_[5]}) {
    auto audio = store_->read_chunk_audio(chunk);
    ASSERT_TRUE(audio.ok()) << audio.error().text;
    ASSERT_EQ(audio->size(), 44u + 2 * 1'440'000);
    EXPECT_EQ(audio->size(), 2'880'044u);
    EXPECT_TRUE(std::all_of(audio->begin() + 44, audio->end(), [](std::uint8_t b) { return b == 0; }));
    auto parsed = audio_codec::parse_wav(*audio);
    ASSERT_TRUE(parsed.ok());
    EXPECT_EQ(parsed->format, (audio_codec::WavFormat{1, 24000, 16, audio_codec::WavSampleFormat::Int}));
  }
  // Suggestions are unchanged: compacted chunks are never decoded and carry no activity.
  auto report = rs::suggest_recording_ranges(*store_, kT0, kT0 + 60 * kMinute);
  ASSERT_TRUE(report.ok()) << report.error().text();
  EXPECT_EQ(report->candidates.size(), 2u);
}

TEST(RecorderUpkeep, ActivityFailuresAreLoggedAndMaintenanceStopsWithTheService) {
  test::TempDir dir;
  const fs::path log_path = dir.path() / "log.txt";
  const int fd = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  diagnostics::LineLogger logger(std::make_shared<diagnostics::LogSink>(fd), false);

  // A root that is a plain file: the index cannot be opened.
  const fs::path not_a_root = dir.path() / "file";
  std::ofstream(not_a_root) << "x";
  ports::StoredRecordingChunk chunk;
  chunk.chunk_id = "c1";
  chunk.source = domain::RecordingSource::microphone();
  chunk.relative_path = "chunks/c1.wav";
  cache_recording_activity_in_background(not_a_root, chunk, logger);
  std::string text;
  for (int i = 0; i < 300 && text.find("recording activity cache failed") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    text = read_file(log_path).value_or("");
  }
  EXPECT_NE(text.find("recording activity cache failed; recording continues: failed to create recording root"),
            std::string::npos)
      << text;

  // The maintenance thread ends once the service's stop is set, long before its first pass.
  auto shared = RecorderSharedState::make(domain::RecorderStatus{}, false);
  auto thread = spawn_silence_maintenance(dir.path() / "recording", shared, logger);
  ASSERT_TRUE(thread);
  shared.stop->store(true);
  thread->join();
  ::close(fd);
}

}  // namespace
}  // namespace vd::adapters
