#include "adapters/local_models/check_cache.hpp"

#include <sys/stat.h>

#include "common/files.hpp"
#include "common/hash.hpp"
#include "common/json.hpp"
#include "common/text.hpp"
#include "platform/effects/effects.hpp"
#include "platform/paths/paths.hpp"

namespace vd::adapters::local_models {

namespace fs = std::filesystem;

namespace {

// The file behind `path` (links followed) as it is now: replacing it changes the inode, writing
// to it the change time, size or modification time.
std::optional<std::string> identity(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  const auto ns = [](const timespec& t) { return std::to_string(t.tv_sec) + "." + std::to_string(t.tv_nsec); };
  return json::Value(json::Array{json::Value(path.native()), json::Value(std::uint64_t(st.st_dev)),
                                 json::Value(std::uint64_t(st.st_ino)), json::Value(std::uint64_t(st.st_size)),
                                 json::Value(ns(st.st_mtim)), json::Value(ns(st.st_ctim))})
      .to_compact();
}

json::Object stored(const fs::path& cache) {
  auto bytes = read_file(cache, 1024 * 1024);
  if (!bytes) return {};
  auto value = json::parse(*bytes);
  if (!value || !value->as_object()) return {};
  return *value->as_object();
}

// Best effort: the cache only saves time, so a failed write is not an error of the query.
void store(const fs::path& cache, const json::Object& entries) {
  if (!ensure_private_dir(cache.parent_path())) return;
  platform::ReplaceOptions options;
  options.sync_folder = false;
  (void)platform::effects().replace_file(cache, json::Value(entries).to_compact(), options);
}

}  // namespace

fs::path check_cache_file(const platform::Environment& env) {
  return platform::caches_dir(env) / "viduza-dazo" / "local-checks.json";
}

std::optional<std::string> check_key(const std::vector<std::string>& words, const std::vector<fs::path>& files) {
  json::Array parts;
  for (const auto& word : words) parts.emplace_back(to_valid_utf8(word));
  for (const auto& file : files) {
    auto id = identity(file);
    if (!id) return std::nullopt;
    parts.emplace_back(to_valid_utf8(*id));
  }
  // Only a digest is kept: the environment may hold secrets.
  return sha256_hex(json::Value(std::move(parts)).to_compact());
}

Result<void, vd::Error> remembered_check(const fs::path& cache, std::string_view check_name,
                                           const std::optional<std::string>& key,
                                           const std::function<Result<void, vd::Error>()>& check) {
  // Without a home the cache folder is a relative path: nothing is kept in the working folder.
  if (!cache.is_absolute()) return check();
  // One read serves both the lookup and the update after the check.
  json::Object entries = stored(cache);
  const auto found = entries.find(std::string(check_name));
  const bool known = found != entries.end() && key && found->second.as_string() && *found->second.as_string() == *key;
  if (known) return {};
  auto outcome = check();
  if (outcome && key) {
    entries.insert_or_assign(std::string(check_name), json::Value(*key));
    store(cache, entries);
  } else if (!outcome && found != entries.end()) {
    entries.erase(found);
    store(cache, entries);
  }
  return outcome;
}

}  // namespace vd::adapters::local_models
