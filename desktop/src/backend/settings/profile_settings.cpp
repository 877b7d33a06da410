#include "backend/settings/profile_settings.hpp"

#include <string_view>

#include "desktop_api/desktop_api.hpp"

namespace desktop::backend {

namespace fs = std::filesystem;

Result<fs::path> profile_folder(const Connection& c) {
  const fs::path config(c.config_path);
  if (c.config_path.empty() || !config.has_relative_path() || config.parent_path().empty()) {
    return vd::fail(Error::invalid("Missing profile"));
  }
  return config.parent_path();
}

Result<void> update_profile_settings(const fs::path& folder, const std::function<void(vd::config::Settings&)>& change) {
  if (!folder.is_absolute()) {
    return vd::fail(Error::invalid(vd::config::ProfileError::invalid("profile root must be absolute").text()));
  }
  auto lock = vd::config::profile::lock(folder / "settings.lock", vd::config::profile::kSettingsBusy);
  if (!lock) return vd::fail(Error::invalid(lock.error().text()));
  auto settings = vd::config::Settings::read(folder / "settings.json");
  if (!settings) return vd::fail(Error::invalid(settings.error().text()));
  change(*settings);
  auto written = vd::config::profile::write_settings(folder, *settings);
  if (!written) return vd::fail(Error::invalid(written.error().text()));
  return {};
}

bool own_keys_allowed() {
#ifdef VD_DESKTOP_AUTH_ENVIRONMENT
  constexpr std::string_view environment = VD_DESKTOP_AUTH_ENVIRONMENT;
#else
  constexpr std::string_view environment = "production";
#endif
  return environment == "local" || environment == "staging";
}

}  // namespace desktop::backend
