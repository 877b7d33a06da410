#pragma once
// Moving a profile's conversation or audio storage into a new folder: planning, the verified
// copy with the switch of settings.json, the journal storage-migration.json, and the usage
// locks with which other commands keep a migration out while they use stored data.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/file_lock.hpp"
#include "common/files.hpp"
#include "common/result.hpp"
#include "config/profile.hpp"
#include "config/settings.hpp"
#include "platform/paths/environment.hpp"

namespace vd::config::storage_migration {

// The storage being moved: "conversations" (storage_root) or "audio" (audio_storage_root).
enum class Target { Conversations, Audio };

std::string_view text_of(Target target);
// "Zozovezor Conversations" or "Zozovezor Audio".
std::string_view folder_name(Target target);

struct Plan {
  Target target = Target::Conversations;
  std::filesystem::path source;
  std::filesystem::path destination;
  uint64_t files = 0;
  uint64_t bytes = 0;
  std::string revision;
  // Paths compare component by component, the revision byte for byte.
  bool operator==(const Plan&) const = default;
};

struct Status {
  Plan plan;
  std::string phase;  // "copying", "switching", "complete", "failed", "interrupted"
  uint64_t copied_bytes = 0;
  std::optional<std::string> error;
  std::filesystem::path active;
  bool operator==(const Status&) const = default;
};

struct Error {
  enum class Kind { InUse, Invalid, Io, Settings, Profile, Json };
  Kind kind = Kind::Invalid;
  // The message (Invalid), the I/O error's text (Io) or the inner error's text.
  std::string detail;

  static Error in_use() { return {Kind::InUse, {}}; }
  static Error invalid(std::string m) { return {Kind::Invalid, std::move(m)}; }
  static Error io(const FileError& e) { return {Kind::Io, e.text}; }
  static Error settings(const SettingsError& e) { return {Kind::Settings, e.text()}; }
  static Error profile(const ProfileError& e) { return {Kind::Profile, e.text()}; }
  static Error json(std::string text) { return {Kind::Json, std::move(text)}; }

  std::string text() const;
  bool operator==(const Error&) const = default;
};

// A held shared or exclusive advisory lock; releasing it unlocks and closes the file.
using UsageLock = FileLock;

// A file of the migrated target: its path relative to the source root and its size.
struct FileEntry {
  std::filesystem::path relative;
  uint64_t size = 0;
};

// ---- Operations used by the command handlers -------------------------------------------

// Checks source and destination and lists and fingerprints the files; writes nothing but
// missing lock files.
Result<Plan, Error> plan(const std::filesystem::path& profile, Target target,
                         const std::filesystem::path& destination_parent);
// Copies and verifies every file of an unchanged plan, then switches settings.json. A failed
// copy or switch is a status with phase "failed", not an error.
Result<Status, Error> migrate(const std::filesystem::path& profile, const Plan& plan);
// The last migration as the journal and settings.json show it now; none without a journal.
Result<std::optional<Status>, Error> status(const std::filesystem::path& profile);

// The shared profile usage lock (storage-use.lock beside the configuration file).
Result<UsageLock, Error> profile_usage(const std::filesystem::path& config_path);
// Shared root locks on the conversation and the audio root named by the configuration file.
Result<std::vector<UsageLock>, Error> roots_usage(const std::filesystem::path& config_path,
                                                  const platform::Environment& env);

// The plan argument of the migrate command (unknown keys ignored).
Result<Plan, Error> plan_from_json(std::string_view text);
// One compact JSON line with object keys in alphabetical order; a status of none is "null".
Result<std::string, Error> output_json(const Plan& plan);
Result<std::string, Error> output_json(const std::optional<Status>& status);
// The journal's bytes: compact JSON in declared key order.
Result<std::string, Error> journal_text(const Status& status);

// ---- Building blocks -----------------------------------------------------------------

// Opens (creating 0600) and tries the lock without waiting: busy is `InUse`, other failures `Io`.
Result<UsageLock, Error> file_lock(const std::filesystem::path& path, bool exclusive);
// Adds locks on the runtime lock file of each root to `held`; a folder whose lock file is
// already held is skipped. Exclusive mode requires every root to be an existing folder.
Result<void, Error> extend_root_locks(std::vector<UsageLock>& held, const std::vector<std::filesystem::path>& roots,
                                      bool exclusive);
// Locks on the conversation root and then the audio root; nothing stays held on failure.
Result<std::vector<UsageLock>, Error> root_locks(const std::filesystem::path& conversations,
                                                 const std::filesystem::path& audio, bool exclusive);
// The regular files of `target` below `root`, unsorted.
Result<std::vector<FileEntry>, Error> collect(const std::filesystem::path& root, Target target);
// The checks of planning (`full`) or of the re-check after copying, with the sorted file list.
Result<std::pair<Plan, std::vector<FileEntry>>, Error> inspect(const std::filesystem::path& profile, Target target,
                                                               const std::filesystem::path& destination_parent,
                                                               bool full);
// Atomically replaces <profile>/storage-migration.json with `status`.
Result<void, Error> journal(const std::filesystem::path& profile, const Status& status);
// Flushes every folder of the tree at `root`, deepest first, then `root` itself.
Result<void, Error> sync_directories(const std::filesystem::path& root);

}  // namespace vd::config::storage_migration
