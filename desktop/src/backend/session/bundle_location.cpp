#include "backend/session/bundle_location.hpp"

#include <filesystem>
#include <system_error>

#include "platform/bundle/info_plist.hpp"

namespace desktop::backend {

namespace fs = std::filesystem;

Bundle find_bundle(const std::vector<std::string>& environment) {
  Bundle bundle;
  bundle.identifier = kBundleIdentifier;
  std::error_code ec;
  const fs::path contents = fs::read_symlink("/proc/self/exe", ec).parent_path().parent_path();
  bundle.resource_directory = contents / "Resources";
  if (auto plist = vd::platform::read_info_plist(contents.parent_path())) {
    if (auto id = plist->text("CFBundleIdentifier")) bundle.identifier = *id;
  }
  if (auto root = environment_value(environment, "VIDUZA_DAZO_RESOURCE_ROOT"); root && !root->empty()) {
    bundle.resource_directory = *root;
  }
  return bundle;
}

}  // namespace desktop::backend
