#include "config/profile_isolation.hpp"

#include <string>
#include <system_error>

namespace vd::config::profile {

namespace fs = std::filesystem;

namespace {

// Whether `path` is `prefix` or lies below it, compared component by component.
bool starts_with(const fs::path& path, const fs::path& prefix) {
  auto p = path.begin();
  for (auto q = prefix.begin(); q != prefix.end(); ++q, ++p) {
    if (q->empty() && std::next(q) == prefix.end()) break;  // a trailing separator of the prefix
    if (p == path.end() || *p != *q) return false;
  }
  return true;
}

ProfileError requires_inside(const char* name) {
  return ProfileError::invalid(std::string("Verification requires ") + name + " inside its own profile");
}

ProfileError rejects_link(const char* name) {
  return ProfileError::invalid(std::string("Verification rejects external ") + name + " symlink");
}

Result<fs::path, ProfileError> resolved(const fs::path& p) {
  std::error_code ec;
  fs::path c = fs::canonical(p, ec);
  if (ec) return fail(ProfileError::io(p.string() + ": " + ec.message()));
  return c;
}

Result<Settings, ProfileError> load(const fs::path& root) {
  std::error_code ec;
  const fs::path json = root / "settings.json";
  (void)fs::status(json, ec);
  if (!ec) {
    auto s = Settings::read(json);
    if (!s) return fail(ProfileError::from_settings(std::move(s).error()));
    return std::move(s).value();
  }
  const fs::path env = root / "settings.env";
  if (fs::exists(fs::symlink_status(env, ec))) {
    auto s = Settings::from_legacy(root, env);
    if (!s) return fail(ProfileError::from_settings(std::move(s).error()));
    return std::move(s).value();
  }
  return Settings::new_for(root);
}

Result<void, ProfileError> check(const fs::path& root, const fs::path& p, const char* name, bool recording) {
  if (recording && p != root / "recording") return fail(requires_inside(name));
  if (!starts_with(p, root)) {
    std::error_code ec;
    if (!fs::exists(root, ec)) return fail(requires_inside(name));
    auto canonical_root = resolved(root);
    if (!canonical_root) return fail(std::move(canonical_root).error());
    if (!starts_with(p, *canonical_root)) return fail(requires_inside(name));
  }
  for (const fs::path& component : p) {
    if (component == "..") return fail(requires_inside(name));
  }
  // A path that is there (a dangling link too) must resolve inside the profile; one that cannot
  // be resolved is refused rather than followed later.
  std::error_code ec;
  if (fs::exists(fs::symlink_status(p, ec))) {
    auto canonical_path = resolved(p);
    if (!canonical_path) return fail(std::move(canonical_path).error());
    auto canonical_root = resolved(root);
    if (!canonical_root) return fail(std::move(canonical_root).error());
    if (!starts_with(*canonical_path, *canonical_root)) return fail(rejects_link(name));
  }
  return {};
}

}  // namespace

Result<void, ProfileError> validate_isolation(const fs::path& root) {
  auto settings = load(root);
  if (!settings) return fail(std::move(settings).error());
  VD_TRY(check(root, settings->storage_root, "data", false));
  VD_TRY(check(root, settings->audio_storage_root, "audio", false));
  VD_TRY(check(root, settings->recording_root, "recording", true));
  return {};
}

}  // namespace vd::config::profile
