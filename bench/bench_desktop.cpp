// The desktop backend's byte-array answers: a 32 MiB capture written as the JSON array the
// interface receives. Goal: under 0.2 s, with the memory the write adds below twice the text.
// Into one string (the bridge's form): "text_MiB" is the answer's size, "peak_over_text" the
// growth of the process's peak resident memory during one write divided by the text's size.
// Streamed to a descriptor (the probe's form): "peak_growth_MiB" is that growth.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "backend/core/answer.hpp"

namespace {

// A resident-memory figure of /proc/self/status, in bytes.
std::uint64_t status_bytes(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string name;
  std::uint64_t kib = 0;
  std::string unit;
  while (in >> name) {
    if (name == key) {
      in >> kib >> unit;
      return kib * 1024;
    }
    std::getline(in, unit);
  }
  return 0;
}

// Lets VmHWM start again from the current resident size.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

std::vector<std::uint8_t> capture_bytes(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  std::mt19937 rng(7);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
  return bytes;
}

void BM_ByteArrayAnswer32MiB(benchmark::State& state) {
  const auto answer = desktop::backend::Answer::bytes(capture_bytes(32u << 20));
  double text_size = 0;
  double peak_growth = 0;
  for (auto _ : state) {
    reset_peak();
    const std::uint64_t before = status_bytes("VmRSS:");
    std::string out;
    answer.write(out);
    benchmark::DoNotOptimize(out.data());
    const std::uint64_t peak = status_bytes("VmHWM:");
    text_size = static_cast<double>(out.size());
    peak_growth = static_cast<double>(peak - before);
  }
  state.counters["text_MiB"] = text_size / (1 << 20);
  state.counters["peak_over_text"] = peak_growth / text_size;
}
BENCHMARK(BM_ByteArrayAnswer32MiB)->Unit(benchmark::kMillisecond)->Iterations(5);

// The same answer as the probe writes it: streamed to a descriptor (here /dev/null).
void BM_ByteArrayAnswer32MiBStreamed(benchmark::State& state) {
  const auto answer = desktop::backend::Answer::bytes(capture_bytes(32u << 20));
  const int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  double peak_growth = 0;
  for (auto _ : state) {
    reset_peak();
    const std::uint64_t before = status_bytes("VmRSS:");
    if (!answer.write_to(fd)) state.SkipWithError("write failed");
    peak_growth = static_cast<double>(status_bytes("VmHWM:") - before);
  }
  ::close(fd);
  state.counters["peak_growth_MiB"] = peak_growth / (1 << 20);
}
BENCHMARK(BM_ByteArrayAnswer32MiBStreamed)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
