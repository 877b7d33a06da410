// Lookups that read one or two configuration entries without the full validation.

#include "config/config.hpp"
#include "config/parsers.hpp"

namespace vd::config {

namespace fs = std::filesystem;

namespace {

ConfigError one(ConfigValidationError e) { return ConfigError::invalid({std::move(e)}); }

Result<fs::path, ConfigError> storage_root_of(const RawConfig& raw) {
  const auto& e = raw.get(ConfigKey::StorageRoot);
  if (!e) return fail(one(ConfigValidationError::missing(name_of(ConfigKey::StorageRoot))));
  auto p = parse_absolute_path(*e, name_of(ConfigKey::StorageRoot));
  if (!p) return fail(one(std::move(p).error()));
  return std::move(p).value();
}

Result<ProcessingChoice, ConfigError> choice_of(const RawConfig& raw, ConfigKey key) {
  const auto& m = raw.get(ConfigKey::ProcessingMode);
  auto mode = parse_processing_mode(m ? &*m : nullptr);
  if (!mode) return fail(one(std::move(mode).error()));
  const auto& k = raw.get(key);
  return ProcessingChoice{*mode, k ? k->value : std::string()};
}

}  // namespace

Result<fs::path, ConfigError> Config::storage_root_from_path(const fs::path& path, const platform::Environment& env) {
  auto raw = RawConfig::resolve(path, env);
  if (!raw) return fail(std::move(raw).error());
  return storage_root_of(*raw);
}

Result<StorageRoots, ConfigError> Config::storage_roots_from_path(const fs::path& path,
                                                                  const platform::Environment& env) {
  auto raw = RawConfig::resolve(path, env);
  if (!raw) return fail(std::move(raw).error());
  auto storage = storage_root_of(*raw);
  if (!storage) return fail(std::move(storage).error());
  const auto& a = raw->get(ConfigKey::AudioStorageRoot);
  if (!a) return StorageRoots{*storage, *storage};
  auto audio = parse_absolute_path(*a, name_of(ConfigKey::AudioStorageRoot));
  if (!audio) return fail(one(std::move(audio).error()));
  return StorageRoots{*storage, *audio};
}

Result<ProcessingChoice, ConfigError> Config::name_provider_from_path(const fs::path& path,
                                                                     const platform::Environment& env) {
  auto raw = RawConfig::resolve(path, env);
  if (!raw) return fail(std::move(raw).error());
  return choice_of(*raw, ConfigKey::OpenaiApiKey);
}

Result<ProcessingChoice, ConfigError> Config::candidate_provider_from_path(const fs::path& path,
                                                                          const platform::Environment& env) {
  auto raw = RawConfig::resolve(path, env);
  if (!raw) return fail(std::move(raw).error());
  return choice_of(*raw, ConfigKey::RivirezoApiKey);
}

Result<TranscriptionLanguage, ConfigError> Config::draft_language_from_path(const fs::path& path,
                                                                           const platform::Environment& env) {
  auto raw = RawConfig::resolve(path, env);
  if (!raw) return fail(std::move(raw).error());
  const auto& e = raw->get(ConfigKey::TranscriptionLanguage);
  if (!e) return TranscriptionLanguage::of("ja");
  auto lang = parse_transcription_language(*e);
  if (!lang) return fail(one(std::move(lang).error()));
  return std::move(lang).value();
}

}  // namespace vd::config
