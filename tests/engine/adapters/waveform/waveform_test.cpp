// Waveform peaks over chunks written by the real chunk writer in a temp recording root, and the
// rules of the content-addressed cache in the engine's own subfolder of the caller's directory.

#include "adapters/waveform/waveform.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "adapters/audio_codec/audio_codec.hpp"
#include "adapters/recording_chunk_writer/recording_chunk_writer.hpp"
#include "adapters/recording_store/sqlite_recording_store.hpp"
#include "common/hash.hpp"
#include "support/temp_dir.hpp"
#include "support/wav_bytes.hpp"

namespace vd::adapters::waveform {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using domain::RecordingSource;

constexpr std::uint64_t kT = 1'734'000'000'000;  // 2024-12-12

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void spit(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

std::vector<std::int16_t> tone(std::size_t n, double step, double amplitude) {
  std::vector<std::int16_t> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::int16_t>(amplitude * std::sin(i * step));
  return out;
}

std::string entry_name(const Bytes& wav) {
  return "v1-" + sha256_hex(std::string_view(reinterpret_cast<const char*>(wav.data()), wav.size())) + ".json";
}

// The plain definition: every sample in its own bucket, one at a time.
std::vector<float> plain_peaks(const std::vector<std::int16_t>& samples) {
  std::vector<float> peaks(240, 0.0f);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const std::size_t bucket = std::min<std::size_t>(i * 240 / samples.size(), 239);
    const float value = std::fabs(static_cast<float>(samples[i])) / 32768.0f;
    peaks[bucket] = std::max(peaks[bucket], std::min(value, 1.0f));
  }
  return peaks;
}

TEST(WaveformPeaks, BucketsFollowTheSampleIndex) {
  // Silence, full scale, fewer samples than buckets.
  EXPECT_EQ(compute_peaks(test::make_wav(std::vector<std::int16_t>(4800, 0))).value(), std::vector<float>(240, 0.0f));
  std::vector<std::int16_t> one_loud(4800, 0);
  one_loud[4799] = -32768;
  auto loud = compute_peaks(test::make_wav(one_loud)).value();
  EXPECT_EQ(loud[239], 1.0f);
  EXPECT_EQ(std::count(loud.begin(), loud.end(), 0.0f), 239);
  auto few = compute_peaks(test::make_wav({16384, 16384, 16384})).value();
  EXPECT_EQ(few[0], 0.5f);
  EXPECT_EQ(few[80], 0.5f);
  EXPECT_EQ(few[160], 0.5f);
  EXPECT_EQ(std::count(few.begin(), few.end(), 0.0f), 237);

  // Random lengths against the plain definition.
  std::mt19937 rng(11);
  for (int round = 0; round < 40; ++round) {
    std::vector<std::int16_t> samples(1 + rng() % 5000);
    for (auto& s : samples) s = static_cast<std::int16_t>(rng());
    ASSERT_EQ(compute_peaks(test::make_wav(samples)).value(), plain_peaks(samples)) << samples.size();
  }
  // Stereo counts interleaved samples of both channels.
  std::vector<std::int16_t> stereo(480, 0);
  stereo[1] = 32767;
  EXPECT_EQ(compute_peaks(test::make_wav(stereo, 24000, 2)).value()[0], 32767.0f / 32768.0f);
}

TEST(WaveformPeaks, UnanalysableAudioIsAnError) {
  EXPECT_FALSE(compute_peaks(test::make_wav({})).ok());                // no samples
  EXPECT_FALSE(compute_peaks(Bytes{'R', 'I', 'F', 'F'}).ok());         // no header
  Bytes truncated = test::make_wav(std::vector<std::int16_t>(1000, 5));
  truncated.resize(truncated.size() - 10);
  EXPECT_FALSE(compute_peaks(truncated).ok());
}

class Waveforms : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(store_.begin_session("s-mic", kT));
    ASSERT_TRUE(store_.begin_session("s-app", kT));
  }

  // One chunk of `seconds` of a tone (0 amplitude: digital silence) through the real writer.
  ports::StoredRecordingChunk record(const RecordingSource& source, std::uint64_t start, double amplitude,
                                     bool opus = true, std::size_t seconds = 1) {
    FileRecordingChunkWriter writer(root_, store_, opus);
    const auto samples = tone(24000 * seconds, 0.01 + start % 997 * 1e-5, amplitude);
    ports::RecordedChunk chunk{source, source.is_microphone() ? "s-mic" : "s-app", start, start + 1000 * seconds,
                               ports::RecordedAudio{test::make_wav(samples), "audio/wav"}};
    auto stored = writer.write_wav_chunk(chunk);
    EXPECT_TRUE(stored.ok()) << stored.error().text();
    return stored.value();
  }

  Result<std::vector<WaveformClip>, ports::RecordingStoreError> run(const std::vector<RecordingSource>& sources,
                                                                    std::uint64_t from = kT,
                                                                    std::uint64_t to = kT + 3'600'000) {
    return recordings(root_, cache_, from, to, sources);
  }
  fs::path folder() const { return cache_ / kCacheFolderName; }

  test::TempDir dir_;
  fs::path root_ = dir_.path() / "recording";
  fs::path cache_ = dir_.path() / "cache";
  SqliteRecordingStore store_ = SqliteRecordingStore::open(root_).value();
  const RecordingSource mic_ = RecordingSource::microphone();
  const RecordingSource app_ = RecordingSource::application("org.example.Call");
};

TEST_F(Waveforms, EveryChunkOfEachSourceGets240Peaks) {
  const auto m1 = record(mic_, kT, 12000);
  const auto m2 = record(mic_, kT + 1000, 3000, false);
  const auto a1 = record(app_, kT + 500, 20000);
  record(mic_, kT + 3'600'000, 9000);  // after the range

  auto clips = run({app_, mic_, mic_});
  ASSERT_TRUE(clips.ok()) << clips.error().text();
  ASSERT_EQ(clips->size(), 5u);  // a repeated source is answered twice
  EXPECT_EQ((*clips)[0].source, "application:org.example.Call");
  EXPECT_EQ((*clips)[0].start_unix_ms, a1.start_unix_ms);
  EXPECT_EQ((*clips)[1].source, "microphone");
  EXPECT_EQ((*clips)[1].start_unix_ms, m1.start_unix_ms);
  EXPECT_EQ((*clips)[2].end_unix_ms, m2.end_unix_ms);
  EXPECT_EQ((*clips)[3], (*clips)[1]);
  for (const auto& clip : *clips) {
    ASSERT_EQ(clip.peaks.size(), 240u);
    for (float p : clip.peaks) ASSERT_TRUE(p >= 0.0f && p <= 1.0f);
  }
  // The peaks are those of the decoded chunk audio.
  const Bytes decoded = audio_codec::read(root_ / m1.relative_path).value();
  EXPECT_EQ((*clips)[1].peaks, compute_peaks(decoded).value());
  const float loudest = *std::max_element((*clips)[1].peaks.begin(), (*clips)[1].peaks.end());
  EXPECT_NEAR(loudest, 12000.0f / 32768.0f, 0.05f);
  // The WAV chunk is exact: 3000 / 32768 at its loudest.
  EXPECT_NEAR(*std::max_element((*clips)[2].peaks.begin(), (*clips)[2].peaks.end()), 3000.0f / 32768.0f, 1e-3f);

  // The JSON record, keys in declaration order.
  const std::string text = json::to_compact((*clips)[2]);
  EXPECT_TRUE(text.starts_with(R"({"source":"microphone","start_unix_ms":)" + std::to_string(m2.start_unix_ms) +
                               R"(,"end_unix_ms":)" + std::to_string(m2.end_unix_ms) + R"(,"peaks":[)"))
      << text;
}

TEST_F(Waveforms, CompactedChunksAreSilentAndUnreadableChunksAreLeftOut) {
  const auto silent = record(mic_, kT, 0);
  const auto missing = record(mic_, kT + 1000, 5000);
  const auto kept = record(mic_, kT + 2000, 5000);
  // Compacted to silence, its file already unlinked.
  ASSERT_TRUE(store_.connection().execute("UPDATE recording_chunks SET silence_samples=24000 WHERE chunk_id=?1",
                                          sqlite::Arguments{}.add(silent.chunk_id)));
  fs::remove(root_ / silent.relative_path);
  fs::remove(root_ / missing.relative_path);

  auto clips = run({mic_});
  ASSERT_TRUE(clips.ok()) << clips.error().text();
  ASSERT_EQ(clips->size(), 2u);
  EXPECT_EQ((*clips)[0].start_unix_ms, silent.start_unix_ms);
  EXPECT_EQ((*clips)[0].peaks, std::vector<float>(240, 0.0f));
  EXPECT_EQ((*clips)[1].start_unix_ms, kept.start_unix_ms);

  // Only index failures are errors.
  auto broken = recordings(dir_.path() / "no-root", cache_, kT, kT + 1, {mic_});
  ASSERT_FALSE(broken.ok());
}

TEST_F(Waveforms, ChunkCompactedAfterItsRowWasReadComesBackSilent) {
  const auto chunk = record(mic_, kT, 0);
  auto set_silence = [&](std::int64_t n) {
    ASSERT_TRUE(store_.connection().execute("UPDATE recording_chunks SET silence_samples=?1 WHERE chunk_id=?2",
                                            sqlite::Arguments{}.add(n).add(chunk.chunk_id)));
  };
  set_silence(24000);
  fs::remove(root_ / chunk.relative_path);
  auto wav = store_.read_chunk_audio(chunk);  // the record still says "not compacted"
  ASSERT_TRUE(wav.ok()) << wav.error().text;
  EXPECT_EQ(*wav, test::make_wav(std::vector<std::int16_t>(24000, 0)));

  ports::StoredRecordingChunk compacted = chunk;
  for (auto [n, text] : {std::pair<std::uint64_t, const char*>{16'777'195, "Audio capture exceeds the playback size limit"},
                         {0, "Processed microphone audio does not match this capture"}}) {
    compacted.silence_samples = n;
    EXPECT_EQ(store_.read_chunk_audio(compacted).error().text, text);
  }
  compacted.silence_samples = 16'777'194;
  EXPECT_EQ(store_.read_chunk_audio(compacted)->size(), 44u + 2u * 16'777'194u);
  compacted.sample_rate = 48000;
  EXPECT_FALSE(store_.read_chunk_audio(compacted).ok());

  // A row's path that leaves the root is never opened.
  ports::StoredRecordingChunk escaping = chunk;
  escaping.relative_path = "../outside.wav";
  EXPECT_FALSE(store_.read_chunk_audio(escaping).ok());
}

TEST_F(Waveforms, CacheIsHitByContentAndBadEntriesAreRecomputed) {
  const auto chunk = record(mic_, kT, 7000, false);
  const Bytes wav = store_.read_chunk_audio(chunk).value();
  const fs::path entry = folder() / entry_name(wav);

  auto first = run({mic_});
  ASSERT_TRUE(first.ok());
  ASSERT_TRUE(fs::exists(entry));
  EXPECT_EQ(slurp(entry), json::to_compact(Waveform{(*first)[0].peaks}));
  EXPECT_EQ(mode_of(folder()), 0700u);

  // A hit: a valid entry is believed without analysing the audio again.
  std::string planted = R"({"peaks":[0.25)";
  for (int i = 1; i < 240; ++i) planted += ",0.25";
  planted += "]}";
  spit(entry, planted);
  EXPECT_EQ((*run({mic_}))[0].peaks, std::vector<float>(240, 0.25f));

  // Entries that are not 240 finite values in [0, 1] are recomputed and overwritten.
  std::string short_list = R"({"peaks":[0.1)";
  for (int i = 1; i < 239; ++i) short_list += ",0.1";
  short_list += "]}";
  const std::string out_of_range = std::string(planted).replace(planted.find("0.25"), 4, "1.5");
  const std::string repeated = R"({"peaks":[],"peaks":)" + planted.substr(9);
  for (const std::string& bad : {short_list, out_of_range, repeated, std::string("{\"peaks\":[0.1,"), std::string("")}) {
    spit(entry, bad);
    auto again = run({mic_});
    ASSERT_TRUE(again.ok());
    EXPECT_EQ((*again)[0].peaks, (*first)[0].peaks) << bad;
    EXPECT_EQ(slurp(entry), json::to_compact(Waveform{(*first)[0].peaks})) << bad;
  }
  // Identical audio shares one entry.
  record(mic_, kT + 5000, 0);
  record(mic_, kT + 6000, 0);
  ASSERT_EQ(run({mic_})->size(), 3u);
  std::size_t files = 0;
  for (const auto& e : fs::directory_iterator(folder())) files += e.path().filename().string().starts_with("v1-");
  EXPECT_EQ(files, 2u);
}

// The clips as the command prints them, to compare passes byte for byte.
std::string printed(const std::vector<WaveformClip>& clips) {
  std::string out;
  for (const auto& clip : clips) out += json::to_compact(clip) + "\n";
  return out;
}

TEST_F(Waveforms, WarmPassFindsEveryEntryWithoutReadingAudio) {
  const auto opus = record(mic_, kT, 12000);
  const auto wav = record(mic_, kT + 1000, 3000, false);
  const auto silent = record(mic_, kT + 2000, 0);
  record(app_, kT, 20000);
  ASSERT_TRUE(store_.connection().execute("UPDATE recording_chunks SET silence_samples=24000 WHERE chunk_id=?1",
                                          sqlite::Arguments{}.add(silent.chunk_id)));
  fs::remove(root_ / silent.relative_path);

  const std::uint64_t before_cold = chunk_audio_reads();
  auto cold = run({mic_, app_});
  ASSERT_TRUE(cold.ok());
  ASSERT_EQ(cold->size(), 4u);
  EXPECT_EQ(chunk_audio_reads() - before_cold, 4u);
  // The entries keep their names (the digest of the chunk's WAV) and contents.
  std::size_t entries = 0;
  for (const auto& e : fs::directory_iterator(folder())) entries += e.path().filename().string().starts_with("v1-");
  EXPECT_EQ(entries, 4u);
  for (const auto& [chunk, clip] : {std::pair{opus, (*cold)[0]}, {wav, (*cold)[1]}, {silent, (*cold)[2]}}) {
    EXPECT_EQ(slurp(folder() / entry_name(store_.read_chunk_audio(chunk).value())),
              json::to_compact(Waveform{clip.peaks}));
  }

  const std::uint64_t before_warm = chunk_audio_reads();
  auto warm = run({mic_, app_});
  ASSERT_TRUE(warm.ok());
  EXPECT_EQ(chunk_audio_reads(), before_warm);
  EXPECT_EQ(printed(*warm), printed(*cold));

  // A lost or damaged index only costs decoding: the answer is the same, and the index is
  // written anew.
  const fs::path index = folder() / "stored-files.txt";
  const std::string saved = slurp(index);
  const std::string header = saved.substr(0, saved.find('\n') + 1);
  const std::string first_key = saved.substr(header.size(), saved.find(' ', header.size()) - header.size());
  for (const std::string& damaged :
       {std::string(), std::string("other header\n") + saved.substr(header.size()),
        header + first_key + " ../../../outside\n" + first_key + " " + std::string(64, 'A') + "\n",
        saved.substr(0, saved.size() - 20)}) {
    spit(index, damaged);
    const std::uint64_t before = chunk_audio_reads();
    auto again = run({mic_, app_});
    ASSERT_TRUE(again.ok());
    EXPECT_GT(chunk_audio_reads(), before);
    EXPECT_EQ(printed(*again), printed(*cold)) << damaged;
  }
  fs::remove(index);
  ASSERT_EQ(printed(*run({mic_, app_})), printed(*cold));
  const std::uint64_t rebuilt = chunk_audio_reads();
  ASSERT_EQ(printed(*run({mic_, app_})), printed(*cold));
  EXPECT_EQ(chunk_audio_reads(), rebuilt);
}

TEST_F(Waveforms, ChangedChunkFileIsNotServedFromItsOldEntry) {
  const auto loud = record(mic_, kT, 20000);
  const auto quiet = record(mic_, kT + 1000, 2000);
  auto cold = run({mic_});
  ASSERT_TRUE(cold.ok());
  ASSERT_EQ(cold->size(), 2u);
  ASSERT_NE((*cold)[0].peaks, (*cold)[1].peaks);

  // The loud chunk's file is given other audio, keeping its old modification time: first the
  // quiet chunk's (whose entry is known), then audio no pass has seen.
  const fs::path file = root_ / loud.relative_path;
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  const auto unseen = record(app_, kT, 9000);
  for (const auto& [other, decodes] : {std::pair{quiet, 0u}, {unseen, 1u}}) {
    fs::copy_file(root_ / other.relative_path, file, fs::copy_options::overwrite_existing);
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);

    const std::uint64_t before = chunk_audio_reads();
    auto warm = run({mic_});
    ASSERT_TRUE(warm.ok());
    ASSERT_EQ(warm->size(), 2u);
    EXPECT_EQ(chunk_audio_reads() - before, decodes);
    EXPECT_EQ((*warm)[0].peaks, compute_peaks(audio_codec::read(file).value()).value());
    EXPECT_NE((*warm)[0].peaks, (*cold)[0].peaks);
    EXPECT_EQ((*warm)[1], (*cold)[1]);
  }
}

TEST_F(Waveforms, PassPrunesOnceToTheNewest512) {
  // 512 valid entries of other audio, older than anything the pass writes.
  fs::create_directories(folder());
  std::string body = R"({"peaks":[0)";
  for (int i = 1; i < 240; ++i) body += ",0";
  body += "]}";
  std::vector<fs::path> old_entries;
  for (int i = 0; i < 512; ++i) {
    char name[80];
    std::snprintf(name, sizeof name, "v1-%064x.json", i);
    old_entries.push_back(folder() / name);
    spit(old_entries.back(), body);
    const struct timespec when[2] = {{1000 + i, 0}, {1000 + i, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, old_entries.back().c_str(), when, 0), 0);
  }
  std::vector<ports::StoredRecordingChunk> chunks;
  for (int i = 0; i < 3; ++i) chunks.push_back(record(mic_, kT + 1000 * i, 1000 + 3000 * i, false));

  auto clips = run({mic_});
  ASSERT_TRUE(clips.ok());
  ASSERT_EQ(clips->size(), 3u);
  std::size_t entries = 0;
  for (const auto& e : fs::directory_iterator(folder())) entries += e.path().filename().string().starts_with("v1-");
  EXPECT_EQ(entries, 512u);
  for (int i = 0; i < 512; ++i) EXPECT_EQ(fs::exists(old_entries[i]), i >= 3) << i;
  for (const auto& chunk : chunks) EXPECT_TRUE(fs::exists(folder() / entry_name(store_.read_chunk_audio(chunk).value())));

  const std::uint64_t before = chunk_audio_reads();
  EXPECT_EQ(printed(*run({mic_})), printed(*clips));
  EXPECT_EQ(chunk_audio_reads(), before);
}

TEST_F(Waveforms, CacheKeepsTheNewest512Entries) {
  const fs::path folder = dir_.path() / "own";
  std::vector<Bytes> wavs;
  for (int i = 0; i < 513; ++i) wavs.push_back(test::make_wav({static_cast<std::int16_t>(i + 1)}));
  ASSERT_TRUE(cached(wavs[0], folder).ok());
  // Make the first entry clearly the oldest, whatever the file system's time granularity.
  const struct timespec old[2] = {{1000, 0}, {1000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (folder / entry_name(wavs[0])).c_str(), old, 0), 0);
  for (int i = 1; i < 512; ++i) ASSERT_TRUE(cached(wavs[i], folder).ok());
  EXPECT_TRUE(fs::exists(folder / entry_name(wavs[0])));
  spit(folder / "notes.txt", "not an entry");
  ASSERT_TRUE(cached(wavs[512], folder).ok());
  EXPECT_FALSE(fs::exists(folder / entry_name(wavs[0])));
  EXPECT_TRUE(fs::exists(folder / entry_name(wavs[512])));
  EXPECT_TRUE(fs::exists(folder / "notes.txt"));
  std::size_t entries = 0;
  for (const auto& e : fs::directory_iterator(folder)) entries += e.path().filename().string().starts_with("v1-");
  EXPECT_EQ(entries, 512u);
}

TEST_F(Waveforms, CallersCacheDirectoryIsNeitherChmodedNorPruned) {
  fs::create_directories(cache_);
  ::chmod(cache_.c_str(), 0755);
  // The caller's own files, older than anything the engine writes and more than the bound.
  const struct timespec old[2] = {{1000, 0}, {1000, 0}};
  for (int i = 0; i < 600; ++i) {
    const fs::path p = cache_ / ("v1-" + std::to_string(i) + ".json");
    spit(p, "{}");
    ::utimensat(AT_FDCWD, p.c_str(), old, 0);
  }
  record(mic_, kT, 4000);
  ASSERT_TRUE(run({mic_}).ok());
  EXPECT_EQ(mode_of(cache_), 0755u);
  EXPECT_EQ(mode_of(folder()), 0700u);
  std::size_t kept = 0;
  for (const auto& e : fs::directory_iterator(cache_)) kept += e.is_regular_file();
  EXPECT_EQ(kept, 600u);
  EXPECT_FALSE(fs::is_empty(folder()));
}

TEST_F(Waveforms, SubfolderThatIsNotTheEnginesOwnIsNotUsed) {
  const fs::path elsewhere = dir_.path() / "elsewhere";
  fs::create_directories(elsewhere);
  ::chmod(elsewhere.c_str(), 0755);
  fs::create_directories(cache_);
  fs::create_directory_symlink(elsewhere, folder());
  record(mic_, kT, 4000);
  auto clips = run({mic_});
  ASSERT_TRUE(clips.ok());
  EXPECT_EQ(clips->size(), 1u);  // peaks are still computed
  EXPECT_TRUE(fs::is_empty(elsewhere));
  EXPECT_EQ(mode_of(elsewhere), 0755u);
}

}  // namespace
}  // namespace vd::adapters::waveform
