#include "backend/settings/display_language.hpp"

#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "backend/core/json_files.hpp"
#include "common/json.hpp"
#include "platform/effects/effects.hpp"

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

Result<void> set_display_follows_system(const std::filesystem::path& state_directory, bool follows) {
  const std::filesystem::path path = state_directory / kFollowsSystemFile;
  if (!follows) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
      return vd::fail(Error::io(vd::FileError::from_errno("remove", path, errno)));
    }
    return {};
  }
  if (auto written = vd::platform::effects().replace_file(path, R"({"automatic":true})"); !written) {
    return vd::fail(Error::io(written.error()));
  }
  return {};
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
