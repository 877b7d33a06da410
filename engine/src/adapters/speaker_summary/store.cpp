#include "adapters/speaker_summary/store.hpp"

#include <algorithm>
#include <cerrno>
#include <set>
#include <chrono>

#include "adapters/conversation_library/speaker_store.hpp"
#include "common/files.hpp"
#include "common/hash.hpp"
#include "platform/effects/effects.hpp"

namespace vd::adapters::speaker_summary {

namespace fs = std::filesystem;
namespace core = usecase::speaker_summary;

namespace {

struct Settings {
  bool enabled = false;
};

const json::RecordDesc& json_describe(json::Tag<Settings>) {
  static const auto d = json::record<Settings>("Settings", json::Unknown::Ignore, {json::field<&Settings::enabled>("enabled")});
  return d;
}

Error storage_failed() { return Error::failed(core::kStorageFailed); }

}  // namespace

Error invalid_data() { return Error::failed(core::kInvalidData); }

Result<std::optional<std::string>, Error> read_text(const fs::path& file) {
  auto text = read_file(file);
  if (text) return std::optional<std::string>(std::move(*text));
  if (text.error().code == ENOENT) return std::optional<std::string>();
  return fail(storage_failed());
}

Result<void, Error> write_text(const fs::path& file, std::string_view text) {
  if (!platform::effects().replace_file(file, text)) return fail(storage_failed());
  return {};
}

fs::path directory(const fs::path& storage_root) { return storage_root / "speaker-summaries"; }

fs::path path(const fs::path& storage_root, const std::string& speaker_id) {
  return directory(storage_root) / (sha256_hex(speaker_id) + ".json");
}

fs::path cache_path(const fs::path& storage_root, const std::string& speaker_id) {
  return directory(storage_root) / (sha256_hex(speaker_id) + ".cache.json");
}

fs::path settings_path(const fs::path& storage_root) { return directory(storage_root) / "settings.json"; }

fs::path daily_limit_path(const fs::path& storage_root) { return directory(storage_root) / "daily-limit.json"; }

Result<FileLock, Error> lock(const fs::path& guarded) {
  if (!create_private_dirs(guarded.parent_path())) return fail(storage_failed());
  fs::path lock_path = guarded;
  lock_path.replace_extension("lock");
  auto file = FileLock::open(lock_path);
  if (!file) return fail(storage_failed());
  auto attempt = file->try_exclusive();
  if (!attempt || *attempt != FileLock::Attempt::Locked) return fail(Error::failed(kBusy));
  return std::move(*file);
}

Result<State, Error> load(const fs::path& state_path) {
  auto text = read_text(state_path);
  if (!text) return fail(std::move(text).error());
  if (!*text) return State{};
  auto parsed = json::parse(**text);
  if (!parsed) return fail(invalid_data());
  const json::Value* version = parsed->find("version");
  const bool one = version && ((version->as_u64() && *version->as_u64() == 1) || (version->as_i64() && *version->as_i64() == 1));
  if (!one) return fail(Error::failed(kVersionUnsupported));
  const json::Value* state = parsed->find("state");
  if (!state) return fail(invalid_data());
  auto read = json::from_value<State>(*state);
  if (!read) return fail(invalid_data());
  return std::move(*read);
}

Result<void, Error> save(const fs::path& state_path, const State& state) {
  return write_text(state_path, "{\"version\":1,\"state\":" + json::to_compact(state) + "}");
}

Result<bool, Error> enabled(const Roots& roots) {
  auto text = read_text(settings_path(roots.storage_root));
  if (!text) return fail(std::move(text).error());
  if (!*text) return false;
  auto settings = json::from_text<Settings>(**text);
  if (!settings) return fail(invalid_data());
  return settings->enabled;
}

Result<void, Error> configure(const Roots& roots, bool value) {
  const fs::path file = settings_path(roots.storage_root);
  auto guard = lock(file);
  if (!guard) return fail(std::move(guard).error());
  return write_text(file, json::to_compact(Settings{value}));
}

Result<std::vector<std::string>, Error> registered_speakers(const Roots& roots) {
  FileSystemSpeakerStore store(roots.storage_root, roots.audio_root);
  auto entries = store.list_sample_entries();
  if (!entries) return fail(Error::failed(kSpeakersUnavailable));
  std::set<std::string> ids;
  for (auto& e : *entries) ids.insert(std::move(e.speaker_id));
  return std::vector<std::string>(ids.begin(), ids.end());
}

Result<void, Error> registered(const Roots& roots, const std::string& speaker_id) {
  auto ids = registered_speakers(roots);
  if (!ids) return fail(std::move(ids).error());
  if (!std::binary_search(ids->begin(), ids->end(), speaker_id)) return fail(Error::failed(kSpeakerNotFound));
  return {};
}

Result<std::uint64_t, Error> read_cooldown(const fs::path& daily_limit) {
  auto text = read_text(daily_limit);
  if (!text) return fail(std::move(text).error());
  if (!*text) return std::uint64_t{0};
  auto value = json::parse(**text);
  if (!value || !value->as_u64()) return fail(invalid_data());
  return *value->as_u64();
}

Result<void, Error> save_cooldown(const fs::path& daily_limit, std::uint64_t deadline_ms) {
  return write_text(daily_limit, std::to_string(deadline_ms));
}

}  // namespace vd::adapters::speaker_summary
