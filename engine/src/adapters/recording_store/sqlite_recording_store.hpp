#pragma once
// The engine's handle on the recording index `index.sqlite3` in a recording root: sessions,
// finalized chunks and gaps, coverage and summaries, transcription slots and chunk leases.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "adapters/storage/sqlite.hpp"
#include "application/ports/recorder.hpp"
#include "application/ports/recording_store.hpp"
#include "common/file_lock.hpp"
#include "common/json.hpp"
#include "common/error.hpp"
#include "common/result.hpp"
#include "domain/recording.hpp"
#include "domain/source.hpp"
#include "domain/transcription_preset.hpp"

namespace vd::adapters {

using ports::RecordingStoreError;
using ports::StoredRecordingChunk;

// A source with audio in a range and its display name at recording time.
struct RecordedSource {
  domain::RecordingSource source{};
  std::string display_name{};
  bool operator==(const RecordedSource&) const = default;
};
// Keys in ascending order: "display_name", "source".
json::Value to_json_value(const RecordedSource& source);

struct RecordingStorageSummary {
  std::uint64_t duration_ms = 0;
  std::uint64_t bytes = 0;
  std::optional<std::uint64_t> oldest_unix_ms{};
  std::optional<std::uint64_t> newest_unix_ms{};
  std::uint64_t unavailable_chunks = 0;
  bool operator==(const RecordingStorageSummary&) const = default;
};
// Keys in ascending order: "bytes", "duration_ms", "newest_unix_ms", "oldest_unix_ms",
// "unavailable_chunks"; absent instants are null.
json::Value to_json_value(const RecordingStorageSummary& summary);

// Headphones or speakers as far as the device tells: built-in output by its data source, a
// Bluetooth device by an "AirPods" name; anything else, or a device without id or transport,
// is unknown.
domain::SituationListening classify_default_output(const ports::DefaultOutputDevice& device);

inline constexpr int kTranscriptionSlotCount = 3;

// A chunk proven silent, with its proven zero-sample count.
struct SilentNeighbour {
  StoredRecordingChunk chunk{};
  std::uint64_t zero_samples = 0;
  bool operator==(const SilentNeighbour&) const = default;
};

// A chunk's measured activity under one detector version. Both instants are absent, and the
// duration 0, when nothing in the chunk was active.
struct StoredRecordingActivity {
  std::string chunk_id{};
  std::string detector_version{};
  std::optional<std::uint64_t> first_active_unix_ms{};
  std::optional<std::uint64_t> last_active_unix_ms{};
  std::uint64_t active_duration_ms = 0;
  bool operator==(const StoredRecordingActivity&) const = default;
};

using ports::RecordingCleanupReport;

// One chunk chosen by cleanup, and why. Its byte length (`chunk.byte_length`) includes the
// bytes of its pending silence unlink, if any.
struct CleanupCandidate {
  enum class Reason { Expired, Quota };
  StoredRecordingChunk chunk{};
  Reason reason = Reason::Expired;
  bool operator==(const CleanupCandidate&) const = default;
};

class SqliteRecordingStore final : public ports::RecordingStore {
 public:
  // Whether an open first runs SQLite's structure check, refusing a damaged file with an error
  // marked damaged. The check reads every page of the index, so it is made where a process
  // begins its work with the index (a command, the recorder's start), not by the recorder's
  // handles for each worker and chunk nor by readers; damage met later by a query is marked
  // damaged all the same.
  enum class Check { Structure, None };

  // Creates the root (0700) and the index (0600), migrates it under `.schema.lock`.
  static Result<SqliteRecordingStore, RecordingStoreError> open(const std::filesystem::path& root,
                                                                Check check = Check::Structure);
  // Opens an existing index read-only and refuses any history but the current one.
  static Result<SqliteRecordingStore, RecordingStoreError> open_read_only(const std::filesystem::path& root,
                                                                          Check check = Check::None);

  SqliteRecordingStore(SqliteRecordingStore&&) noexcept = default;
  SqliteRecordingStore& operator=(SqliteRecordingStore&&) noexcept = default;

  const std::filesystem::path& root() const { return root_; }
  // What `open` moved aside before it opened the index: a link at `index.sqlite3`, `-wal` or
  // `-shm` that cannot hold it (dangling, a loop, a link to a folder), one line each. A link to
  // the file moved elsewhere is followed.
  const std::vector<std::string>& index_links_set_aside() const { return set_aside_; }
  sqlite::Connection& connection() { return connection_; }

  // True when `index.sqlite3` in the root is no longer the file this handle opened: it was
  // deleted, or another file took its name. What this handle writes then reaches no reader.
  bool index_replaced() const;

  // ---- sessions, chunks and gaps
  Result<void, RecordingStoreError> begin_session(std::string_view session_id,
                                                  std::uint64_t started_at_unix_ms) override;
  Result<void, RecordingStoreError> snapshot_source(std::string_view session_id,
                                                    const domain::RecordingSource& source,
                                                    std::string_view display_name);
  Result<void, RecordingStoreError> finish_session(std::string_view session_id, std::uint64_t ended_at_unix_ms,
                                                   std::string_view end_reason) override;
  Result<void, RecordingStoreError> persist_finalized_chunk(const StoredRecordingChunk& chunk) override;
  // Lists again, in one transaction, a finished chunk whose row the index lost: its session
  // (started at the chunk's start) and the session's source name (`display_name`) when the
  // index has neither, then its finalized row.
  Result<void, RecordingStoreError> restore_finalized_chunk(const StoredRecordingChunk& chunk,
                                                            std::string_view display_name);
  // Refuses a gap whose start is not before its end.
  Result<void, RecordingStoreError> persist_gap(const domain::RecordingSource& source, std::uint64_t start_unix_ms,
                                                std::uint64_t end_unix_ms, domain::RecordingGapReason reason,
                                                std::string_view detail) override;

  // Records the default output device seen at `observed_at_unix_ms` (replacing a row of the
  // same instant).
  Result<void, RecordingStoreError> save_default_output(std::uint64_t observed_at_unix_ms,
                                                        const ports::DefaultOutputDevice& device);

  // ---- reading
  Result<std::vector<StoredRecordingChunk>, RecordingStoreError> chunks_for_source_range(
      const domain::RecordingSource& source, std::uint64_t start_unix_ms, std::uint64_t end_unix_ms);
  Result<std::vector<StoredRecordingChunk>, RecordingStoreError> finalized_chunks(
      const domain::RecordingSource& source, std::uint64_t start_unix_ms, std::uint64_t end_unix_ms) {
    return chunks_for_source_range(source, start_unix_ms, end_unix_ms);
  }
  Result<domain::RecordingCoverageReport, RecordingStoreError> coverage(
      const domain::RecordingRange& range, const std::vector<domain::RecordingSource>& sources) override;
  Result<domain::RecordingSourceCoverage, RecordingStoreError> coverage_for_source(
      const domain::RecordingSource& source, std::uint64_t start_unix_ms, std::uint64_t end_unix_ms);
  Result<std::vector<RecordedSource>, RecordingStoreError> available_sources(std::uint64_t start_unix_ms,
                                                                             std::uint64_t end_unix_ms);
  static Result<RecordingStorageSummary, RecordingStoreError> summarize_storage(
      const std::filesystem::path& recording_root,
      std::optional<std::pair<std::uint64_t, std::uint64_t>> range);
  static Result<RecordingStorageSummary, RecordingStoreError> storage_summary(
      const std::filesystem::path& recording_root) {
    return summarize_storage(recording_root, std::nullopt);
  }

  // ---- default output history
  // How the user listened during [start, end): the device in force at the start, provided no
  // other device was observed inside the range.
  Result<domain::SituationListening, RecordingStoreError> default_output_listening(std::uint64_t start_unix_ms,
                                                                                   std::uint64_t end_unix_ms);
  // Copies into `target` the observation in force at the start and every later one before the
  // end, one row at a time; the first failure ends the copy with the rows so far kept.
  Result<void, RecordingStoreError> copy_output_history(std::uint64_t start_unix_ms, std::uint64_t end_unix_ms,
                                                        SqliteRecordingStore& target);

  // ---- silence compaction
  // Replaces a proven-silent chunk's audio by its sample count and journals its file for
  // deletion, provided every listed neighbour within 60 s of it is proven silent and
  // finalized, and the chunk is finalized, unleased and not yet compacted. True when done.
  Result<bool, RecordingStoreError> compact_zero_chunk(const StoredRecordingChunk& chunk, std::uint64_t silence_samples,
                                                       const std::vector<SilentNeighbour>& neighbours,
                                                       std::uint64_t now_unix_ms);
  // Deletes up to 32 journalled files (and their sidecars), stopping early on `stop` or once
  // 2 s have passed since `budget_start`.
  Result<void, RecordingStoreError> resume_silence_unlinks(const std::atomic<bool>& stop,
                                                           std::chrono::steady_clock::time_point budget_start);
  // A chunk's audio as WAV bytes: synthesized silence for a compacted chunk, else its file read
  // raw through the playback reader (32 MiB bound). Failure: the display text.
  Result<std::vector<std::uint8_t>, Error> read_chunk_audio(const StoredRecordingChunk& chunk);

  // ---- voice-activity cache
  Result<std::optional<StoredRecordingActivity>, RecordingStoreError> recording_activity(
      std::string_view chunk_id, std::string_view detector_version);
  // Stores (or replaces) the activity while its chunk is finalized; false when it is not.
  Result<bool, RecordingStoreError> persist_recording_activity(const StoredRecordingActivity& activity);

  // ---- transcription slots and leases
  Result<void, RecordingStoreError> acquire_transcription_slot(std::string_view owner_run_id,
                                                               std::uint64_t now_unix_ms,
                                                               std::uint64_t expires_at_unix_ms) override;
  Result<void, RecordingStoreError> release_transcription_slot(std::string_view owner_run_id) override;
  Result<std::vector<StoredRecordingChunk>, RecordingStoreError> lease_chunks(
      std::string_view owner_run_id, const domain::RecordingSource& source, std::uint64_t start_unix_ms,
      std::uint64_t end_unix_ms, std::uint64_t lease_expires_at_unix_ms) override;
  Result<void, RecordingStoreError> release_chunk_leases(std::string_view owner_run_id) override;
  Result<void, RecordingStoreError> reap_abandoned_transcriptions(std::uint64_t now_unix_ms);

  // ---- retention and quota cleanup
  Result<std::uint64_t, RecordingStoreError> disk_usage_bytes() override;
  Result<RecordingCleanupReport, RecordingStoreError> cleanup(std::uint64_t now_unix_ms, std::uint64_t retention_ms,
                                                              std::uint64_t quota_bytes) override;

  // The answer of trying a slot's lock file without waiting: the locked file, or busy.
  struct SlotTry {
    std::optional<FileLock> locked{};  // empty when busy
  };
  Result<SlotTry, RecordingStoreError> try_lock_transcription_slot(int slot);
  // With the slot's lock held: empty when the slot is free (after reclaiming it if needed),
  // else the live owner's run id.
  Result<std::optional<std::string>, RecordingStoreError> reclaim_transcription_slot(int slot, FileLock& lock,
                                                                                     std::uint64_t now_unix_ms);

  // "transcription.lock", "transcription-2.lock", "transcription-3.lock".
  static std::string slot_file_name(int slot);
  // The slot this handle holds, if any: (owner run id, slot number).
  std::optional<std::pair<std::string, int>> held_slot() const;

 private:
  struct HeldSlot {
    std::string owner_run_id;
    int slot = 0;
    FileLock lock;
  };

  // Reads every finalized chunk row of `source` overlapping the range, in start and chunk-id
  // order, handing each checked row to `on_chunk`. A row that cannot be true (reversed, out of
  // range, of no known source, its path leaving the root) is passed over: one bad row never
  // stops a read of the whole index. With `on_lost`, a chunk whose file is not there to be read
  // goes to it instead, with why.
  Result<void, RecordingStoreError> scan_chunks(
      const domain::RecordingSource& source, std::uint64_t start_unix_ms, std::uint64_t end_unix_ms,
      const std::function<void(StoredRecordingChunk&&)>& on_chunk,
      const std::function<void(StoredRecordingChunk&&, std::string)>& on_lost = {});

  // With cleanup's first transaction open: the unleased finalized chunks to delete, oldest
  // end first; `running_total` starts at the finalized bytes and is reduced as chunks are taken.
  Result<std::vector<CleanupCandidate>, RecordingStoreError> cleanup_candidates(std::uint64_t cutoff_unix_ms,
                                                                                std::uint64_t quota_bytes,
                                                                                std::uint64_t running_total);

  // Which file a path named when it was opened; not known when it could not be examined.
  struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    bool known = false;
  };
  static FileIdentity identity_of(const std::filesystem::path& index);
  static Result<void, RecordingStoreError> check_integrity(sqlite::Connection& connection);

  SqliteRecordingStore(std::filesystem::path root, sqlite::Connection connection, FileIdentity identity)
      : root_(std::move(root)), identity_(identity), connection_(std::move(connection)) {}

  std::filesystem::path root_;
  FileIdentity identity_{};
  std::optional<HeldSlot> held_{};
  std::vector<std::string> set_aside_{};
  sqlite::Connection connection_;
};

// How to recover from a damaged index under `root` without losing any recording.
std::string damaged_index_advice(const std::filesystem::path& root);
// The error's text, followed by the recovery advice when the error says the index is damaged.
std::string store_error_text(const RecordingStoreError& error, const std::filesystem::path& root);

}  // namespace vd::adapters
