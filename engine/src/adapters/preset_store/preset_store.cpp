#include "adapters/preset_store/preset_store.hpp"

#include <algorithm>
#include <limits>

#include "adapters/preset_store/registry_file.hpp"

namespace vd::adapters {

namespace fs = std::filesystem;
using domain::TranscriptionPreset;
using ports::PresetError;

namespace {

constexpr const char* kRegistryFile = "transcription.json";
constexpr const char* kLockFile = "transcription.lock";
constexpr const char* kTempFile = "transcription.json.tmp";
constexpr std::string_view kIdPrefix = "preset-";

PresetError storage_error(FileError e) { return PresetError::storage(std::move(e.text)); }

}  // namespace

const json::RecordDesc& json_describe(json::Tag<PresetRegistry>) {
  static const auto d = json::record<PresetRegistry>("Registry", json::Unknown::Reject,
                                                     {
                                                         json::field<&PresetRegistry::next_id>("next_id"),
                                                         json::field<&PresetRegistry::presets>("presets"),
                                                     });
  return d;
}

FileSystemPresetStore::FileSystemPresetStore(fs::path storage_root) : dir_(std::move(storage_root) / "presets") {}

Result<PresetRegistry, PresetError> FileSystemPresetStore::read() const {
  auto bytes = registry::read_registry_file(dir_ / kRegistryFile);
  if (!bytes) return fail(storage_error(std::move(bytes).error()));
  if (!*bytes) return PresetRegistry{};
  auto parsed = json::from_text<PresetRegistry>(**bytes);
  if (!parsed) return fail(PresetError::json(std::move(parsed).error().message));
  if (!registry::registry_consistent(parsed->presets, kIdPrefix, parsed->next_id)) {
    return fail(PresetError::invalid("Inconsistent preset registry; no changes were written."));
  }
  return std::move(*parsed);
}

Result<std::vector<TranscriptionPreset>, PresetError> FileSystemPresetStore::list() {
  auto registry = read();
  if (!registry) return fail(std::move(registry).error());
  return std::move(registry->presets);
}

Result<TranscriptionPreset, PresetError> FileSystemPresetStore::save(const std::optional<std::string>& id,
                                                                     const std::string& name,
                                                                     const domain::PresetSettings& settings) {
  auto lock = registry::lock_registry(dir_, kLockFile);
  if (!lock) return fail(storage_error(std::move(lock).error()));
  auto registry = read();
  if (!registry) return fail(std::move(registry).error());
  auto& presets = registry->presets;

  TranscriptionPreset stored;
  if (id) {
    auto found = std::find_if(presets.begin(), presets.end(), [&](const auto& p) { return p.id == *id; });
    if (found == presets.end()) return fail(PresetError::not_found(*id));
    bool taken = std::any_of(presets.begin(), presets.end(),
                             [&](const auto& p) { return p.id != *id && p.name == name; });
    if (taken) return fail(PresetError::name_exists(name));
    *found = TranscriptionPreset{*id, name, settings};
    stored = *found;
  } else {
    bool taken = std::any_of(presets.begin(), presets.end(), [&](const auto& p) { return p.name == name; });
    if (taken) return fail(PresetError::name_exists(name));
    if (registry->next_id == std::numeric_limits<uint64_t>::max()) {
      return fail(PresetError::invalid("Preset ID sequence is exhausted."));
    }
    registry->next_id += 1;
    presets.push_back(TranscriptionPreset{std::string(kIdPrefix) + std::to_string(registry->next_id), name, settings});
    stored = presets.back();
  }

  if (auto w = registry::replace_registry_file(dir_ / kTempFile, dir_ / kRegistryFile, json::to_pretty(*registry));
      !w) {
    return fail(storage_error(std::move(w).error()));
  }
  return stored;
}

Result<void, PresetError> FileSystemPresetStore::remove(const std::string& id) {
  auto lock = registry::lock_registry(dir_, kLockFile);
  if (!lock) return fail(storage_error(std::move(lock).error()));
  auto registry = read();
  if (!registry) return fail(std::move(registry).error());
  auto& presets = registry->presets;
  auto found = std::find_if(presets.begin(), presets.end(), [&](const auto& p) { return p.id == id; });
  if (found == presets.end()) return fail(PresetError::not_found(id));
  presets.erase(found);
  if (auto w = registry::replace_registry_file(dir_ / kTempFile, dir_ / kRegistryFile, json::to_pretty(*registry));
      !w) {
    return fail(storage_error(std::move(w).error()));
  }
  return {};
}

}  // namespace vd::adapters
