#pragma once
// `recorder-state.json` in the recording root: whether the user paused recording, kept across
// restarts. Written only by the running recorder when it is told to pause or resume.

#include <filesystem>
#include <string>

#include "common/result.hpp"

namespace vd::adapters {

// An I/O failure reading or writing the pause state, with its display text.
struct RecorderStateError {
  std::string text;
  bool operator==(const RecorderStateError&) const = default;
};

// Not paused when the file does not exist; otherwise the file must hold
// {"schema_version":1,"paused":<bool>} (or the same two values as an array).
Result<bool, RecorderStateError> read_paused(const std::filesystem::path& root);
// Replaces the file atomically with {"schema_version":1,"paused":<bool>} and a line feed.
Result<void, RecorderStateError> write_paused(const std::filesystem::path& root, bool paused);

}  // namespace vd::adapters
