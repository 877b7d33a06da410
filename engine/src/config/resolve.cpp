#include "config/resolve.hpp"

#include "config/config.hpp"
#include "config/dotenv.hpp"
#include "common/text.hpp"
#include "config/profile.hpp"
#include "platform/paths/paths.hpp"

namespace vd::config {

namespace fs = std::filesystem;

std::string_view build_identifier() { return VD_BUNDLE_IDENTIFIER; }

fs::path resolve_config_path(const std::optional<fs::path>& config_option, const platform::Environment& env) {
  if (config_option) return *config_option;
  if (const std::string* dotenv = env.raw("VIDUZA_DAZO_DOTENV_PATH")) return fs::path(*dotenv);
  fs::path support = platform::application_support_dir(env);
  return profile::resolve_root(support, build_identifier()) / "settings.json";
}

OutputLanguage system_language(const platform::Environment& env) {
  std::vector<std::string> preferred;
  if (const auto list = env.get("LANGUAGE")) {
    std::string_view rest = *list;
    while (!rest.empty()) {
      const auto colon = rest.find(':');
      preferred.emplace_back(rest.substr(0, colon));
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    if (const auto v = env.get(name); v && !v->empty()) {
      preferred.push_back(*v);
      break;
    }
  }
  for (const std::string& tag : preferred) {
    const std::string primary = ascii_lower(tag.substr(0, tag.find_first_of("_-.@")));
    if (primary == "ja") return OutputLanguage::Ja;
    if (primary == "en") return OutputLanguage::En;
  }
  return OutputLanguage::En;
}

bool is_settings_path(const fs::path& path) {
  std::string name = path.filename().native();
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  return name.substr(dot + 1) == "json";
}

Result<RawConfig, ConfigError> RawConfig::resolve(const fs::path& path, const platform::Environment& env) {
  if (is_settings_path(path)) {
    auto settings = Settings::read(path);
    if (!settings) return fail(ConfigError::from_settings(std::move(settings).error()));
    RawConfig raw = RawConfig::from_values(Settings::values(*settings), ConfigSource::Settings);
    if (!settings->display_language) {
      raw.set(ConfigKey::DisplayLanguage, RawEntry{std::string(text_of(system_language(env))), ConfigSource::Default});
    }
    // With a settings file only the API keys come from the environment.
    for (ConfigKey k : {ConfigKey::RivirezoApiKey, ConfigKey::OpenaiApiKey, ConfigKey::PyannoteApiKey}) {
      if (auto v = env.get(name_of(k))) raw.set(k, RawEntry{*v, ConfigSource::Environment});
      else raw.clear(k);
    }
    return raw.merge_missing(RawConfig::defaults());
  }
  RawConfig from_env;
  for (std::size_t i = 0; i < kConfigKeyCount; ++i) {
    auto k = static_cast<ConfigKey>(i);
    if (auto v = env.get(name_of(k))) from_env.set(k, RawEntry{*v, ConfigSource::Environment});
  }
  auto pairs = read_dotenv(path, env);
  if (!pairs) return fail(ConfigError::read_dotenv(std::move(pairs).error()));
  RawConfig from_file;
  if (*pairs) {
    for (const DotEnvPair& p : **pairs) {
      if (auto k = key_named(p.key)) from_file.set(*k, RawEntry{p.value, ConfigSource::DotEnv});
    }
  }
  return from_env.merge_missing(from_file).merge_missing(RawConfig::defaults());
}

}  // namespace vd::config
