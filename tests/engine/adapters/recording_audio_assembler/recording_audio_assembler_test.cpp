// The assembler over real chunk files in a temp recording root: exact length, silence where
// nothing is recorded, later chunks over earlier ones, Opus chunks decoded, wrong formats and
// missing files refused; and a random layout against a millisecond-by-millisecond reference.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <random>

#include "adapters/audio_codec/audio_codec.hpp"
#include "adapters/recording_audio_assembler/recording_audio_assembler.hpp"
#include "support/temp_dir.hpp"
#include "support/wav_bytes.hpp"

namespace vd::adapters {
namespace {

namespace fs = std::filesystem;
using domain::ExactDuration;

class Assembler : public ::testing::Test {
 protected:
  // A chunk over [start, end) whose file holds `samples` (24 kHz mono unless `rate` says).
  ports::StoredRecordingChunk chunk(const std::string& id, std::uint64_t start, std::uint64_t end,
                                    const std::vector<std::int16_t>& samples, std::uint32_t rate = 24000,
                                    bool opus = false) {
    ports::StoredRecordingChunk c;
    c.chunk_id = id;
    c.session_id = "s";
    c.source = domain::RecordingSource::microphone();
    c.start_unix_ms = start;
    c.end_unix_ms = end;
    c.relative_path = fs::path("chunks") / (id + (opus ? ".opus" : ".wav"));
    auto bytes = test::make_wav(samples, rate);
    if (opus) bytes = audio_codec::encode(bytes).value();
    fs::create_directories(dir_.path() / "chunks");
    std::ofstream(dir_.path() / c.relative_path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    c.byte_length = bytes.size();
    return c;
  }
  // A chunk whose samples are all `value`, covering its whole span.
  ports::StoredRecordingChunk flat(const std::string& id, std::uint64_t start, std::uint64_t end, std::int16_t value) {
    return chunk(id, start, end, std::vector<std::int16_t>((end - start) * 24, value));
  }
  RecordingAudioAssembler assembler(std::uint64_t max_ms = 3'600'000) const {
    return RecordingAudioAssembler(dir_.path(), ExactDuration::from_millis(max_ms));
  }
  static std::vector<std::int16_t> samples(const ports::RecordedAudio& audio) {
    auto view = audio_codec::parse_wav(audio.bytes).value();
    EXPECT_EQ(view.format, (audio_codec::WavFormat{1, 24000, 16, audio_codec::WavSampleFormat::Int}));
    return audio_codec::read_wav_pcm16(view).value();
  }
  // The value at each millisecond (the first sample of it).
  static std::vector<std::int16_t> per_ms(const std::vector<std::int16_t>& s) {
    std::vector<std::int16_t> out;
    for (std::size_t i = 0; i < s.size(); i += 24) out.push_back(s[i]);
    return out;
  }

  test::TempDir dir_;
};

TEST_F(Assembler, FillsExactlyTheRangeWithSilenceWhereNoChunkHasAudio) {
  std::vector<std::int16_t> short_audio(50 * 24, 3);  // 50 ms of audio in a 100 ms chunk
  auto compacted = flat("c", 1300, 1400, 9);
  compacted.silence_samples = 2400;
  fs::remove(dir_.path() / compacted.relative_path);  // its file is gone and never read
  const std::vector<ports::StoredRecordingChunk> chunks{
      flat("a", 1000, 1100, 1),
      chunk("b", 1150, 1250, short_audio),
      flat("d", 1180, 1200, 5),  // starts later: wins over b where they overlap
      compacted,
  };
  auto audio = assembler().assemble(chunks, 950, 1450);
  ASSERT_TRUE(audio.ok()) << audio.error().text();
  EXPECT_EQ(audio->media_type, "audio/wav");
  EXPECT_EQ(audio->bytes.size(), 44u + 500u * 48);
  const auto ms = per_ms(samples(*audio));
  ASSERT_EQ(ms.size(), 500u);
  auto at = [&](std::uint64_t unix_ms) { return ms[unix_ms - 950]; };
  EXPECT_EQ(at(950), 0);   // before any chunk
  EXPECT_EQ(at(1000), 1);
  EXPECT_EQ(at(1099), 1);
  EXPECT_EQ(at(1120), 0);  // gap
  EXPECT_EQ(at(1150), 3);
  EXPECT_EQ(at(1185), 5);  // the later chunk
  EXPECT_EQ(at(1199), 5);
  EXPECT_EQ(at(1210), 0);  // b's file ends early: silent tail
  EXPECT_EQ(at(1350), 0);  // compacted
  EXPECT_EQ(at(1449), 0);

  auto nothing = assembler().assemble({}, 0, 10);
  ASSERT_TRUE(nothing.ok());
  const auto zeros = samples(*nothing);
  EXPECT_EQ(zeros.size(), 240u);
  EXPECT_TRUE(std::all_of(zeros.begin(), zeros.end(), [](auto s) { return s == 0; }));
}

TEST_F(Assembler, DecodesOpusChunksInPlace) {
  std::vector<std::int16_t> tone(24000);
  for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<std::int16_t>(8000 * std::sin(i * 0.05));
  const auto c = chunk("o", 10'000, 11'000, tone, 24000, true);
  auto audio = assembler().assemble({c}, 9'500, 11'500);
  ASSERT_TRUE(audio.ok()) << audio.error().text();
  const auto s = samples(*audio);
  ASSERT_EQ(s.size(), 48000u);
  auto energy = [&](std::size_t from, std::size_t n) {
    double e = 0;
    for (std::size_t i = from; i < from + n; ++i) e += double(s[i]) * s[i];
    return e / n;
  };
  EXPECT_EQ(energy(0, 12000), 0.0);
  EXPECT_GT(energy(12000 + 2400, 19200), 1e6);
  EXPECT_EQ(energy(36000, 12000), 0.0);
}

TEST_F(Assembler, RefusesWhatItCannotAssemble) {
  const auto at48k = chunk("f", 0, 100, std::vector<std::int16_t>(4800, 1), 48000);
  auto wrong = assembler().assemble({flat("ok", 0, 50, 1), at48k}, 0, 100);
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error().text(), "unexpected recording chunk format " + (dir_.path() / "chunks/f.wav").string() +
                                      ": WavSpec { channels: 1, sample_rate: 48000, bits_per_sample: 16, "
                                      "sample_format: Int }");

  auto missing = flat("m", 0, 100, 1);
  fs::remove(dir_.path() / missing.relative_path);
  auto gone = assembler().assemble({missing}, 0, 100);
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error().text().rfind("failed to open recording chunk " + (dir_.path() / "chunks/m.wav").string() +
                                          ": Audio storage: ",
                                      0),
            0u)
      << gone.error().text();

  auto truncated = flat("t", 0, 100, 1);
  fs::resize_file(dir_.path() / truncated.relative_path, 44 + 100);
  auto cut = assembler().assemble({truncated}, 0, 100);
  ASSERT_FALSE(cut.ok());
  EXPECT_EQ(cut.error().text().rfind("failed to decode recording chunk: ", 0), 0u) << cut.error().text();

  EXPECT_EQ(assembler(99).assemble({}, 0, 100).error().text(),
            "recording range is too long to assemble safely: duration_ms=100 max_duration_ms=99");
  EXPECT_TRUE(RecordingAudioAssembler::validate_range(5, 105, ExactDuration::from_millis(100)).ok());
  EXPECT_EQ(RecordingAudioAssembler::validate_range(5, 105, ExactDuration::from_millis(99)).error().text(),
            "recording range is too long to assemble safely: duration_ms=100 max_duration_ms=99");
}

// Random chunk layouts (overlaps, gaps, short files, compacted chunks) against a plain
// per-millisecond reference: the last chunk in the list covering a millisecond with audio wins.
TEST_F(Assembler, MatchesAPlainReferenceOnRandomLayouts) {
  std::mt19937 rng(7);
  for (int round = 0; round < 20; ++round) {
    std::vector<ports::StoredRecordingChunk> chunks;
    std::map<std::string, std::uint64_t> audible_ms;  // how many ms each file holds
    const int n = 1 + static_cast<int>(rng() % 6);
    for (int i = 0; i < n; ++i) {
      const std::uint64_t start = rng() % 400;
      const std::uint64_t end = start + 1 + rng() % 150;
      const std::uint64_t held = rng() % 3 == 0 ? (end - start) / 2 : end - start;
      const std::string id = "r" + std::to_string(round) + "-" + std::to_string(i);
      auto c = chunk(id, start, end, std::vector<std::int16_t>(held * 24, static_cast<std::int16_t>(i + 1)));
      if (rng() % 5 == 0) c.silence_samples = 0;
      audible_ms[id] = held;
      chunks.push_back(c);
    }
    const std::uint64_t from = rng() % 200;
    const std::uint64_t to = from + 1 + rng() % 400;
    std::vector<std::int16_t> expected(to - from, 0);
    for (std::size_t i = 0; i < chunks.size(); ++i) {
      const auto& c = chunks[i];
      if (c.silence_samples) continue;
      for (std::uint64_t t = std::max(from, c.start_unix_ms); t < std::min(to, c.end_unix_ms); ++t) {
        if (t - c.start_unix_ms < audible_ms[c.chunk_id]) expected[t - from] = static_cast<std::int16_t>(i + 1);
      }
    }
    auto audio = assembler().assemble(chunks, from, to);
    ASSERT_TRUE(audio.ok()) << audio.error().text();
    const auto all = samples(*audio);
    ASSERT_EQ(all.size(), (to - from) * 24);
    EXPECT_EQ(per_ms(all), expected) << "round " << round;
  }
}

}  // namespace
}  // namespace vd::adapters
