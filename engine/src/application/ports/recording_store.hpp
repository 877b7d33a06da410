#pragma once
// The recording index port: the chunk rows it returns, its error, and the operations the
// recorder and the transcription runs use.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "application/ports/recorded_audio.hpp"
#include "application/ports/recorder.hpp"
#include "common/result.hpp"
#include "domain/recording.hpp"
#include "domain/recording_sources.hpp"
#include "domain/source.hpp"

namespace vd::ports {

// One finalized chunk of the recording index.
struct StoredRecordingChunk {
  std::string chunk_id{};
  std::string session_id{};
  domain::RecordingSource source{};
  std::filesystem::path relative_path{};  // below the recording root
  std::uint64_t start_unix_ms = 0;
  std::uint64_t end_unix_ms = 0;
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  std::uint16_t bits_per_sample = 0;
  std::uint64_t byte_length = 0;
  // Set when the chunk's audio was replaced by a count of silent samples.
  std::optional<std::uint64_t> silence_samples{};

  bool operator==(const StoredRecordingChunk&) const = default;
};

struct RecordingStoreError {
  enum class Kind {
    CreateRoot,         // "failed to create recording root: "
    Open,               // "failed to open recording index: "
    Query,              // "recording index query failed: "
    InvalidSource,      // "recording index contains invalid source: "
    InvalidGapReason,   // "recording index contains invalid gap reason: "
    UnsafeChunkPath,    // "recording chunk path must be a safe relative path: " + path
    ChunkNotFinalized,  // "recording chunk is no longer finalized and cannot be leased: chunk_id="
    SlotHeld,           // "another retroactive transcription is active: owner_run_id="
    DeleteChunk,        // "failed to delete recording chunk " + path + ": " + text
  };

  Kind kind = Kind::Query;
  std::string message{};         // the carried text (chunk id, owner run id, cause)
  std::filesystem::path path{};  // UnsafeChunkPath and DeleteChunk
  // The index file itself is damaged (SQLite found it corrupt, or not a database at all): no
  // retry helps, only moving it aside and rebuilding it from the chunk sidecars.
  bool damaged = false;

  static RecordingStoreError create_root(std::string m) { return {Kind::CreateRoot, std::move(m), {}}; }
  static RecordingStoreError open(std::string m) { return {Kind::Open, std::move(m), {}}; }
  static RecordingStoreError query(std::string m) { return {Kind::Query, std::move(m), {}}; }
  static RecordingStoreError invalid_source(std::string m) { return {Kind::InvalidSource, std::move(m), {}}; }
  static RecordingStoreError invalid_gap_reason(std::string m) { return {Kind::InvalidGapReason, std::move(m), {}}; }
  static RecordingStoreError unsafe_chunk_path(std::filesystem::path p) {
    return {Kind::UnsafeChunkPath, {}, std::move(p)};
  }
  static RecordingStoreError chunk_not_finalized(std::string id) { return {Kind::ChunkNotFinalized, std::move(id), {}}; }
  static RecordingStoreError slot_held(std::string owner) { return {Kind::SlotHeld, std::move(owner), {}}; }
  static RecordingStoreError delete_chunk(std::filesystem::path p, std::string m) {
    return {Kind::DeleteChunk, std::move(m), std::move(p)};
  }

  // The display text: the kind's prefix followed by what it carries.
  std::string text() const;

  bool operator==(const RecordingStoreError&) const = default;
};

// What one retention and quota cleanup did.
struct RecordingCleanupReport {
  std::vector<std::string> deleted_chunk_ids{};  // in deletion order
  std::uint64_t bytes_deleted = 0;
  std::uint64_t bytes_remaining = 0;

  bool operator==(const RecordingCleanupReport&) const = default;
};

// The recording index as the recorder and transcription runs use it. Every operation returns
// its result or a RecordingStoreError.
class RecordingStore {
 public:
  virtual ~RecordingStore() = default;

  virtual Result<void, RecordingStoreError> begin_session(std::string_view session_id,
                                                          std::uint64_t started_at_unix_ms) = 0;
  virtual Result<void, RecordingStoreError> finish_session(std::string_view session_id,
                                                           std::uint64_t ended_at_unix_ms,
                                                           std::string_view end_reason) = 0;
  virtual Result<void, RecordingStoreError> persist_finalized_chunk(const StoredRecordingChunk& chunk) = 0;
  virtual Result<void, RecordingStoreError> persist_gap(const domain::RecordingSource& source,
                                                        std::uint64_t start_unix_ms, std::uint64_t end_unix_ms,
                                                        domain::RecordingGapReason reason,
                                                        std::string_view detail) = 0;
  virtual Result<std::vector<StoredRecordingChunk>, RecordingStoreError> lease_chunks(
      std::string_view owner_run_id, const domain::RecordingSource& source, std::uint64_t start_unix_ms,
      std::uint64_t end_unix_ms, std::uint64_t lease_expires_at_unix_ms) = 0;
  virtual Result<void, RecordingStoreError> release_chunk_leases(std::string_view owner_run_id) = 0;
  virtual Result<void, RecordingStoreError> acquire_transcription_slot(std::string_view owner_run_id,
                                                                       std::uint64_t now_unix_ms,
                                                                       std::uint64_t expires_at_unix_ms) = 0;
  virtual Result<void, RecordingStoreError> release_transcription_slot(std::string_view owner_run_id) = 0;
  virtual Result<domain::RecordingCoverageReport, RecordingStoreError> coverage(
      const domain::RecordingRange& range, const std::vector<domain::RecordingSource>& sources) = 0;
  // Bytes of recorded audio the index accounts for: finalized chunks plus files awaiting unlink.
  virtual Result<std::uint64_t, RecordingStoreError> disk_usage_bytes() = 0;
  // Deletes unleased finalized chunks that ended before `now - retention`, then the oldest
  // further ones while the finalized audio exceeds `quota_bytes`.
  virtual Result<RecordingCleanupReport, RecordingStoreError> cleanup(std::uint64_t now_unix_ms,
                                                                      std::uint64_t retention_ms,
                                                                      std::uint64_t quota_bytes) = 0;
};

// Cached voice activity of one chunk.
struct StoredRecordingActivity {
  std::string chunk_id{};
  std::uint32_t detector_version = 0;
  std::optional<std::uint64_t> first_active_unix_ms{};
  std::optional<std::uint64_t> last_active_unix_ms{};
  std::uint64_t active_duration_ms = 0;

  bool operator==(const StoredRecordingActivity&) const = default;
};

// One recorded chunk handed to the chunk writer.
struct RecordedChunk {
  domain::RecordingSource source{};
  std::string session_id{};
  std::uint64_t start_unix_ms = 0;
  std::uint64_t end_unix_ms = 0;
  RecordedAudio audio{};  // must be a WAV ("audio/wav")
};

struct RecordingChunkWriterError {
  enum class Kind { NotWav, InvalidWav, ChunkDirectory, PartialWrite, Finalize, MetadataSerialize, Index };

  Kind kind = Kind::InvalidWav;
  std::string message{};
  RecordingStoreError index{};  // Index

  static RecordingChunkWriterError with_message(Kind k, std::string m) { return {k, std::move(m), {}}; }
  static RecordingChunkWriterError index_failed(RecordingStoreError e) { return {Kind::Index, {}, std::move(e)}; }

  std::string text() const;
  bool operator==(const RecordingChunkWriterError&) const = default;
};

// Stores one recorded chunk: checks the WAV, writes it through a partial file, finalizes
// it, writes its sidecar metadata and indexes it.
class RecordingChunkWriter {
 public:
  virtual ~RecordingChunkWriter() = default;
  virtual Result<StoredRecordingChunk, RecordingChunkWriterError> write_wav_chunk(const RecordedChunk& chunk) = 0;
};

struct RecordingSourcesStoreError {
  enum class Kind { Storage, Json, InvalidSources, RevisionConflict, Clock, RevisionOverflow };

  Kind kind = Kind::Storage;
  std::error_code io{};                      // Storage
  std::string message{};                     // the JSON error's text (Json), Clock
  domain::RecordingSourcesError invalid{};   // InvalidSources
  std::uint64_t expected_revision = 0;       // RevisionConflict
  std::uint64_t actual_revision = 0;         // RevisionConflict

  static RecordingSourcesStoreError storage(std::error_code e) { return {Kind::Storage, e, {}, {}, 0, 0}; }
  static RecordingSourcesStoreError json(std::string m) { return {Kind::Json, {}, std::move(m), {}, 0, 0}; }
  static RecordingSourcesStoreError invalid_sources(domain::RecordingSourcesError e) {
    return {Kind::InvalidSources, {}, {}, std::move(e), 0, 0};
  }
  static RecordingSourcesStoreError revision_conflict(std::uint64_t expected, std::uint64_t actual) {
    return {Kind::RevisionConflict, {}, {}, {}, expected, actual};
  }
  static RecordingSourcesStoreError clock(std::string m) { return {Kind::Clock, {}, std::move(m), {}, 0, 0}; }
  static RecordingSourcesStoreError revision_overflow() { return {Kind::RevisionOverflow, {}, {}, {}, 0, 0}; }

  std::string text() const;
  bool operator==(const RecordingSourcesStoreError&) const = default;
};

// The saved choice of sources to record.
class RecordingSourcesStore {
 public:
  virtual ~RecordingSourcesStore() = default;
  virtual Result<domain::RecordingSources, RecordingSourcesStoreError> load() = 0;
  // Validates, refuses a stale expected revision, stamps the time and advances the revision.
  virtual Result<domain::RecordingSources, RecordingSourcesStoreError> save(std::uint64_t expected_revision,
                                                                            domain::RecordingSources sources) = 0;
};

}  // namespace vd::ports
