#include "backend/settings/display_language.hpp"

#include <mutex>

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

}  // namespace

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
