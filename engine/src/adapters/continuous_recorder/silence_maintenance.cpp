#include "adapters/continuous_recorder/silence_maintenance.hpp"

#include <limits>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "adapters/recording_store/silence.hpp"
#include "adapters/recording_store/values.hpp"
#include "adapters/recording_suggestion/recording_suggestion.hpp"

namespace vd::adapters {
namespace {

using Clock = std::chrono::steady_clock;
using recording_values::cleanup_chunk_from_row;
using recording_values::to_sql_u64;

constexpr const char* kCandidateQuery =
    "SELECT c.chunk_id, c.session_id, c.source, c.application_bundle_id,\n"
    "             c.start_unix_ms, c.end_unix_ms, c.relative_path, c.sample_rate, c.channels,\n"
    "             c.bits_per_sample, c.byte_length, c.silence_samples FROM recording_chunks c\n"
    "             LEFT JOIN recording_silence_checks s ON s.chunk_id=c.chunk_id\n"
    "             WHERE c.state='finalized' AND c.silence_samples IS NULL AND s.chunk_id IS NULL\n"
    "             ORDER BY c.end_unix_ms,c.chunk_id LIMIT ?1";

constexpr const char* kCheckInsert =
    "INSERT OR IGNORE INTO recording_silence_checks(chunk_id,zero_samples,checked_at_unix_ms)\n"
    "                 SELECT ?1,?2,?3 WHERE EXISTS(SELECT 1 FROM recording_chunks WHERE chunk_id=?1 AND "
    "state='finalized')";

constexpr const char* kSilentQuery =
    "SELECT c.chunk_id,c.session_id,c.source,c.application_bundle_id,c.start_unix_ms,\n"
    "             c.end_unix_ms,c.relative_path,c.sample_rate,c.channels,c.bits_per_sample,c.byte_length,\n"
    "             c.silence_samples,s.zero_samples FROM recording_chunks c\n"
    "             JOIN recording_silence_checks s ON s.chunk_id=c.chunk_id\n"
    "             WHERE c.state='finalized' AND s.zero_samples>0\n"
    "             ORDER BY c.source,c.application_bundle_id,c.session_id,c.start_unix_ms,c.chunk_id";

constexpr auto kIdleStep = std::chrono::milliseconds(100);
constexpr std::uint64_t kMaxU64 = std::numeric_limits<std::uint64_t>::max();

RecordingStoreError query_failure(const sqlite::SqliteError& e) { return recording_values::query_error(e); }

// A run continues while the source, session and bundle id stay the same and each chunk starts
// exactly where the previous one ended.
bool continues(const SilentNeighbour& last, const StoredRecordingChunk& next) {
  const std::string* a = last.chunk.source.bundle_id();
  const std::string* b = next.source.bundle_id();
  const bool same_bundle = (a == nullptr && b == nullptr) || (a != nullptr && b != nullptr && *a == *b);
  return same_bundle && last.chunk.session_id == next.session_id && last.chunk.end_unix_ms == next.start_unix_ms;
}

// The first six characters of a source label keep thread names within Linux's 15 bytes.
const char* activity_thread_name(const StoredRecordingChunk& chunk) {
  return chunk.source.is_microphone() ? "activity-mic" : "activity-app";
}

}  // namespace

bool SilenceMaintenance::out_of_budget(Clock::time_point started) const {
  return stop_->load() || clock_.monotonic() - started >= kSilencePassBudget;
}

Result<void, RecordingStoreError> SilenceMaintenance::run_pass() {
  // An index deleted or replaced meanwhile: its rows no longer say which files may go, so the
  // pass works on the file that now holds the name.
  if (store_ && store_->index_replaced()) store_.reset();
  if (!store_) {
    // The service checked the index's structure at its start, and checks a replacement.
    auto opened = SqliteRecordingStore::open(root_, SqliteRecordingStore::Check::None);
    if (!opened.ok()) return fail(std::move(opened).error());
    if (auto pragma = opened->connection().execute_batch("PRAGMA busy_timeout=50"); !pragma.ok()) {
      return fail(query_failure(pragma.error()));
    }
    store_.emplace(std::move(*opened));
  }
  SqliteRecordingStore& store = *store_;
  auto now = clock_.wall_ms();
  if (!now.ok()) return fail(RecordingStoreError::query(now.error().text()));
  const std::uint64_t check_time = *now;
  const Clock::time_point started = clock_.monotonic();

  VD_TRY(store.resume_silence_unlinks(*stop_, started));

  // Check step: prove the oldest unchecked finalized chunks.
  auto candidates = store.connection().fetch_all(kCandidateQuery, sqlite::Arguments{}.add(kSilenceChecksPerPass));
  if (!candidates.ok()) return fail(query_failure(candidates.error()));
  // The proofs read files, so they run before the write transaction that records them all:
  // the index stays unlocked while files are read, and the results cost one commit.
  std::vector<std::pair<std::string, std::uint64_t>> results;
  for (const auto& row : *candidates) {
    if (out_of_budget(started)) break;
    auto chunk = cleanup_chunk_from_row(row);
    if (!chunk.ok()) return fail(std::move(chunk).error());
    const std::uint64_t zeros = silence::exact_zero_samples(root_ / chunk->relative_path, *chunk).value_or(0);
    results.emplace_back(chunk->chunk_id, zeros);
  }
  if (!results.empty()) {
    auto at_sql = to_sql_u64(check_time);
    if (!at_sql.ok()) return fail(std::move(at_sql).error());
    auto tx = store.connection().transaction();
    if (!tx.ok()) return fail(query_failure(tx.error()));
    for (const auto& [chunk_id, zeros] : results) {
      auto zeros_sql = to_sql_u64(zeros);
      if (!zeros_sql.ok()) return fail(std::move(zeros_sql).error());
      auto inserted = store.connection().execute(
          kCheckInsert, sqlite::Arguments{}.add(std::string_view(chunk_id)).add(*zeros_sql).add(*at_sql));
      if (!inserted.ok()) return fail(query_failure(inserted.error()));
    }
    if (auto committed = std::move(*tx).commit(); !committed.ok()) return fail(query_failure(committed.error()));
  }

  // Compaction step: the middles of silent runs, keeping a minute at each end.
  if (!out_of_budget(started) && !store.index_replaced()) {
    // Rows are read in place: the scan covers every proven-silent chunk of the index.
    std::vector<std::vector<SilentNeighbour>> runs;
    std::optional<RecordingStoreError> bad_row;
    auto scanned = store.connection().for_each_row(kSilentQuery, {}, [&](const sqlite::RowView& row) {
      auto chunk = cleanup_chunk_from_row(row);
      if (!chunk.ok()) {
        bad_row = std::move(chunk).error();
        return false;
      }
      auto zeros = row.get_i64(12);
      if (!zeros.ok()) {
        bad_row = query_failure(zeros.error());
        return false;
      }
      if (*zeros < 0) {
        bad_row = RecordingStoreError::query("negative SQLite INTEGER: " + std::to_string(*zeros));
        return false;
      }
      SilentNeighbour item{std::move(*chunk), static_cast<std::uint64_t>(*zeros)};
      if (!runs.empty() && continues(runs.back().back(), item.chunk)) {
        runs.back().push_back(std::move(item));
      } else {
        runs.push_back({std::move(item)});
      }
      return true;
    });
    if (!scanned.ok()) return fail(query_failure(scanned.error()));
    if (bad_row) return fail(std::move(*bad_row));
    std::size_t compacted = 0;
    for (const auto& run : runs) {
      const std::uint64_t first_start = run.front().chunk.start_unix_ms;
      const std::uint64_t last_end = run.back().chunk.end_unix_ms;
      const std::uint64_t head_limit = first_start > kMaxU64 - kSilenceKeptMs ? kMaxU64 : first_start + kSilenceKeptMs;
      const std::uint64_t tail_limit = last_end > kSilenceKeptMs ? last_end - kSilenceKeptMs : 0;
      for (const auto& item : run) {
        if (out_of_budget(started) || compacted >= kSilenceCompactionsPerPass) break;
        if (item.chunk.silence_samples || item.chunk.start_unix_ms < head_limit || item.chunk.end_unix_ms > tail_limit) {
          continue;
        }
        auto done = store.compact_zero_chunk(item.chunk, item.zero_samples, run, check_time);
        if (!done.ok()) return fail(std::move(done).error());
        if (*done) ++compacted;
      }
    }
  }

  if (!store.index_replaced()) VD_TRY(store.resume_silence_unlinks(*stop_, started));
  return {};
}

void SilenceMaintenance::pass() {
  if (auto done = run_pass(); !done.ok()) {
    (void)logger_.info("silence maintenance deferred: " + done.error().text());
  }
}

void SilenceMaintenance::run() {
  auto due = clock_.monotonic() + kSilenceFirstPass;
  while (!stop_->load()) {
    const auto now = clock_.monotonic();
    if (now < due) {
      if (wakeup_) {
        wakeup_->wait_until(std::chrono::steady_clock::now() + (due - now), [&] { return stop_->load(); });
      } else {
        std::this_thread::sleep_for(kIdleStep);
      }
      continue;
    }
    pass();
    due = clock_.monotonic() + kSilencePassInterval;
  }
  store_.reset();
}

std::optional<std::thread> spawn_silence_maintenance(const std::filesystem::path& root,
                                                     const RecorderSharedState& shared,
                                                     const diagnostics::LineLogger& logger) {
  try {
    SilenceMaintenance maintenance(root, shared.stop, logger.clone());
    maintenance.wake_with(shared.wakeup);
    return std::thread([maintenance = std::move(maintenance), log = logger.clone()]() mutable {
      // "recording-silence-maintenance", shortened to fit Linux's 15-byte thread names.
      set_current_thread_name("rec-silence");
      try {
        maintenance.run();
      } catch (...) {
        (void)log.info("silence maintenance worker panicked");
      }
    });
  } catch (const std::system_error& e) {
    (void)logger.clone().info(std::string("could not start silence maintenance: ") + e.what());
    return std::nullopt;
  }
}

void cache_recording_activity_in_background(const std::filesystem::path& recording_root,
                                            const ports::StoredRecordingChunk& chunk,
                                            const diagnostics::LineLogger& logger) {
  try {
    std::thread([root = recording_root, chunk, logger = logger.clone()]() mutable {
      set_current_thread_name(activity_thread_name(chunk));
      std::string failure;
      auto store = SqliteRecordingStore::open(root, SqliteRecordingStore::Check::None);
      if (!store.ok()) {
        failure = store.error().text();
      } else if (auto cached = recording_suggestion::cache_recording_chunk_activity(*store, chunk); !cached.ok()) {
        failure = cached.error().text();
      }
      if (!failure.empty()) (void)logger.info("recording activity cache failed; recording continues: " + failure);
    }).detach();
  } catch (const std::system_error& e) {
    (void)logger.clone().info(std::string("recording activity cache worker could not start; recording continues: ") +
                              e.what());
  }
}

}  // namespace vd::adapters
