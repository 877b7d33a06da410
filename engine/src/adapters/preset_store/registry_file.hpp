#pragma once
// The file protocol shared by the preset and glossary registries: one JSON file rewritten
// whole under an exclusive lock file, through a fixed sibling temporary file, and the
// "<prefix><number>" identifiers handed out from the registry's counter.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/file_lock.hpp"
#include "common/files.hpp"
#include "common/result.hpp"
#include "common/text.hpp"

namespace vd::adapters::registry {

// Reads the whole registry file; a missing file gives nothing.
Result<std::optional<std::string>, FileError> read_registry_file(const std::filesystem::path& path);

// Creates the registry folder (0700) with its missing parents, opens the lock file in it
// (0600, created when missing, never truncated) and waits for the exclusive lock.
Result<FileLock, FileError> lock_registry(const std::filesystem::path& dir, std::string_view lock_name);

// Writes `bytes` to `tmp` (created or truncated, 0600, not following a symlink), syncs it,
// renames it over `target` and syncs the folder. A failure before the rename leaves `tmp`
// behind and `target` untouched; the caller holds the registry lock, so the fixed name is
// never written by two changes at once.
Result<void, FileError> replace_registry_file(const std::filesystem::path& tmp, const std::filesystem::path& target,
                                              std::string_view bytes);

// The number n of an id "<prefix>n": decimal digits, optionally after one "+", leading zeros
// allowed, within 64 bits. Nothing for any other text.
std::optional<uint64_t> registry_id_number(std::string_view id, std::string_view prefix);

// True when `id` is "<prefix>n" with 1 <= n <= next_id.
bool registry_id_in_range(std::string_view id, std::string_view prefix, uint64_t next_id);

// The rules every read checks over records with an `id` and a `name`: each id in range, no
// two equal ids, no two equal names (exact bytes), no name blank after trimming White_Space.
template <class Item>
bool registry_consistent(const std::vector<Item>& items, std::string_view prefix, uint64_t next_id) {
  std::set<std::string_view> ids;
  std::set<std::string_view> names;
  for (const Item& item : items) {
    if (!registry_id_in_range(item.id, prefix, next_id)) return false;
    if (!ids.insert(item.id).second) return false;
    if (!names.insert(item.name).second) return false;
    if (trim_white_space(item.name).empty()) return false;
  }
  return true;
}

}  // namespace vd::adapters::registry
