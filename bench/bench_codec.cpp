// Stored-audio codec throughput: one hour of 24 kHz mono speech-like audio, stored as the
// recorder stores it (60-second chunks), encoded to Ogg Opus and decoded back; and one chunk.
//
// VD_BENCH_CODEC_WAV names a 24 kHz mono 16-bit WAV to use (bench/codec_compare.sh makes one
// from espeak-ng speech); without it the audio is synthesised.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

#include "adapters/audio_codec/audio_codec.hpp"

namespace codec = vd::adapters::audio_codec;

namespace {

constexpr std::uint32_t kRate = 24000;
constexpr std::size_t kHourFrames = std::size_t{kRate} * 3600;
constexpr std::size_t kChunkFrames = std::size_t{kRate} * 60;

// Voiced segments with a moving pitch and a few formant-like partials, separated by pauses.
std::vector<std::int16_t> synthesised(std::size_t frames) {
  std::vector<std::int16_t> s(frames);
  double phase = 0;
  std::uint32_t noise = 12345;
  for (std::size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / kRate;
    const double syllable = std::fmod(t, 0.25) / 0.25;
    const bool voiced = std::fmod(t, 3.0) < 2.2;
    const double f0 = 120 + 30 * std::sin(2 * M_PI * 0.7 * t);
    phase += 2 * M_PI * f0 / kRate;
    double v = 0;
    for (int h = 1; h <= 12; ++h) v += std::sin(h * phase) / h * (1 + std::sin(2 * M_PI * (h * 0.13 + t)));
    noise = noise * 1664525u + 1013904223u;
    const double n = (static_cast<double>(noise >> 16) / 32768.0 - 1.0) * 0.02;
    const double envelope = voiced ? std::sin(M_PI * syllable) : 0.0;
    s[i] = static_cast<std::int16_t>(std::lround(3000 * envelope * v + 300 * n));
  }
  return s;
}

const std::vector<std::int16_t>& hour_of_audio() {
  static const std::vector<std::int16_t> audio = [] {
    std::vector<std::int16_t> s;
    if (const char* path = std::getenv("VD_BENCH_CODEC_WAV")) {
      std::ifstream in(path, std::ios::binary);
      const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      auto view = codec::parse_wav(bytes);
      if (!view || view->format != codec::WavFormat{1, kRate, 16, codec::WavSampleFormat::Int}) {
        throw std::runtime_error("VD_BENCH_CODEC_WAV must be a 24 kHz mono 16-bit WAV");
      }
      s = codec::read_wav_pcm16(*view).value();
    } else {
      s = synthesised(kHourFrames);
    }
    s.resize(kHourFrames);  // exactly one hour (silence-padded if short)
    return s;
  }();
  return audio;
}

std::vector<std::vector<std::uint8_t>> hour_as_wav_chunks() {
  const auto& audio = hour_of_audio();
  std::vector<std::vector<std::uint8_t>> chunks;
  for (std::size_t at = 0; at < audio.size(); at += kChunkFrames) {
    chunks.push_back(codec::write_wav_pcm16(1, kRate, std::span(audio).subspan(at, kChunkFrames)).value());
  }
  return chunks;
}

void BM_EncodeHour(benchmark::State& state) {
  const auto chunks = hour_as_wav_chunks();
  std::size_t bytes = 0;
  for (auto _ : state) {
    bytes = 0;
    for (const auto& wav : chunks) {
      auto ogg = codec::encode(wav);
      if (!ogg) state.SkipWithError(ogg.error().text().c_str());
      bytes += ogg->size();
      benchmark::DoNotOptimize(ogg->data());
    }
  }
  state.counters["audio_s"] = 3600;
  state.counters["opus_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_EncodeHour)->Iterations(1)->Unit(benchmark::kSecond)->MeasureProcessCPUTime();

void BM_DecodeHour(benchmark::State& state) {
  std::vector<std::vector<std::uint8_t>> encoded;
  for (const auto& wav : hour_as_wav_chunks()) encoded.push_back(codec::encode(wav).value());
  std::size_t frames = 0;
  for (auto _ : state) {
    frames = 0;
    for (const auto& ogg : encoded) {
      auto wav = codec::decode(ogg);
      if (!wav) state.SkipWithError(wav.error().text().c_str());
      frames += (wav->size() - 44) / 2;
      benchmark::DoNotOptimize(wav->data());
    }
  }
  if (frames != kHourFrames) state.SkipWithError("decoded sample count differs from the input");
  state.counters["audio_s"] = 3600;
}
BENCHMARK(BM_DecodeHour)->Iterations(1)->Unit(benchmark::kSecond)->MeasureProcessCPUTime();

void BM_EncodeChunk(benchmark::State& state) {
  const auto& audio = hour_of_audio();
  const auto wav = codec::write_wav_pcm16(1, kRate, std::span(audio).subspan(0, kChunkFrames)).value();
  for (auto _ : state) benchmark::DoNotOptimize(codec::encode(wav).value().data());
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kChunkFrames));
}
BENCHMARK(BM_EncodeChunk)->Unit(benchmark::kMillisecond);

void BM_DecodeChunk(benchmark::State& state) {
  const auto& audio = hour_of_audio();
  const auto ogg =
      codec::encode(codec::write_wav_pcm16(1, kRate, std::span(audio).subspan(0, kChunkFrames)).value()).value();
  for (auto _ : state) benchmark::DoNotOptimize(codec::decode(ogg).value().data());
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kChunkFrames));
}
BENCHMARK(BM_DecodeChunk)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
