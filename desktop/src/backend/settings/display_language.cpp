#include "backend/settings/display_language.hpp"

#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "backend/core/json_files.hpp"
#include "backend/settings/profile_settings.hpp"
#include "common/json.hpp"

namespace desktop::backend {

namespace {

struct Installed {
  std::mutex lock;
  DisplayLanguageApplier applier;
};

Installed& installed() {
  static Installed i;
  return i;
}

constexpr const char* kFollowsSystemFile = "display-language.json";

}  // namespace

bool display_follows_system(const std::filesystem::path& state_directory) {
  auto record = read_optional(state_directory / kFollowsSystemFile);
  if (!record || !*record) return false;
  const vd::json::Value* automatic = (*record)->find("automatic");
  return automatic && automatic->as_bool() && *automatic->as_bool();
}

Result<void> forget_display_follows_system(const std::filesystem::path& state_directory) {
  const std::filesystem::path path = state_directory / kFollowsSystemFile;
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    return vd::fail(Error::io(vd::FileError::from_errno("remove", path, errno)));
  }
  return {};
}

bool migrate_display_follows_system(const std::filesystem::path& state_directory,
                                    const std::filesystem::path& profile_root) {
  if (!display_follows_system(state_directory)) return false;
  auto moved = update_profile_settings(profile_root, [](vd::config::Settings& s) { s.display_language.reset(); });
  if (moved) (void)forget_display_follows_system(state_directory);
  return true;
}

void set_display_language_applier(DisplayLanguageApplier applier) {
  std::lock_guard guard(installed().lock);
  installed().applier = std::move(applier);
}

Result<void> apply_display_language(std::string_view code) {
  DisplayLanguageApplier applier;
  {
    std::lock_guard guard(installed().lock);
    applier = installed().applier;
  }
  if (!applier) return {};
  return applier(code);
}

}  // namespace desktop::backend
