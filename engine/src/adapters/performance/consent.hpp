#pragma once
// The consent gate of performance tracing: a profile's traces may be written only while its
// settings.json grants diagnostics consent, and only under the consent generation the trace
// was started with. The gate holds the profile's diagnostics.lock while trace data is written.

#include <cstdint>
#include <filesystem>
#include <optional>

#include "common/file_lock.hpp"
#include "common/files.hpp"
#include "common/result.hpp"

namespace vd::performance {

// Consent held: the exclusive lock on the profile's diagnostics.lock and the consent
// generation read from the settings.
struct CollectionPermit {
  FileLock lock;
  uint64_t generation = 0;
};

// Waits for diagnostics.lock in `root` and reads the consent in root/settings.json afresh.
// None when settings.json is not a regular file (no lock file is created then), cannot be read,
// has diagnostics off, or (with `check_generation`) carries another generation. Errors opening or
// locking diagnostics.lock are returned.
Result<std::optional<CollectionPermit>, FileError> collection_guard(const std::filesystem::path& root,
                                                                    bool check_generation, uint64_t generation);

}  // namespace vd::performance
