// Silence maintenance and retention cleanup on a recording index of 50,000 chunk rows: one
// maintenance pass (unlinks, 32 checks, the silent-run scan and up to 32 compactions) and
// one retention and quota cleanup. Each must stay far inside the pass budget of 2 s.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "adapters/continuous_recorder/silence_maintenance.hpp"
#include "adapters/recording_store/sqlite_recording_store.hpp"

namespace {

namespace fs = std::filesystem;
using vd::adapters::SqliteRecordingStore;

constexpr std::int64_t kRows = 50'000;
constexpr std::int64_t kChecked = 49'000;  // the newest 1,000 wait for their check
constexpr std::int64_t kT0 = 1'700'000'040'000;
constexpr std::int64_t kMinute = 60'000;

fs::path make_root() {
  std::string pattern = (fs::temp_directory_path() / "vd-bench-silence-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) std::abort();
  return fs::path(pattern) / "recording";
}

// 50,000 back-to-back microphone minutes of one session; of the checked ones, eight in ten
// are proven silent (runs of eight between two minutes with sound).
void fill(const fs::path& root) {
  auto opened = SqliteRecordingStore::open(root);
  if (!opened.ok()) std::abort();
  auto& c = opened->connection();
  if (!opened->begin_session("bench-session", kT0).ok()) std::abort();
  if (!c.execute_batch("BEGIN IMMEDIATE").ok()) std::abort();
  for (std::int64_t i = 0; i < kRows; ++i) {
    const std::string id = "chunk-" + std::to_string(i);
    const std::int64_t start = kT0 + i * kMinute;
    if (!c.execute("INSERT INTO recording_chunks(chunk_id, session_id, source, application_bundle_id, start_unix_ms, "
                   "end_unix_ms, relative_path, sample_rate, channels, bits_per_sample, byte_length, state) VALUES "
                   "(?1, 'bench-session', 'microphone', '', ?2, ?3, ?4, 24000, 1, 16, 96000, 'finalized')",
                   vd::adapters::sqlite::Arguments{}.add(std::string_view(id)).add(start).add(start + kMinute).add(
                       std::string_view("chunks/microphone/" + id + ".opus")))
             .ok()) {
      std::abort();
    }
    if (i < kChecked) {
      const std::int64_t zeros = (i % 10) < 8 ? 1'440'000 : 0;
      if (!c.execute("INSERT INTO recording_silence_checks(chunk_id, zero_samples, checked_at_unix_ms) VALUES "
                     "(?1, ?2, ?3)",
                     vd::adapters::sqlite::Arguments{}.add(std::string_view(id)).add(zeros).add(kT0))
               .ok()) {
        std::abort();
      }
    }
  }
  if (!c.execute_batch("COMMIT").ok()) std::abort();
}

const fs::path& shared_root() {
  static const fs::path root = [] {
    fs::path r = make_root();
    fill(r);
    return r;
  }();
  return root;
}

void BM_SilencePass(benchmark::State& state) {
  const fs::path& root = shared_root();
  auto stop = std::make_shared<std::atomic<bool>>(false);
  FILE* null_log = std::fopen("/dev/null", "w");
  auto sink = std::make_shared<vd::diagnostics::LogSink>(fileno(null_log));
  vd::adapters::SilenceMaintenance maintenance(root, stop, vd::diagnostics::LineLogger(sink, false));
  maintenance.pass();  // opens the store
  for (auto _ : state) maintenance.pass();
  std::fclose(null_log);
}
BENCHMARK(BM_SilencePass)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_RetentionCleanup(benchmark::State& state) {
  auto store = SqliteRecordingStore::open(shared_root());
  if (!store.ok()) std::abort();
  // A 60-day retention over the 35 days recorded and a quota far above the index's bytes: the
  // scan finds nothing to delete, as almost every minute it does.
  const std::uint64_t now = kT0 + kRows * kMinute;
  for (auto _ : state) {
    auto report = store->cleanup(now, 60ull * 24 * 3600 * 1000, 1ull << 40);
    if (!report.ok()) std::abort();
    benchmark::DoNotOptimize(report);
  }
}
BENCHMARK(BM_RetentionCleanup)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
