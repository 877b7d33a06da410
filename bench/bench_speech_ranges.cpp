// The speech ranges of one 8-minute fixed-speaker capture (speech with pauses, 16 kHz mono):
// a speech worker started for the capture, as each capture once paid, beside a worker kept
// running for the run that answers capture after capture. An hour's import asks for 8 such
// captures, three at a time; the kept worker's figure is what each capture adds to it, and it
// should stay a small part of decoding the hour (`ffmpeg -i x.m4a -f wav`, about 1.7 s).
//
//   build/bench/bench_speech_ranges

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include "adapters/audio_codec/audio_codec.hpp"
#include "adapters/duration_estimate/duration_estimate.hpp"

namespace {

using namespace vd::adapters;

constexpr std::uint32_t kRate = 16000;
constexpr std::uint64_t kCaptureMs = 480'000;

// Bursts of a voiced tone 1.5 to 4 s long with pauses of 0.2 to 4 s, as sentences come.
const std::vector<std::uint8_t>& capture_wav() {
  static const std::vector<std::uint8_t> wav = [] {
    std::vector<std::int16_t> samples(kCaptureMs * kRate / 1000, 0);
    std::mt19937 random(63);
    std::uniform_real_distribution<double> talk(1.5, 4.0), pause(0.2, 4.0);
    std::size_t at = 0;
    while (at < samples.size()) {
      const auto end = std::min(samples.size(), at + static_cast<std::size_t>(talk(random) * kRate));
      for (std::size_t i = at; i < end; ++i) {
        samples[i] = static_cast<std::int16_t>(6000 * std::sin(2 * M_PI * 180.0 * static_cast<double>(i) / kRate) *
                                               (0.6 + 0.4 * std::sin(2 * M_PI * 3.0 * static_cast<double>(i) / kRate)));
      }
      at = end + static_cast<std::size_t>(pause(random) * kRate);
    }
    auto bytes = audio_codec::write_wav_pcm16(1, kRate, samples);
    if (!bytes) std::abort();
    return std::move(bytes).value();
  }();
  return wav;
}

duration_estimate::WorkerHost host() {
  duration_estimate::WorkerHost h;
  h.env = vd::platform::Environment{};
  h.env.set("PATH", "/usr/bin:/bin");
  return h;
}

void BM_SpeechRangesWorkerPerCapture(benchmark::State& state) {
  const auto& wav = capture_wav();
  for (auto _ : state) {
    auto ranges = duration_estimate::fixed_speech_ranges(wav, kCaptureMs, host());
    if (!ranges) state.SkipWithError(ranges.error().text.c_str());
    benchmark::DoNotOptimize(ranges);
  }
}
BENCHMARK(BM_SpeechRangesWorkerPerCapture)->Unit(benchmark::kMillisecond)->Iterations(8)->UseRealTime();

void BM_SpeechRangesKeptWorker(benchmark::State& state) {
  const auto& wav = capture_wav();
  duration_estimate::SpeechRangeWorkers workers(host());
  if (!workers.fixed_speech_ranges(wav, kCaptureMs)) state.SkipWithError("the speech worker cannot run");
  for (auto _ : state) {
    auto ranges = workers.fixed_speech_ranges(wav, kCaptureMs);
    if (!ranges) state.SkipWithError(ranges.error().text.c_str());
    benchmark::DoNotOptimize(ranges);
  }
}
BENCHMARK(BM_SpeechRangesKeptWorker)->Unit(benchmark::kMillisecond)->Iterations(8)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
