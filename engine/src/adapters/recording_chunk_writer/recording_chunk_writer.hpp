#pragma once
// Stores finished recorder chunks under a recording root: the audio file (WAV, or Ogg Opus
// when audio compression is on) and its JSON sidecar, each written and synced under
// `partial/` first and renamed into `chunks/<storage key>/<YYYY>/<MM>/<DD>/`, and only then
// the chunk's row in the recording index. Also sweeps what a crash left behind between
// those steps, so that retention and the byte quota see every file the recorder wrote.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "application/ports/logger.hpp"
#include "application/ports/recording_store.hpp"
#include "common/result.hpp"
#include "domain/source.hpp"

namespace vd::adapters {

class SqliteRecordingStore;

class FileRecordingChunkWriter final : public ports::RecordingChunkWriter {
 public:
  // `store` receives the index row of each chunk and must outlive the writer.
  FileRecordingChunkWriter(std::filesystem::path recording_root, ports::RecordingStore& store,
                           bool audio_compression)
      : root_(std::move(recording_root)), store_(store), audio_compression_(audio_compression) {}

  // On success the audio file, its sidecar and the index row all exist. On failure nothing
  // already written is removed (the sweep below collects it at the next start).
  Result<ports::StoredRecordingChunk, ports::RecordingChunkWriterError> write_wav_chunk(
      const ports::RecordedChunk& chunk) override;

 private:
  std::filesystem::path root_;
  ports::RecordingStore& store_;
  bool audio_compression_;
};

// The session id with every character but ASCII letters, digits, "-", "." and "_" replaced
// by one "_" (a multi-byte UTF-8 character counts once).
std::string safe_session_id(std::string_view session_id);

// "<start>-<end>-<storage key>-<safe session id>": the chunk id and the file stem.
std::string chunk_stem(std::uint64_t start_unix_ms, std::uint64_t end_unix_ms,
                       const domain::RecordingSource& source, std::string_view session_id);

// "YYYY/MM/DD" of the UTC calendar date of the instant; empty past 9999-12-31.
std::optional<std::string> chunk_date_folder(std::uint64_t unix_ms);

// What one sweep removed.
struct OrphanSweepReport {
  std::uint64_t partial_files = 0;  // files of `partial/`
  std::uint64_t chunk_files = 0;    // audio and sidecar files under `chunks/` without an index row
  std::uint64_t bytes = 0;
};

// Removes, under `recording_root`, the files an interrupted chunk write leaves behind: every
// `partial/<stem>.<opus|wav|json>.partial`, and every chunk audio file or sidecar under
// `chunks/<storage key>/<YYYY>/<MM>/<DD>/` whose audio path has no row in the index (neither
// a chunk nor a pending silence unlink). Only regular files named exactly as the chunk writer
// names them are touched; symlinks are neither followed nor removed, and nothing outside the
// two folders is visited. Call it at recorder start, before any worker writes chunks.
// A file that cannot be removed is logged and skipped; only an index failure is an error.
Result<OrphanSweepReport, ports::RecordingStoreError> sweep_orphaned_chunk_files(
    const std::filesystem::path& recording_root, SqliteRecordingStore& store, ports::Logger& logger);

}  // namespace vd::adapters
