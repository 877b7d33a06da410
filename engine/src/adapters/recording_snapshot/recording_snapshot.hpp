#pragma once
// Copies the chunks and index rows of a time range and a set of sources into a new,
// self-contained recording root outside the recordings, and proves that the copy has the same
// coverage as the source recordings. The source recordings are only read.

#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "application/ports/recording_store.hpp"
#include "common/result.hpp"
#include "domain/source.hpp"

namespace vd::adapters::recording_snapshot {

struct SnapshotError {
  enum class Kind { Io, Store, Invalid };

  Kind kind = Kind::Invalid;
  std::error_code io{};                    // Io
  ports::RecordingStoreError store{};     // Store
  std::string message{};                  // Invalid: one of the fixed texts

  // Io: the operating system's text; Store: the index error's text; Invalid: the message.
  std::string text() const;
  bool operator==(const SnapshotError&) const = default;
};

// Creates "recording-XXXXXX" in `destination` holding a new index with the range's chunks,
// sessions, output history and gaps, and the copied audio files (0600). Returns its path.
// Both paths must be absolute and the destination outside the root. Any failure removes the
// new directory.
Result<std::filesystem::path, SnapshotError> snapshot(const std::filesystem::path& recording_root,
                                                      const std::filesystem::path& destination,
                                                      std::uint64_t start_unix_ms, std::uint64_t end_unix_ms,
                                                      const std::vector<domain::RecordingSource>& sources);

}  // namespace vd::adapters::recording_snapshot
