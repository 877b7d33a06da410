// Our HTTP client on loopback: 1,000 small GET requests on one client, and one upload of a
// large file streamed from disk. The server is bench_http_server, in another process, at the
// address in VD_BENCH_HTTP_BASE; the upload file is VD_BENCH_HTTP_UPLOAD. The counter
// peak_rss_mb is this process's peak resident memory. bench/http_compare.sh runs it beside
// the curl command doing the same.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/http/http.hpp"

namespace {

namespace http = vd::platform::http;

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

double peak_rss_mb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

void BM_SmallRequests(benchmark::State& state) {
  const std::string base = env("VD_BENCH_HTTP_BASE");
  if (base.empty()) {
    state.SkipWithError("VD_BENCH_HTTP_BASE is not set");
    return;
  }
  http::Client client;
  const http::Request request{.url = base + "/small"};
  for (auto _ : state) {
    for (int i = 0; i < 1000; ++i) {
      auto r = client.send(request);
      if (!r.ok() || r->status != 200) {
        state.SkipWithError("request failed");
        return;
      }
    }
  }
  state.counters["requests_per_s"] = benchmark::Counter(1000.0 * static_cast<double>(state.iterations()),
                                                        benchmark::Counter::kIsRate);
  state.counters["peak_rss_mb"] = peak_rss_mb();
}
BENCHMARK(BM_SmallRequests)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StreamedUpload(benchmark::State& state) {
  const std::string base = env("VD_BENCH_HTTP_BASE");
  const std::string file = env("VD_BENCH_HTTP_UPLOAD");
  if (base.empty() || file.empty()) {
    state.SkipWithError("VD_BENCH_HTTP_BASE or VD_BENCH_HTTP_UPLOAD is not set");
    return;
  }
  const auto size = std::filesystem::file_size(file);
  http::Client client;
  http::Request request{.method = "PUT", .url = base + "/upload", .body_file = file};
  request.headers = {{"Content-Type", "application/octet-stream"}};
  for (auto _ : state) {
    auto r = client.send(request);
    if (!r.ok() || r->body != std::to_string(size)) {
      state.SkipWithError("upload failed");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(size) * state.iterations());
  state.counters["peak_rss_mb"] = peak_rss_mb();
}
BENCHMARK(BM_StreamedUpload)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
