// Transcription slots (a lock file plus a `transcription_slots` row each) and chunk leases.

#include <sys/types.h>
#include <unistd.h>

#include <cerrno>

#include "adapters/recording_store/sqlite_recording_store.hpp"
#include "adapters/recording_store/store_internal.hpp"
#include "adapters/recording_store/values.hpp"
#include "platform/effects/effects.hpp"

namespace vd::adapters {

namespace fs = std::filesystem;
using namespace recording_values;  // NOLINT

namespace {

constexpr std::string_view kAllOccupied = "all 3 transcription slots are occupied";

RecordingStoreError slot_file_error(int code) { return RecordingStoreError::open(os_error_text(code)); }

// The whole content of an open file, read from its start.
Result<std::string, RecordingStoreError> read_all(int fd) {
  std::string out;
  char buf[4096];
  off_t offset = 0;
  for (;;) {
    ssize_t n = ::pread(fd, buf, sizeof buf, offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(slot_file_error(errno));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
    offset += n;
  }
  return out;
}

// Replaces the locked file's content with `text` and flushes it to stable storage; the file
// itself stays, since the lock is held on it.
Result<void, RecordingStoreError> record_owner(int fd, const fs::path& path, std::string_view text) {
  if (auto written = platform::rewrite_open_file(fd, path, text); !written) {
    return fail(slot_file_error(written.error().code));
  }
  return {};
}

}  // namespace

std::string SqliteRecordingStore::slot_file_name(int slot) {
  if (slot == 1) return "transcription.lock";
  return "transcription-" + std::to_string(slot) + ".lock";
}

std::optional<std::pair<std::string, int>> SqliteRecordingStore::held_slot() const {
  if (!held_) return std::nullopt;
  return std::make_pair(held_->owner_run_id, held_->slot);
}

Result<SqliteRecordingStore::SlotTry, RecordingStoreError> SqliteRecordingStore::try_lock_transcription_slot(
    int slot) {
  auto file = FileLock::open(root_ / slot_file_name(slot));
  if (!file) return fail(slot_file_error(file.error().code));
  auto attempt = file->try_exclusive();
  if (!attempt) return fail(slot_file_error(attempt.error().code));  // the file closes as `file` ends
  if (*attempt == FileLock::Attempt::Busy) return SlotTry{};
  return SlotTry{std::move(file).value()};
}

Result<std::optional<std::string>, RecordingStoreError> SqliteRecordingStore::reclaim_transcription_slot(
    int slot, FileLock& lock, std::uint64_t now_unix_ms) {
  VD_TRY_ASSIGN(content, read_all(lock.fd()));
  VD_TRY_ASSIGN(tx, q(connection_.transaction()));
  VD_TRY_ASSIGN(row, q(connection_.fetch_optional("SELECT owner_run_id, expires_at_unix_ms FROM transcription_slots "
                                              "WHERE slot_id = ?1",
                                              sqlite::Arguments{}.add(std::int64_t{slot}))));
  if (!row) {
    VD_TRY(q(std::move(tx).commit()));
    return std::optional<std::string>{};
  }
  VD_TRY_ASSIGN(owner, q(row->get_text(0)));
  VD_TRY_ASSIGN(expires, q(row->get_i64(1)));
  if (owner != content) {
    VD_TRY_ASSIGN(now, to_sql_u64(now_unix_ms));
    if (expires > now) return std::optional<std::string>{owner};  // the transaction ends without changes
  }
  VD_TRY(q(connection_.execute("DELETE FROM recording_chunk_leases WHERE owner_run_id = ?1",
                               sqlite::Arguments{}.add(owner))));
  VD_TRY(q(connection_.execute("DELETE FROM transcription_slots WHERE slot_id = ?1",
                               sqlite::Arguments{}.add(std::int64_t{slot}))));
  VD_TRY(q(std::move(tx).commit()));
  return std::optional<std::string>{};
}

Result<void, RecordingStoreError> SqliteRecordingStore::reap_abandoned_transcriptions(std::uint64_t now_unix_ms) {
  for (int slot = 1; slot <= kTranscriptionSlotCount; ++slot) {
    VD_TRY_ASSIGN(attempt, try_lock_transcription_slot(slot));
    if (!attempt.locked) continue;
    auto reclaimed = reclaim_transcription_slot(slot, *attempt.locked, now_unix_ms);
    attempt.locked.reset();  // unlock and close whatever the outcome
    if (!reclaimed) return fail(std::move(reclaimed).error());
  }
  return {};
}

Result<void, RecordingStoreError> SqliteRecordingStore::acquire_transcription_slot(std::string_view owner_run_id,
                                                                                   std::uint64_t now_unix_ms,
                                                                                   std::uint64_t expires_at_unix_ms) {
  if (held_) {
    if (held_->owner_run_id == owner_run_id) return {};
    return fail(RecordingStoreError::slot_held(held_->owner_run_id));
  }
  VD_TRY(reap_abandoned_transcriptions(now_unix_ms));

  // Take the first slot whose lock is free and whose row does not belong to a live run. A slot
  // whose row still names an unexpired other owner is skipped, so that one inconsistent slot
  // does not refuse work while another slot is free.
  std::optional<std::string> live_owner;
  for (int slot = 1; slot <= kTranscriptionSlotCount; ++slot) {
    VD_TRY_ASSIGN(attempt, try_lock_transcription_slot(slot));
    if (!attempt.locked) continue;
    FileLock lock = std::move(*attempt.locked);
    VD_TRY_ASSIGN(reclaimed, reclaim_transcription_slot(slot, lock, now_unix_ms));
    if (reclaimed) {
      if (!live_owner) live_owner = std::move(*reclaimed);
      continue;  // `lock` is unlocked and closed here
    }
    VD_TRY(record_owner(lock.fd(), root_ / slot_file_name(slot), owner_run_id));
    VD_TRY_ASSIGN(now, to_sql_u64(now_unix_ms));
    VD_TRY_ASSIGN(expires, to_sql_u64(expires_at_unix_ms));
    {
      VD_TRY_ASSIGN(tx, q(connection_.transaction()));
      VD_TRY(q(connection_.execute("INSERT INTO transcription_slots(slot_id, owner_run_id, acquired_at_unix_ms, "
                                   "expires_at_unix_ms) VALUES (?1, ?2, ?3, ?4)",
                                   sqlite::Arguments{}.add(std::int64_t{slot}).add(owner_run_id).add(now).add(expires))));
      VD_TRY(q(std::move(tx).commit()));
    }
    held_ = HeldSlot{std::string(owner_run_id), slot, std::move(lock)};
    return {};
  }
  if (live_owner) return fail(RecordingStoreError::slot_held(*live_owner));
  return fail(RecordingStoreError::slot_held(std::string(kAllOccupied)));
}

Result<void, RecordingStoreError> SqliteRecordingStore::release_transcription_slot(std::string_view owner_run_id) {
  if (!held_ || held_->owner_run_id != owner_run_id) return {};
  {
    VD_TRY_ASSIGN(tx, q(connection_.transaction()));
    VD_TRY(q(connection_.execute("DELETE FROM recording_chunk_leases WHERE owner_run_id = ?1",
                                 sqlite::Arguments{}.add(owner_run_id))));
    VD_TRY(q(connection_.execute("DELETE FROM transcription_slots WHERE owner_run_id = ?1",
                                 sqlite::Arguments{}.add(owner_run_id))));
    VD_TRY(q(std::move(tx).commit()));
  }
  held_.reset();
  return {};
}

Result<std::vector<StoredRecordingChunk>, RecordingStoreError> SqliteRecordingStore::lease_chunks(
    std::string_view owner_run_id, const domain::RecordingSource& source, std::uint64_t start_unix_ms,
    std::uint64_t end_unix_ms, std::uint64_t lease_expires_at_unix_ms) {
  VD_TRY_ASSIGN(chunks, chunks_for_source_range(source, start_unix_ms, end_unix_ms));
  VD_TRY_ASSIGN(tx, q(connection_.transaction()));
  if (chunks.empty()) {
    VD_TRY(q(std::move(tx).commit()));
    return chunks;
  }
  for (auto& chunk : chunks) {
    VD_TRY_ASSIGN(state, q(connection_.fetch_optional("SELECT state FROM recording_chunks WHERE chunk_id = ?1",
                                                  sqlite::Arguments{}.add(chunk.chunk_id))));
    bool finalized = false;
    if (state) {
      VD_TRY_ASSIGN(text, q(state->get_text(0)));
      finalized = text == "finalized";
    }
    if (!finalized) return fail(RecordingStoreError::chunk_not_finalized(chunk.chunk_id));
    VD_TRY_ASSIGN(silence_row, q(connection_.fetch_one("SELECT silence_samples FROM recording_chunks WHERE chunk_id=?1",
                                                   sqlite::Arguments{}.add(chunk.chunk_id))));
    VD_TRY_ASSIGN(silence, q(silence_row.get_optional_i64(0)));
    if (silence) {
      VD_TRY_ASSIGN(count, from_sql_u64(*silence));
      chunk.silence_samples = count;
      chunk.byte_length = 0;
    } else {
      chunk.silence_samples.reset();
    }
    VD_TRY_ASSIGN(expires, to_sql_u64(lease_expires_at_unix_ms));
    VD_TRY(q(connection_.execute(
        "INSERT INTO recording_chunk_leases(chunk_id, owner_run_id, expires_at_unix_ms) VALUES (?1, ?2, ?3) ON "
        "CONFLICT(chunk_id, owner_run_id) DO UPDATE SET expires_at_unix_ms = excluded.expires_at_unix_ms",
        sqlite::Arguments{}.add(chunk.chunk_id).add(owner_run_id).add(expires))));
  }
  VD_TRY(q(std::move(tx).commit()));
  return chunks;
}

Result<void, RecordingStoreError> SqliteRecordingStore::release_chunk_leases(std::string_view owner_run_id) {
  VD_TRY(q(connection_.execute("DELETE FROM recording_chunk_leases WHERE owner_run_id = ?1",
                               sqlite::Arguments{}.add(owner_run_id))));
  return {};
}

}  // namespace vd::adapters
