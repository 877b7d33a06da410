// Cost of a span begin/finish when no recorder is present (every adapter call wraps one).

#include <benchmark/benchmark.h>

#include "application/ports/performance.hpp"

namespace {
using namespace vd::performance;

void BM_SpanWithoutRecorder(benchmark::State& state) {
  for (auto _ : state) {
    Span s = Span::begin(Stage::asr);
    benchmark::DoNotOptimize(s.id());
    std::move(s).finish(Outcome::succeeded);
  }
}
BENCHMARK(BM_SpanWithoutRecorder);

void BM_MeasureWithoutRecorder(benchmark::State& state) {
  struct R {
    bool ok() const { return true; }
  };
  for (auto _ : state) {
    auto r = measure(Stage::merge, [] { return R{}; });
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_MeasureWithoutRecorder);

}  // namespace

BENCHMARK_MAIN();
