// Waveform peaks for one source-day (1,440 one-minute Opus chunks at 24 kHz; set
// VD_BENCH_WAVEFORM_CHUNKS for a shorter day), with a cold cache (the engine's cache folder
// removed before each pass) and a warm one (filled by a previous pass).
// Three ranges: the first 400 minutes of sound (inside the 512-entry cache), with `ffmpeg`
// decoding the same chunk files one process each as the reference; the whole day with every
// chunk distinct (more than the cache holds); and a day of 400 distinct minutes of sound with
// the rest compacted to silence.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "adapters/audio_codec/audio_codec.hpp"
#include "adapters/recording_chunk_writer/recording_chunk_writer.hpp"
#include "adapters/recording_store/sqlite_recording_store.hpp"
#include "adapters/waveform/waveform.hpp"
#include "common/subprocess.hpp"
#include "platform/effects/effects.hpp"

namespace {

namespace fs = std::filesystem;
using vd::domain::RecordingSource;

constexpr std::uint64_t kDay = 1'734'000'000'000 - 1'734'000'000'000 % 86'400'000;
constexpr int kDayChunks = 1440;
constexpr int kSoundMinutes = 400;

int chunk_count() {
  static const int n = [] {
    const char* text = std::getenv("VD_BENCH_WAVEFORM_CHUNKS");
    const int asked = text == nullptr ? kDayChunks : std::atoi(text);
    return asked < 1 || asked > kDayChunks ? kDayChunks : asked;
  }();
  return n;
}

// The end of the range inside the cache's bound: the first 400 minutes (or the whole day).
std::uint64_t in_limit_end() { return kDay + 60'000ull * std::min(chunk_count(), kSoundMinutes); }

const RecordingSource kAllSound = RecordingSource::microphone();
const RecordingSource kMostlySilent = RecordingSource::application("org.example.Day");

struct Day {
  fs::path dir;
  fs::path root;
  fs::path cache;
  ~Day() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

std::vector<std::uint8_t> minute(std::mt19937& rng) {
  std::vector<std::int16_t> samples(24000 * 60);
  const double step = 0.01 + (rng() % 1000) * 1e-4;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    samples[i] = static_cast<std::int16_t>(6000 * std::sin(i * step) + static_cast<int>(rng() % 2001) - 1000);
  }
  return vd::adapters::audio_codec::write_wav_pcm16(1, 24000, samples).value();
}

Day& day() {
  static std::unique_ptr<Day> d = [] {
    auto made = std::make_unique<Day>();
    std::string pattern = (fs::temp_directory_path() / "vd-bench-waveform-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    made->dir = pattern;
    made->root = made->dir / "recording";
    made->cache = made->dir / "cache";
    auto store = vd::adapters::SqliteRecordingStore::open(made->root).value();
    if (!store.begin_session("day", kDay)) std::abort();
    vd::adapters::FileRecordingChunkWriter writer(made->root, store, true);
    std::mt19937 rng(5);
    const int chunks = chunk_count();
    for (int i = 0; i < chunks; ++i) {
      const std::uint64_t start = kDay + 60'000ull * i;
      for (const auto& source : {kAllSound, kMostlySilent}) {
        const bool sound = source == kAllSound || i % (kDayChunks / kSoundMinutes + 1) == 0;
        std::vector<std::uint8_t> wav = sound ? minute(rng)
                                              : vd::adapters::audio_codec::write_wav_pcm16(
                                                    1, 24000, std::vector<std::int16_t>(24000 * 60, 0)).value();
        auto stored = writer.write_wav_chunk({source, "day", start, start + 60'000, {std::move(wav), "audio/wav"}});
        if (!stored.ok()) std::abort();
        if (!sound) {
          // Compacted to silence, as the recorder's silence upkeep leaves it.
          if (!store.connection().execute("UPDATE recording_chunks SET silence_samples=?1 WHERE chunk_id=?2",
                                          vd::adapters::sqlite::Arguments{}.add(std::int64_t{24000 * 60}).add(stored->chunk_id))) {
            std::abort();
          }
          fs::remove(made->root / stored->relative_path);
        }
      }
    }
    return made;
  }();
  return *d;
}

void run_day(benchmark::State& state, const RecordingSource& source, bool warm,
             std::uint64_t end = kDay + 86'400'000) {
  Day& d = day();
  const fs::path folder = d.cache / vd::adapters::waveform::kCacheFolderName;
  std::size_t clips = 0;
  std::uint64_t reads = 0;
  if (warm) {
    fs::remove_all(folder);
    (void)vd::adapters::waveform::recordings(d.root, d.cache, kDay, end, {source});
  }
  for (auto _ : state) {
    if (!warm) {
      state.PauseTiming();
      fs::remove_all(folder);
      state.ResumeTiming();
    }
    const std::uint64_t reads_before = vd::adapters::waveform::chunk_audio_reads();
    auto r = vd::adapters::waveform::recordings(d.root, d.cache, kDay, end, {source});
    reads = vd::adapters::waveform::chunk_audio_reads() - reads_before;
    if (!r.ok()) state.SkipWithError("index failure");
    clips = r.ok() ? r->size() : 0;
    benchmark::DoNotOptimize(clips);
  }
  state.counters["clips"] = static_cast<double>(clips);
  state.counters["decoded"] = static_cast<double>(reads);  // chunks whose audio the last pass read
}

// The reference: `ffmpeg` decoding each chunk file of the in-limit range to WAV.
void BM_FfmpegDecodeInLimit(benchmark::State& state) {
  Day& d = day();
  auto store = vd::adapters::SqliteRecordingStore::open_read_only(d.root).value();
  const auto chunks = store.chunks_for_source_range(kAllSound, kDay, in_limit_end()).value();
  for (auto _ : state) {
    for (const auto& chunk : chunks) {
      vd::Subprocess decode{.argv = {"/usr/bin/ffmpeg", "-nostdin", "-v", "error", "-i",
                                     (d.root / chunk.relative_path).string(), "-f", "wav", "-"},
                            .env = vd::platform::effects().environment(),
                            .discard_output = true};
      auto r = decode.run();
      if (!r.ok() || !r->succeeded()) {
        state.SkipWithError("ffmpeg failed");
        return;
      }
    }
  }
  state.counters["chunks"] = static_cast<double>(chunks.size());
}

void BM_WaveformsInLimitCold(benchmark::State& s) { run_day(s, kAllSound, false, in_limit_end()); }
void BM_WaveformsInLimitWarm(benchmark::State& s) { run_day(s, kAllSound, true, in_limit_end()); }
void BM_WaveformsAllSoundCold(benchmark::State& s) { run_day(s, kAllSound, false); }
void BM_WaveformsAllSoundWarm(benchmark::State& s) { run_day(s, kAllSound, true); }
void BM_WaveformsMostlySilentCold(benchmark::State& s) { run_day(s, kMostlySilent, false); }
void BM_WaveformsMostlySilentWarm(benchmark::State& s) { run_day(s, kMostlySilent, true); }

BENCHMARK(BM_FfmpegDecodeInLimit)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_WaveformsInLimitCold)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_WaveformsInLimitWarm)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_WaveformsAllSoundCold)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_WaveformsAllSoundWarm)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_WaveformsMostlySilentCold)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_WaveformsMostlySilentWarm)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
