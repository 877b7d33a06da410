#pragma once
// Shared rules of the recording index: unsigned values into and out of SQLite INTEGER
// columns, the safe relative chunk path, the chunk row reader and chunk file removal.

#include <cstdint>
#include <filesystem>
#include <string>

#include "adapters/storage/sqlite.hpp"
#include "application/ports/recording_store.hpp"
#include "common/result.hpp"

namespace vd::adapters::recording_values {

using ports::RecordingStoreError;
using ports::StoredRecordingChunk;

Result<std::int64_t, RecordingStoreError> to_sql_u64(std::uint64_t value);
Result<std::uint64_t, RecordingStoreError> from_sql_u64(std::int64_t value);
Result<std::uint32_t, RecordingStoreError> from_sql_u32(std::int64_t value);
Result<std::uint16_t, RecordingStoreError> from_sql_u16(std::int64_t value);

// True when SQLite found the database file corrupt or not a database at all.
bool is_damage(const sqlite::SqliteError& e);
// The query kind carrying the client's text, marked damaged when `is_damage` holds.
RecordingStoreError query_error(const sqlite::SqliteError& e);
// The open kind carrying the client's text, marked damaged when `is_damage` holds.
RecordingStoreError open_error(const sqlite::SqliteError& e);

// Not empty, not absolute, ordinary names only ("" and "." pieces after the first ignored,
// no "..", the first piece not ".").
bool is_safe_relative_chunk_path(const std::filesystem::path& path);

// The source column pair of a recording source: ("microphone", "") or ("application", id).
std::pair<std::string, std::string> source_columns(const domain::RecordingSource& source);

// Reads columns 0..11 (chunk_id .. silence_samples) of a chunk row.
Result<StoredRecordingChunk, RecordingStoreError> cleanup_chunk_from_row(const sqlite::Row& row);
Result<StoredRecordingChunk, RecordingStoreError> cleanup_chunk_from_row(const sqlite::RowView& row);

// The relative path as UTF-8 text, invalid bytes replaced by U+FFFD.
std::string chunk_path_text(const std::filesystem::path& path);

// Removes the file; a file that is already gone is success.
Result<void, RecordingStoreError> remove_if_exists(const std::filesystem::path& path);

// The operating system's text for an errno value.
std::string os_error_text(int code);

}  // namespace vd::adapters::recording_values
