#pragma once
// Runtime locks: advisory lock files kept in one per-user directory outside every data
// folder, each chosen by a kind, the identity (device and inode) of a directory and a name.
// The run lock is the runtime lock of one run directory. They sit below configuration and
// the storage adapters, which both take them.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "common/file_lock.hpp"
#include "common/files.hpp"
#include "common/result.hpp"
#include "platform/paths/environment.hpp"

namespace vd::platform {

enum class RuntimeLockKind { Storage, Run, Summary, SpeakerNames };

namespace runtime_locks {

// "storage", "run", "summary", "speaker-names".
std::string_view kind_text(RuntimeLockKind kind);

// The low 12 bits of FNV-1a 64 over device (i64 LE), inode (u64 LE) and the name's bytes.
std::uint16_t bucket(std::int64_t device, std::uint64_t inode, std::string_view name);
// "<kind>-<4 hex digits>.lock".
std::string file_name(RuntimeLockKind kind, std::uint16_t bucket);

// The lock directory: $VIDUZA_DAZO_RUNTIME_LOCK_ROOT (absolute), else
// <Application Support>/viduza-dazo/runtime-locks-v1 with the Application Support folder of
// the profile (${XDG_DATA_HOME:-$HOME/.local/share}). Errors carry EINVAL "runtime lock root
// must be absolute" or ENOENT "absolute HOME is required".
Result<std::filesystem::path, FileError> lock_directory(const Environment& env);
Result<std::filesystem::path, FileError> lock_directory();

// Creates `root` if missing, then opens (creating 0600, never truncating) the lock file of
// (`root`'s identity, `name`) for `kind` in the lock directory. No lock is taken. A lock
// directory owned by another user or writable by group or others is refused with EACCES
// "runtime lock root is not owned by this user: <dir>" or "... is writable by other users:
// <dir>"; a symbolic link in place of the lock file with ELOOP.
Result<FileLock, FileError> open(const std::filesystem::path& root, RuntimeLockKind kind, std::string_view name);

}  // namespace runtime_locks

// The run-kind lock file of `run_id` under the conversation storage root. The id must be a
// single normal path component (one trailing "/" allowed); otherwise EINVAL
// "invalid run id: <id>" before anything is created.
Result<FileLock, FileError> open_run_lock(const std::filesystem::path& storage_root, std::string_view run_id);

// The run lock held shared (blocking), behind a shared handle that releases it when the last
// owner lets go.
Result<std::shared_ptr<FileLock>, FileError> acquire_shared_run_lock(const std::filesystem::path& storage_root,
                                                                      std::string_view run_id);

}  // namespace vd::platform
