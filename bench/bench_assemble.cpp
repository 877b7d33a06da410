// Assembling a 480-second capture window from eight 60-second Opus chunks, as the range
// recorder does for a transcription: decode each chunk and place it in one 24 kHz WAV.
//
// Environment:
//   VD_BENCH_ASSEMBLE_DIR  folder of the chunks "000.opus" .. "007.opus"; made here when
//                          missing, from VD_BENCH_ASSEMBLE_WAV (24 kHz mono 16-bit, at least
//                          480 s) or else from a synthetic signal
//   VD_BENCH_ASSEMBLE_OUT  when set: assemble once, write the WAV there and exit (for
//                          timing and peak-RSS runs of the whole process beside ffmpeg)
//   VD_BENCH_IMPORT_M4A    an M4A file: BM_ImportM4a imports it as a voice memo does, and with
//                          VD_BENCH_ASSEMBLE_OUT the one run imports it instead of assembling

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "adapters/audio_codec/audio_codec.hpp"
#include "adapters/recording_audio_assembler/recording_audio_assembler.hpp"
#include "adapters/voice_memo/voice_memo.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vd::adapters;

constexpr std::uint64_t kChunks = 8;
constexpr std::uint64_t kChunkMs = 60'000;
constexpr std::uint64_t kStart = 1'700'000'000'000;

fs::path chunk_dir() {
  const char* dir = std::getenv("VD_BENCH_ASSEMBLE_DIR");
  return dir != nullptr ? fs::path(dir) : fs::temp_directory_path() / "vd-bench-assemble";
}

std::string chunk_name(std::uint64_t i) {
  char name[16];
  std::snprintf(name, sizeof name, "%03llu.opus", static_cast<unsigned long long>(i));
  return name;
}

std::vector<std::int16_t> source_samples() {
  const std::uint64_t total = kChunks * kChunkMs * 24;
  if (const char* wav = std::getenv("VD_BENCH_ASSEMBLE_WAV")) {
    std::ifstream in(wav, std::ios::binary);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    auto view = audio_codec::parse_wav(bytes);
    if (!view.ok()) throw std::runtime_error("unreadable WAV: " + view.error().text);
    auto samples = audio_codec::read_wav_pcm16(*view);
    if (!samples.ok() || samples->size() < total || view->format.sample_rate != 24000 || view->format.channels != 1) {
      throw std::runtime_error("need 480 s of 24 kHz mono 16-bit audio");
    }
    samples->resize(total);
    return std::move(samples).value();
  }
  // Speech-like stand-in: a gliding tone with noise, in bursts.
  std::vector<std::int16_t> out(total);
  std::mt19937 rng(1);
  std::normal_distribution<double> noise(0, 800);
  for (std::uint64_t i = 0; i < total; ++i) {
    const double t = static_cast<double>(i) / 24000.0;
    const double burst = std::fmod(t, 3.0) < 2.0 ? 1.0 : 0.05;
    out[i] = static_cast<std::int16_t>(burst * (6000 * std::sin(2 * M_PI * (180 + 40 * std::sin(t)) * t) + noise(rng)));
  }
  return out;
}

// The chunk rows of the window; writes the Opus files first when they are missing.
std::vector<vd::ports::StoredRecordingChunk> prepare() {
  const fs::path dir = chunk_dir();
  fs::create_directories(dir / "chunks");
  bool missing = false;
  for (std::uint64_t i = 0; i < kChunks; ++i) missing |= !fs::exists(dir / "chunks" / chunk_name(i));
  if (missing) {
    const auto samples = source_samples();
    for (std::uint64_t i = 0; i < kChunks; ++i) {
      const std::vector<std::int16_t> part(samples.begin() + i * kChunkMs * 24, samples.begin() + (i + 1) * kChunkMs * 24);
      auto wav = audio_codec::write_wav_pcm16(1, 24000, part).value();
      auto opus = audio_codec::encode(wav);
      if (!opus.ok()) throw std::runtime_error(opus.error().text());
      std::ofstream(dir / "chunks" / chunk_name(i), std::ios::binary)
          .write(reinterpret_cast<const char*>(opus->data()), static_cast<std::streamsize>(opus->size()));
    }
  }
  std::vector<vd::ports::StoredRecordingChunk> chunks;
  for (std::uint64_t i = 0; i < kChunks; ++i) {
    vd::ports::StoredRecordingChunk c;
    c.chunk_id = chunk_name(i);
    c.session_id = "bench";
    c.relative_path = fs::path("chunks") / chunk_name(i);
    c.start_unix_ms = kStart + i * kChunkMs;
    c.end_unix_ms = c.start_unix_ms + kChunkMs;
    c.byte_length = fs::file_size(dir / c.relative_path);
    chunks.push_back(std::move(c));
  }
  return chunks;
}

RecordingAudioAssembler assembler() {
  return RecordingAudioAssembler(chunk_dir(), vd::domain::ExactDuration::from_millis(kChunks * kChunkMs));
}

void BM_Assemble480s(benchmark::State& state) {
  const auto chunks = prepare();
  const auto a = assembler();
  for (auto _ : state) {
    auto audio = a.assemble(chunks, kStart, kStart + kChunks * kChunkMs);
    if (!audio.ok()) {
      state.SkipWithError(audio.error().text().c_str());
      return;
    }
    benchmark::DoNotOptimize(audio->bytes.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kChunks * kChunkMs * 48));
}
BENCHMARK(BM_Assemble480s)->Unit(benchmark::kMillisecond);

constexpr std::chrono::milliseconds kImportLimit = std::chrono::seconds(7200);

void BM_ImportM4a(benchmark::State& state) {
  const char* m4a = std::getenv("VD_BENCH_IMPORT_M4A");
  if (m4a == nullptr) {
    state.SkipWithError("VD_BENCH_IMPORT_M4A is not set");
    return;
  }
  for (auto _ : state) {
    auto imported = voice_memo::decode_voice_memo(m4a, kImportLimit);
    if (!imported.ok()) {
      state.SkipWithError(imported.error().text().c_str());
      return;
    }
    benchmark::DoNotOptimize(imported->audio.bytes.data());
  }
}
BENCHMARK(BM_ImportM4a)->Unit(benchmark::kMillisecond);

int write_out(const char* out, const std::vector<std::uint8_t>& bytes) {
  const int fd = ::open(out, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return 1;
  const std::uint8_t* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n <= 0) return 1;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return ::close(fd) == 0 ? 0 : 1;
}

int assemble_once(const char* out) {
  const auto chunks = prepare();
  auto audio = assembler().assemble(chunks, kStart, kStart + kChunks * kChunkMs);
  if (!audio.ok()) {
    std::fprintf(stderr, "%s\n", audio.error().text().c_str());
    return 1;
  }
  return write_out(out, audio->bytes);
}

int import_once(const char* m4a, const char* out) {
  auto imported = voice_memo::decode_voice_memo(m4a, kImportLimit);
  if (!imported.ok()) {
    std::fprintf(stderr, "%s\n", imported.error().text().c_str());
    return 1;
  }
  return write_out(out, imported->audio.bytes);
}

}  // namespace

int main(int argc, char** argv) {
  if (const char* out = std::getenv("VD_BENCH_ASSEMBLE_OUT")) {
    if (const char* m4a = std::getenv("VD_BENCH_IMPORT_M4A")) return import_once(m4a, out);
    return assemble_once(out);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
