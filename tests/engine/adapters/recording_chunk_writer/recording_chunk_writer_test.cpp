// The chunk writer against a real recording index in a temporary root: file layout, sidecar
// bytes, stored audio that decodes to the exact sample count, modes, and its failures.

#include "adapters/recording_chunk_writer/recording_chunk_writer.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "adapters/audio_codec/audio_codec.hpp"
#include "adapters/recording_store/sqlite_recording_store.hpp"
#include "common/hash.hpp"
#include "engine/adapters/recording_chunk_writer/chunk_time.hpp"
#include "support/temp_dir.hpp"
#include "support/wav_bytes.hpp"

namespace vd::adapters {
namespace {

namespace fs = std::filesystem;
using domain::RecordingSource;
using ports::RecordedAudio;
using ports::RecordedChunk;

using test::kT;
constexpr std::uint64_t kE = kT + 60'000;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

unsigned mode_of(const fs::path& p) {
  struct stat st{};
  if (::stat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

std::vector<std::int16_t> tone(std::size_t n) {
  std::vector<std::int16_t> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::int16_t>(8000 * std::sin(i * 0.05));
  return out;
}

RecordedChunk chunk_of(std::vector<std::uint8_t> wav, std::string session = "T-microphone-4242-0",
                       std::uint64_t start = kT, std::uint64_t end = kE,
                       RecordingSource source = RecordingSource::microphone()) {
  return RecordedChunk{std::move(source), std::move(session), start, end, RecordedAudio{std::move(wav), "audio/wav"}};
}

struct WriterFixture : ::testing::Test {
  test::TempDir dir;
  fs::path root = dir.path() / "recording";
  SqliteRecordingStore store = SqliteRecordingStore::open(root).value();

  // Chunk rows refer to their session's row.
  void SetUp() override {
    for (const char* id : {"T-microphone-4242-0", "s/1 x", "s"}) ASSERT_TRUE(store.begin_session(id, kT));
  }
};

TEST_F(WriterFixture, OpusChunkLandsInItsDateFolderWithSidecarRowAndPrivateModes) {
  const auto samples = tone(24000 * 3 + 77);
  FileRecordingChunkWriter writer(root, store, true);
  auto stored = writer.write_wav_chunk(chunk_of(test::make_wav(samples)));
  ASSERT_TRUE(stored) << stored.error().text();

  const std::string stem = std::to_string(kT) + "-" + std::to_string(kE) + "-microphone-T-microphone-4242-0";
  const std::string rel = "chunks/microphone/2024/12/12/" + stem + ".opus";
  EXPECT_EQ(stored->chunk_id, stem);
  EXPECT_EQ(stored->relative_path, fs::path(rel));
  EXPECT_EQ(stored->sample_rate, 24000u);
  EXPECT_EQ(stored->channels, 1u);
  EXPECT_EQ(stored->bits_per_sample, 16u);
  EXPECT_EQ(stored->byte_length, fs::file_size(root / rel));
  EXPECT_FALSE(stored->silence_samples.has_value());

  const std::string opus = slurp(root / rel);
  ASSERT_EQ(opus.substr(0, 4), "OggS");
  auto decoded = audio_codec::decode(std::vector<std::uint8_t>(opus.begin(), opus.end()));
  ASSERT_TRUE(decoded) << decoded.error().text();
  auto back = test::wav_samples(std::string(decoded->begin(), decoded->end()));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->size(), samples.size());

  const std::string expected_sidecar =
      "{\n"
      "  \"exact_zero_samples\": 0,\n"
      "  \"stored_sha256\": \"" + sha256_hex(opus) + "\",\n"
      "  \"chunk_id\": \"" + stem + "\",\n"
      "  \"session_id\": \"T-microphone-4242-0\",\n"
      "  \"source\": {\n"
      "    \"source\": \"microphone\"\n"
      "  },\n"
      "  \"start_unix_ms\": " + std::to_string(kT) + ",\n"
      "  \"end_unix_ms\": " + std::to_string(kE) + ",\n"
      "  \"relative_path\": \"" + rel + "\",\n"
      "  \"sample_rate\": 24000,\n"
      "  \"channels\": 1,\n"
      "  \"bits_per_sample\": 16,\n"
      "  \"byte_length\": " + std::to_string(opus.size()) + "\n"
      "}\n";
  EXPECT_EQ(slurp(root / ("chunks/microphone/2024/12/12/" + stem + ".json")), expected_sidecar);

  EXPECT_EQ(mode_of(root / rel), 0600u);
  EXPECT_EQ(mode_of(root / ("chunks/microphone/2024/12/12/" + stem + ".json")), 0600u);
  for (const char* dir : {"chunks", "chunks/microphone", "chunks/microphone/2024", "chunks/microphone/2024/12",
                          "chunks/microphone/2024/12/12"}) {
    EXPECT_EQ(mode_of(root / dir), 0700u) << dir;
  }
  EXPECT_EQ(mode_of(root / "partial"), 0700u);
  EXPECT_TRUE(fs::is_empty(root / "partial"));

  auto rows = store.chunks_for_source_range(RecordingSource::microphone(), kT, kE);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ(rows->front(), *stored);
}

TEST_F(WriterFixture, WavChunkKeepsTheBytesAndLeavesOutTheOpusKeys) {
  const auto wav = test::make_wav(tone(4801));
  FileRecordingChunkWriter writer(root, store, false);
  const RecordingSource app = RecordingSource::application("com.example.Talk");
  auto stored = writer.write_wav_chunk(chunk_of(wav, "s/1 x", kT, kT + 200, app));
  ASSERT_TRUE(stored) << stored.error().text();
  const std::string stem = std::to_string(kT) + "-" + std::to_string(kT + 200) + "-" + app.storage_key() + "-s_1_x";
  EXPECT_EQ(stored->chunk_id, stem);
  EXPECT_EQ(stored->session_id, "s/1 x");
  const fs::path audio = root / "chunks" / app.storage_key() / "2024/12/12" / (stem + ".wav");
  EXPECT_EQ(slurp(audio), std::string(wav.begin(), wav.end()));
  const std::string sidecar = slurp(fs::path(audio).replace_extension("json"));
  EXPECT_EQ(sidecar.rfind("{\n  \"chunk_id\": \"" + stem + "\",\n  \"session_id\": \"s/1 x\",\n", 0), 0u) << sidecar;
  EXPECT_NE(sidecar.find("\"bundle_id\": \"com.example.Talk\""), std::string::npos);
  EXPECT_EQ(sidecar.find("exact_zero_samples"), std::string::npos);
  EXPECT_EQ(sidecar.find("stored_sha256"), std::string::npos);
}

TEST_F(WriterFixture, AllZeroChunkCountsItsSamplesInTheSidecar) {
  FileRecordingChunkWriter writer(root, store, true);
  auto stored = writer.write_wav_chunk(chunk_of(test::make_wav(std::vector<std::int16_t>(12000, 0))));
  ASSERT_TRUE(stored) << stored.error().text();
  const std::string sidecar = slurp((root / stored->relative_path).replace_extension("json"));
  EXPECT_EQ(sidecar.rfind("{\n  \"exact_zero_samples\": 12000,\n", 0), 0u) << sidecar;
}

// The recorder's WAVs say where their samples lie and are stored from them in place; other WAVs
// are read through their header. Both give the same files, and the Opus bytes are the ones the
// writer stored before it used the samples in place (their digest is pinned).
TEST(ChunkStorage, SamplesInPlaceAndThroughTheHeaderStoreTheSameBytes) {
  std::vector<std::int16_t> signal(36037);
  for (std::size_t i = 0; i < signal.size(); ++i) {
    signal[i] = static_cast<std::int16_t>(static_cast<int>((i * 7919) % 4001) - 2000 + static_cast<int>(i % 480) * 20 -
                                          4800);
  }
  const auto write = [](const std::vector<std::int16_t>& samples, bool compress, bool in_place) {
    test::TempDir dir;
    const fs::path root = dir.path() / "recording";
    SqliteRecordingStore store = SqliteRecordingStore::open(root).value();
    EXPECT_TRUE(store.begin_session("s", kT));
    RecordedChunk chunk = chunk_of(test::make_wav(samples), "s");
    if (in_place) chunk.audio.pcm = ports::PcmLayout{1, 24000, 44};
    FileRecordingChunkWriter writer(root, store, compress);
    auto stored = writer.write_wav_chunk(chunk);
    EXPECT_TRUE(stored) << stored.error().text();
    if (!stored) return std::pair<std::string, std::string>{};
    const fs::path audio = root / stored->relative_path;
    return std::pair{slurp(audio), slurp(fs::path(audio).replace_extension("json"))};
  };
  for (const bool compress : {true, false}) {
    for (const auto& samples : {signal, std::vector<std::int16_t>(4800, 0)}) {
      SCOPED_TRACE(testing::Message() << (compress ? "opus " : "wav ") << samples.size());
      const auto in_place = write(samples, compress, true);
      const auto through_header = write(samples, compress, false);
      ASSERT_FALSE(in_place.first.empty());
      EXPECT_EQ(in_place.first, through_header.first);
      EXPECT_EQ(in_place.second, through_header.second);
    }
  }
  EXPECT_EQ(sha256_hex(write(signal, true, true).first),
            "aa76063d9b6e3598c071cd516808bc102e952ff90a30394f5cdb942266f488ce");
}

TEST(ChunkNaming, DateFoldersAreUtcCalendarDays) {
  const std::vector<std::pair<std::uint64_t, std::optional<std::string>>> cases = {
      {0, "1970/01/01"},
      {1735689570000, "2024/12/31"},  // 23:59:30 UTC, whatever the local zone
      {1735689600000, "2025/01/01"},
      {951782400000, "2000/02/29"},
      {253402300799999, "9999/12/31"},
      {253402300800000, std::nullopt},
  };
  for (const auto& [ms, folder] : cases) EXPECT_EQ(chunk_date_folder(ms), folder) << ms;
}

TEST(ChunkNaming, SafeSessionIdReplacesEachOtherCharacterOnce) {
  EXPECT_EQ(safe_session_id("1-microphone-7-0"), "1-microphone-7-0");
  EXPECT_EQ(safe_session_id("a/b c.d_e"), "a_b_c.d_e");
  EXPECT_EQ(safe_session_id("x\xC3\xA9y\xF0\x9F\x8E\xA4z"), "x_y_z");  // é and a 4-byte emoji
  EXPECT_EQ(safe_session_id("../.."), ".._..");
}

TEST_F(WriterFixture, RefusalsWriteNothing) {
  FileRecordingChunkWriter writer(root, store, true);
  auto ogg = chunk_of(test::make_wav(tone(480)));
  ogg.audio.media_type = "audio/ogg";
  auto r1 = writer.write_wav_chunk(ogg);
  ASSERT_FALSE(r1);
  EXPECT_EQ(r1.error().text(), "recording chunk must be WAV: audio/ogg");

  auto r2 = writer.write_wav_chunk(chunk_of(test::make_wav(tone(480)), "s", 253402300800000, 253402300800001));
  ASSERT_FALSE(r2);
  EXPECT_EQ(r2.error().text(), "failed to finalize recording chunk: timestamp was not in range");

  auto r3 = writer.write_wav_chunk(chunk_of({'R', 'I', 'F', 'F', 0, 0}));
  ASSERT_FALSE(r3);
  EXPECT_EQ(r3.error().text().rfind("invalid recording chunk WAV: ", 0), 0u) << r3.error().text();

  EXPECT_FALSE(fs::exists(root / "chunks"));
  EXPECT_FALSE(fs::exists(root / "partial"));
}

TEST_F(WriterFixture, AnEntryInTheWayOfAScratchFileIsMovedAsideNotWrittenThrough) {
  FileRecordingChunkWriter writer(root, store, false);
  const std::string stem = chunk_stem(kT, kE, RecordingSource::microphone(), "s");
  const fs::path outside = dir.path() / "outside.wav";
  std::ofstream(outside) << "theirs";
  fs::create_directories(root / "partial" / (stem + ".json.partial"));
  fs::create_symlink(outside, root / "partial" / (stem + ".wav.partial"));
  auto r = writer.write_wav_chunk(chunk_of(test::make_wav(tone(480)), "s"));
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(slurp(outside), "theirs");
  EXPECT_TRUE(fs::is_directory(root / "partial" / (stem + ".json.partial.aside")));
  EXPECT_TRUE(fs::is_symlink(root / "partial" / (stem + ".wav.partial.aside")));
  EXPECT_EQ(store.chunks_for_source_range(RecordingSource::microphone(), kT, kE)->size(), 1u);
}

TEST_F(WriterFixture, FailedIndexInsertLeavesTheFilesInPlace) {
  FileRecordingChunkWriter writer(root, store, false);
  ASSERT_TRUE(writer.write_wav_chunk(chunk_of(test::make_wav(tone(480)), "s")));
  // The same chunk id again: the files are replaced, the row insert is refused.
  auto again = writer.write_wav_chunk(chunk_of(test::make_wav(tone(960)), "s"));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text().rfind("failed to index recording chunk: recording index query failed: ", 0), 0u)
      << again.error().text();
  const std::string stem = chunk_stem(kT, kE, RecordingSource::microphone(), "s");
  EXPECT_EQ(fs::file_size(root / "chunks/microphone/2024/12/12" / (stem + ".wav")), 44u + 960 * 2);
  EXPECT_TRUE(fs::exists(root / "chunks/microphone/2024/12/12" / (stem + ".json")));
}

// A chunk file moved to a folder on another disk (tmpfs) is copied beside its final name and
// renamed into place: the copy is private whatever the staged file's mode, and the staged file
// goes only once the copy is whole. A failed copy keeps the staged file, writes through no link
// at the copy's name and leaves no copy behind.
TEST(ChunkMove, ACopyToAnotherDiskIsPrivateWholeAndNeverThroughALink) {
  const fs::path shm = "/dev/shm";
  struct stat here{}, there{};
  test::TempDir dir;
  if (::stat(dir.path().c_str(), &here) != 0 || ::stat(shm.c_str(), &there) != 0 || here.st_dev == there.st_dev ||
      ::access(shm.c_str(), W_OK) != 0) {
    GTEST_SKIP() << "no writable folder on another disk";
  }
  std::string pattern = (shm / "vd-chunk-move-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  struct Cleanup {
    fs::path p;
    ~Cleanup() { fs::remove_all(p); }
  } cleanup{pattern};
  const fs::path other = pattern;

  enum class Plant { None, LinkAtCopy, NoFolder };
  struct Case {
    const char* name;
    Plant plant;
    int code;
  };
  for (const Case& c : {Case{"moved", Plant::None, 0}, Case{"a link at the copy's name", Plant::LinkAtCopy, ELOOP},
                        Case{"its folder gone", Plant::NoFolder, ENOENT}}) {
    SCOPED_TRACE(c.name);
    const fs::path from = dir.path() / (std::string(c.name) + ".wav.partial");
    const fs::path folder = other / c.name;
    const fs::path to = folder / "chunk.wav";
    const fs::path copy = folder / ".chunk.wav.moving";
    const fs::path theirs = dir.path() / (std::string(c.name) + ".theirs");
    std::ofstream(from, std::ios::binary) << "RIFF-the-staged-bytes";
    fs::permissions(from, fs::perms(0644));
    if (c.plant != Plant::NoFolder) fs::create_directory(folder);
    if (c.plant == Plant::LinkAtCopy) {
      std::ofstream(theirs) << "theirs";
      fs::create_symlink(theirs, copy);
    }

    EXPECT_EQ(move_chunk_file(from, to), c.code);
    if (c.code == 0) {
      EXPECT_FALSE(fs::exists(from));
      EXPECT_EQ(slurp(to), "RIFF-the-staged-bytes");
      EXPECT_EQ(mode_of(to), 0600u);
      EXPECT_FALSE(fs::exists(fs::symlink_status(copy)));
    } else {
      EXPECT_EQ(slurp(from), "RIFF-the-staged-bytes");
      EXPECT_FALSE(fs::exists(to));
    }
    if (c.plant == Plant::LinkAtCopy) {
      EXPECT_TRUE(fs::is_symlink(copy));
      EXPECT_EQ(slurp(theirs), "theirs");
    }
  }
}

}  // namespace
}  // namespace vd::adapters
