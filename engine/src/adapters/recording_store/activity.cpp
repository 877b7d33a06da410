// The voice-activity cache: one measured activity per finalized chunk and detector version.

#include "adapters/recording_store/sqlite_recording_store.hpp"
#include "adapters/recording_store/store_internal.hpp"
#include "adapters/recording_store/values.hpp"

namespace vd::adapters {

using namespace recording_values;  // NOLINT

namespace {

Result<std::optional<std::uint64_t>, RecordingStoreError> optional_u64(const sqlite::Row& row, std::size_t i) {
  VD_TRY_ASSIGN(value, q(row.get_optional_i64(i)));
  if (!value) return std::optional<std::uint64_t>{};
  VD_TRY_ASSIGN(unsigned_value, from_sql_u64(*value));
  return std::optional<std::uint64_t>(unsigned_value);
}

Result<std::optional<std::int64_t>, RecordingStoreError> optional_sql(const std::optional<std::uint64_t>& value) {
  if (!value) return std::optional<std::int64_t>{};
  VD_TRY_ASSIGN(sql, to_sql_u64(*value));
  return std::optional<std::int64_t>(sql);
}

}  // namespace

Result<std::optional<StoredRecordingActivity>, RecordingStoreError> SqliteRecordingStore::recording_activity(
    std::string_view chunk_id, std::string_view detector_version) {
  VD_TRY_ASSIGN(row, q(connection_.fetch_optional(
                     "SELECT chunk_id, detector_version, first_active_unix_ms, last_active_unix_ms, "
                     "active_duration_ms FROM recording_chunk_activity WHERE chunk_id = ?1 AND detector_version = ?2",
                     sqlite::Arguments{}.add(chunk_id).add(detector_version))));
  if (!row) return std::optional<StoredRecordingActivity>{};
  StoredRecordingActivity activity;
  VD_TRY_ASSIGN(id, q(row->get_text(0)));
  VD_TRY_ASSIGN(version, q(row->get_text(1)));
  VD_TRY_ASSIGN(first, optional_u64(*row, 2));
  VD_TRY_ASSIGN(last, optional_u64(*row, 3));
  VD_TRY_ASSIGN(duration_sql, q(row->get_i64(4)));
  VD_TRY_ASSIGN(duration, from_sql_u64(duration_sql));
  activity.chunk_id = std::move(id);
  activity.detector_version = std::move(version);
  activity.first_active_unix_ms = first;
  activity.last_active_unix_ms = last;
  activity.active_duration_ms = duration;
  return std::optional(std::move(activity));
}

Result<bool, RecordingStoreError> SqliteRecordingStore::persist_recording_activity(
    const StoredRecordingActivity& activity) {
  VD_TRY_ASSIGN(first, optional_sql(activity.first_active_unix_ms));
  VD_TRY_ASSIGN(last, optional_sql(activity.last_active_unix_ms));
  VD_TRY_ASSIGN(duration, to_sql_u64(activity.active_duration_ms));
  VD_TRY_ASSIGN(changed,
            q(connection_.execute(
                "INSERT INTO recording_chunk_activity( chunk_id, detector_version, first_active_unix_ms, "
                "last_active_unix_ms, active_duration_ms ) SELECT ?1, ?2, ?3, ?4, ?5 WHERE EXISTS ( SELECT 1 FROM "
                "recording_chunks WHERE chunk_id = ?1 AND state = 'finalized' ) ON CONFLICT(chunk_id) DO UPDATE SET "
                "detector_version = excluded.detector_version, first_active_unix_ms = excluded.first_active_unix_ms, "
                "last_active_unix_ms = excluded.last_active_unix_ms, active_duration_ms = excluded.active_duration_ms",
                sqlite::Arguments{}.add(activity.chunk_id).add(activity.detector_version).add(first).add(last).add(
                    duration))));
  return changed > 0;
}

}  // namespace vd::adapters
