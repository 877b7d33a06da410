#pragma once
// Upkeep of a profile's performance folder: traces go once they are 7 days old, beyond 16
// (15 before a new one is created), when left half-created, or all at once when diagnostics
// consent is off. A trace whose writer still holds its lock is never removed by age or count.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "common/file_lock.hpp"
#include "common/files.hpp"
#include "platform/effects/effects.hpp"
#include "common/result.hpp"

namespace vd::performance {

inline constexpr std::string_view kTracePrefix = "trace-";
inline constexpr std::string_view kTraceSuffix = ".performance.jsonl";
inline constexpr std::string_view kPreparingPrefix = ".performance-preparing-";
inline constexpr std::string_view kDirectoryLockName = ".performance.lock";
inline constexpr uint64_t kTracesKept = 16;
inline constexpr uint64_t kTracesKeptWhenCreating = 15;
inline constexpr std::chrono::seconds kTraceMaxAge{604800};

// "trace-" + 6 ASCII letters or digits + ".performance.jsonl".
bool is_trace_name(std::string_view name);
// ".performance-preparing-" + 6 ASCII letters or digits.
bool is_preparing_name(std::string_view name);

// The folder's lock, taken without waiting; a lock held elsewhere is an error.
Result<FileLock, FileError> directory_lock(const std::filesystem::path& directory);

// One pass over `directory` (whose lock the caller holds); returns the number of traces left.
// `now` decides the age of each trace.
Result<uint64_t, FileError> cleanup(const std::filesystem::path& directory, bool remove_all, bool creating,
                                    std::chrono::system_clock::time_point now = platform::effects().wall_now());

// Takes the folder lock of root/performance and runs one pass; a missing folder is fine.
Result<void, FileError> maintain_locked(const std::filesystem::path& root, bool remove_all);

// The delivery pass's upkeep: skipped while diagnostics.lock is held elsewhere; removes every
// trace when settings.json is unreadable or has diagnostics off. Errors are dropped.
void maintain_performance(const std::filesystem::path& root);

}  // namespace vd::performance
