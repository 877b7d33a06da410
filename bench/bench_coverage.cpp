// Coverage of a 30-day range over one source whose index holds a million chunk and gap rows
// (alternating chunks and paused gaps), read through the real SQLite index.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "adapters/recording_store/sqlite_recording_store.hpp"

namespace {

namespace fs = std::filesystem;
using vd::adapters::SqliteRecordingStore;

constexpr std::uint64_t kStart = 1'700'000'000'000ULL;
constexpr std::uint64_t kRange = 30ULL * 24 * 3600 * 1000;
constexpr std::uint64_t kPairs = 500'000;  // 500k chunks + 500k gaps

// Worst case: all million rows fall inside the 30 days. Typical case: one-minute chunks, so the
// million rows span about a year and the 30 days hold a twelfth of them.
struct Layout {
  const char* name;
  std::uint64_t step;
};
constexpr Layout kDense{"dense", kRange / kPairs};
constexpr Layout kMinutes{"minutes", 60'000};

struct Fixture {
  Layout layout;
  fs::path dir;
  std::optional<SqliteRecordingStore> store;

  bool keep = false;

  // VD_BENCH_COVERAGE_DIR names a folder that keeps the filled index between runs.
  explicit Fixture(Layout l) : layout(l) {
    if (const char* kept = std::getenv("VD_BENCH_COVERAGE_DIR")) {
      dir = fs::path(kept) / layout.name;
      fs::create_directories(dir);
      keep = true;
    } else {
      std::string pattern = (fs::temp_directory_path() / "vd-bench-coverage-XXXXXX").string();
      dir = ::mkdtemp(pattern.data());
    }
    const bool filled = fs::exists(dir / "index.sqlite3");
    auto s = SqliteRecordingStore::open(dir);
    if (!s) std::abort();
    store.emplace(std::move(s).value());
    if (!filled) fill();
  }

  void fill() {
    auto& c = store->connection();
    (void)c.execute("INSERT INTO recording_sessions(session_id, started_at_unix_ms) VALUES ('s', 0)");
    auto tx = c.transaction();
    for (std::uint64_t i = 0; i < kPairs; ++i) {
      const std::uint64_t step = layout.step;
      const auto s0 = static_cast<std::int64_t>(kStart + i * step);
      const auto mid = s0 + static_cast<std::int64_t>(step * 9 / 10);
      const auto e0 = s0 + static_cast<std::int64_t>(step);
      (void)c.execute(
          "INSERT INTO recording_chunks(chunk_id, session_id, source, application_bundle_id, start_unix_ms, "
          "end_unix_ms, relative_path, sample_rate, channels, bits_per_sample, byte_length, state) VALUES "
          "(?1, 's', 'microphone', '', ?2, ?3, ?4, 48000, 1, 16, 1000, 'finalized')",
          vd::adapters::sqlite::Arguments{}.add("c" + std::to_string(i)).add(s0).add(mid).add(
              "chunks/microphone/c" + std::to_string(i) + ".opus"));
      (void)c.execute(
          "INSERT INTO recording_events(source, application_bundle_id, start_unix_ms, end_unix_ms, reason, detail) "
          "VALUES ('microphone', '', ?1, ?2, 'paused', 'recording paused by user')",
          vd::adapters::sqlite::Arguments{}.add(mid).add(e0));
    }
    (void)std::move(*tx).commit();
  }
  ~Fixture() {
    store.reset();
    std::error_code ec;
    if (!keep) fs::remove_all(dir, ec);
  }
};

Fixture& fixture(const Layout& layout = kDense) {
  if (&layout == &kMinutes) {
    static Fixture minutes(kMinutes);
    return minutes;
  }
  static Fixture dense(kDense);
  return dense;
}

// Coverage of 30 days from `from` over the fixture of `layout`.
void coverage_30_days(benchmark::State& state, const Layout& layout, std::uint64_t from) {
  auto& f = fixture(layout);
  const auto range = *vd::domain::RecordingRange::make(from, from + kRange);
  std::size_t intervals = 0;
  for (auto _ : state) {
    auto report = f.store->coverage(range, {vd::domain::RecordingSource::microphone()});
    if (!report) state.SkipWithError(report.error().text().c_str());
    intervals = report->sources[0].intervals.size();
    benchmark::DoNotOptimize(report);
  }
  state.counters["intervals"] = static_cast<double>(intervals);
}

void BM_Coverage30Days(benchmark::State& state) { coverage_30_days(state, kDense, kStart); }
BENCHMARK(BM_Coverage30Days)->Unit(benchmark::kMillisecond);

// A 30-day range in the middle of a year of one-minute chunks with short gaps between them.
void BM_Coverage30DaysOfAYear(benchmark::State& state) {
  coverage_30_days(state, kMinutes, kStart + 150ULL * 24 * 3600 * 1000);
}
BENCHMARK(BM_Coverage30DaysOfAYear)->Unit(benchmark::kMillisecond);

// The two reads the coverage is built from, for comparison.
void BM_ChunkRows30Days(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    auto chunks = f.store->chunks_for_source_range(vd::domain::RecordingSource::microphone(), kStart, kStart + kRange);
    benchmark::DoNotOptimize(chunks);
  }
}
BENCHMARK(BM_ChunkRows30Days)->Unit(benchmark::kMillisecond);

void BM_EventRows30Days(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    auto rows = f.store->connection().fetch_all(
        "SELECT start_unix_ms, end_unix_ms, reason, detail FROM recording_events WHERE reason <> "
        "'silence_cleanup' AND source = ?1 AND application_bundle_id = ?2 AND start_unix_ms < ?3 AND "
        "end_unix_ms > ?4 ORDER BY event_id DESC",
        vd::adapters::sqlite::Arguments{}.add("microphone").add("").add(static_cast<std::int64_t>(kStart + kRange)).add(
            static_cast<std::int64_t>(kStart)));
    benchmark::DoNotOptimize(rows);
  }
}
BENCHMARK(BM_EventRows30Days)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
