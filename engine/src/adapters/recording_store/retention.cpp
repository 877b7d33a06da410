// Retention and quota cleanup of the rolling recording, and the disk usage the index accounts for.

#include <cerrno>
#include <limits>
#include <system_error>

#include "adapters/recording_store/sqlite_recording_store.hpp"
#include "adapters/recording_store/store_internal.hpp"
#include "adapters/recording_store/values.hpp"
#include "common/files.hpp"

namespace vd::adapters {

namespace fs = std::filesystem;
using namespace recording_values;  // NOLINT

namespace {

// A row's negative byte length (a row that cannot be true, passed over below) counts nothing.
constexpr std::string_view kTotalsSql =
    "SELECT COALESCE(SUM(MAX(byte_length, 0)), 0), (SELECT COALESCE(SUM(byte_length),0) FROM recording_silence_unlinks) "
    "FROM recording_chunks WHERE state = 'finalized'";

constexpr std::string_view kCandidatesSql =
    "SELECT c.chunk_id, c.session_id, c.source, c.application_bundle_id, c.start_unix_ms, c.end_unix_ms, "
    "c.relative_path, c.sample_rate, c.channels, c.bits_per_sample, c.byte_length + COALESCE(u.byte_length, 0), "
    "c.silence_samples, c.byte_length FROM recording_chunks c LEFT JOIN recording_silence_unlinks u ON u.chunk_id = "
    "c.chunk_id WHERE c.state = 'finalized' AND NOT EXISTS ( SELECT 1 FROM recording_chunk_leases l WHERE "
    "l.chunk_id = c.chunk_id ) ORDER BY c.end_unix_ms, c.chunk_id";

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// The audio file and its JSON sidecar of a chunk, once its index path is known to stay inside
// the recording root lexically: no absolute path and no ".." component. Links on the way are
// the user's own (a folder moved to another disk and linked back, anywhere below the root) and
// are followed, so the chunks behind them expire as the others do. A path that leaves the root
// is `UnsafeChunkPath`.
struct ChunkFiles {
  fs::path audio;
  fs::path sidecar;
};

Result<ChunkFiles, RecordingStoreError> checked_chunk_files(const fs::path& root, const fs::path& relative) {
  if (!is_safe_relative_chunk_path(relative) || !path_within_root(root, relative)) {
    return fail(RecordingStoreError::unsafe_chunk_path(relative));
  }
  ChunkFiles files{root / relative, root / relative};
  files.sidecar.replace_extension("json");
  return files;
}

}  // namespace

Result<std::uint64_t, RecordingStoreError> SqliteRecordingStore::disk_usage_bytes() {
  VD_TRY_ASSIGN(row, q(connection_.fetch_one(
                     "SELECT COALESCE(SUM(MAX(byte_length, 0)), 0) + (SELECT COALESCE(SUM(byte_length),0) FROM "
                     "recording_silence_unlinks) FROM recording_chunks WHERE state = 'finalized'")));
  VD_TRY_ASSIGN(total, q(row.get_i64(0)));
  return from_sql_u64(total);
}

Result<std::vector<CleanupCandidate>, RecordingStoreError> SqliteRecordingStore::cleanup_candidates(
    std::uint64_t cutoff_unix_ms, std::uint64_t quota_bytes, std::uint64_t running_total) {
  std::vector<CleanupCandidate> candidates;
  std::optional<RecordingStoreError> bad_row;
  // Returns false to stop: after the selection ends or at the first bad row.
  auto take = [&](const sqlite::RowView& row) -> Result<bool, RecordingStoreError> {
    // A row that cannot be true (reversed, out of range, of no known source) is passed over:
    // one bad row never stops the retention and the quota of the whole index.
    auto chunk = cleanup_chunk_from_row(row);
    if (!chunk) return true;
    const std::uint64_t end = chunk->end_unix_ms;
    CleanupCandidate candidate;
    if (end < cutoff_unix_ms) {
      candidate.reason = CleanupCandidate::Reason::Expired;
    } else if (running_total <= quota_bytes) {
      // Quota deletions never skip a chunk to reach a later one.
      return false;
    } else {
      candidate.reason = CleanupCandidate::Reason::Quota;
    }
    VD_TRY_ASSIGN(own_raw, q(row.get_i64(12)));
    VD_TRY_ASSIGN(own_bytes, from_sql_u64(own_raw));
    running_total = own_bytes > running_total ? 0 : running_total - own_bytes;
    candidate.chunk = std::move(chunk).value();
    candidates.push_back(std::move(candidate));
    return true;
  };
  VD_TRY(q(connection_.for_each_row(kCandidatesSql, {}, [&](const sqlite::RowView& row) {
    auto r = take(row);
    if (!r) {
      bad_row = std::move(r).error();
      return false;
    }
    return *r;
  })));
  if (bad_row) return fail(std::move(*bad_row));
  return candidates;
}

Result<RecordingCleanupReport, RecordingStoreError> SqliteRecordingStore::cleanup(std::uint64_t now_unix_ms,
                                                                                  std::uint64_t retention_ms,
                                                                                  std::uint64_t quota_bytes) {
  // Checked before the reap so that an out-of-range time changes nothing at all.
  VD_TRY_ASSIGN(now, to_sql_u64(now_unix_ms));
  VD_TRY(reap_abandoned_transcriptions(now_unix_ms));

  const std::uint64_t cutoff = retention_ms > now_unix_ms ? 0 : now_unix_ms - retention_ms;
  std::uint64_t finalized_bytes = 0;
  std::uint64_t pending_unlink_bytes = 0;
  std::vector<CleanupCandidate> candidates;
  {
    VD_TRY_ASSIGN(t1, q(connection_.transaction()));
    // A lease outlives its expiry while its run still holds a slot row.
    VD_TRY(q(connection_.execute(
        "DELETE FROM recording_chunk_leases WHERE expires_at_unix_ms <= ?1 AND NOT EXISTS (SELECT 1 FROM "
        "transcription_slots s WHERE s.owner_run_id = recording_chunk_leases.owner_run_id)",
        sqlite::Arguments{}.add(now))));
    VD_TRY_ASSIGN(totals, q(connection_.fetch_one(kTotalsSql)));
    VD_TRY_ASSIGN(finalized_raw, q(totals.get_i64(0)));
    VD_TRY_ASSIGN(pending_raw, q(totals.get_i64(1)));
    VD_TRY_ASSIGN(finalized, from_sql_u64(finalized_raw));
    VD_TRY_ASSIGN(pending, from_sql_u64(pending_raw));
    finalized_bytes = finalized;
    pending_unlink_bytes = pending;
    VD_TRY_ASSIGN(chosen, cleanup_candidates(cutoff, quota_bytes, finalized_bytes));
    candidates = std::move(chosen);
    VD_TRY(q(std::move(t1).commit()));
  }

  RecordingCleanupReport report;
  for (const auto& candidate : candidates) {
    const StoredRecordingChunk& chunk = candidate.chunk;
    const std::string_view reason = candidate.reason == CleanupCandidate::Reason::Expired ? "expired" : "quota";
    // The path comes from the index: nothing outside the recording root is ever removed. Such
    // a chunk is skipped below, never allowed to stop every later cleanup.
    auto files = checked_chunk_files(root_, chunk.relative_path);
    const bool outside_root = !files && files.error().kind == RecordingStoreError::Kind::UnsafeChunkPath;
    if (!files && !outside_root) return fail(std::move(files).error());
    {
      VD_TRY_ASSIGN(t2, q(connection_.transaction()));
      VD_TRY_ASSIGN(marked, q(connection_.execute(
                            "UPDATE recording_chunks SET state = 'deleting' WHERE chunk_id = ?1 AND state = "
                            "'finalized' AND NOT EXISTS ( SELECT 1 FROM recording_chunk_leases l WHERE l.chunk_id "
                            "= recording_chunks.chunk_id )",
                            sqlite::Arguments{}.add(chunk.chunk_id))));
      if (marked != 1) {
        // Leased, deleted or changed since the candidates were chosen.
        VD_TRY(q(std::move(t2).rollback()));
        continue;
      }
      VD_TRY(q(std::move(t2).commit()));
    }
    auto [kind, bundle] = source_columns(chunk.source);
    VD_TRY_ASSIGN(start, to_sql_u64(chunk.start_unix_ms));
    VD_TRY_ASSIGN(end, to_sql_u64(chunk.end_unix_ms));
    if (outside_root) {
      // Its files are left where they are and its row stays "deleting", like a chunk whose file
      // could not be removed: it no longer counts as recorded audio and is never chosen again.
      VD_TRY_ASSIGN(t3, q(connection_.transaction()));
      VD_TRY(q(connection_.execute(
          "INSERT INTO recording_events( source, application_bundle_id, start_unix_ms, end_unix_ms, reason, detail "
          ") VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
          sqlite::Arguments{}.add(kind).add(bundle).add(start).add(end).add(reason).add(
              "recording chunk " + chunk.chunk_id + " was not deleted: its file " +
              chunk_path_text(chunk.relative_path) + " lies outside the recording root"))));
      VD_TRY(q(std::move(t3).commit()));
      continue;
    }
    VD_TRY(remove_if_exists(files->audio));
    VD_TRY(remove_if_exists(files->sidecar));
    {
      VD_TRY_ASSIGN(t3, q(connection_.transaction()));
      VD_TRY(q(connection_.execute(
          "INSERT INTO recording_events( source, application_bundle_id, start_unix_ms, end_unix_ms, reason, detail "
          ") VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
          sqlite::Arguments{}.add(kind).add(bundle).add(start).add(end).add(reason).add(
              "recording chunk " + chunk.chunk_id + " was deleted"))));
      VD_TRY(q(connection_.execute("DELETE FROM recording_silence_unlinks WHERE chunk_id = ?1",
                                   sqlite::Arguments{}.add(chunk.chunk_id))));
      // Its leases, voice activity and silence check go with it by cascade.
      VD_TRY(q(connection_.execute("DELETE FROM recording_chunks WHERE chunk_id = ?1",
                                   sqlite::Arguments{}.add(chunk.chunk_id))));
      VD_TRY(q(std::move(t3).commit()));
    }
    report.bytes_deleted = saturating_add(report.bytes_deleted, chunk.byte_length);
    report.deleted_chunk_ids.push_back(chunk.chunk_id);
  }

  // Keep the latest observation at or before the earlier of the cutoff and the oldest remaining
  // chunk's start: it still describes the output device then.
  VD_TRY_ASSIGN(cutoff_sql, to_sql_u64(cutoff));
  VD_TRY(q(connection_.execute(
      "DELETE FROM recording_default_output_history WHERE observed_at_unix_ms < ( SELECT MAX(observed_at_unix_ms) "
      "FROM recording_default_output_history WHERE observed_at_unix_ms <= MIN(?1, COALESCE( (SELECT "
      "MIN(start_unix_ms) FROM recording_chunks), ?1)))",
      sqlite::Arguments{}.add(cutoff_sql))));

  const std::uint64_t counted = saturating_add(finalized_bytes, pending_unlink_bytes);
  report.bytes_remaining = report.bytes_deleted > counted ? 0 : counted - report.bytes_deleted;
  return report;
}

}  // namespace vd::adapters
