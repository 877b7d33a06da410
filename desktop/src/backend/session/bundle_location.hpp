#pragma once
// The application bundle around the running desktop program.

#include <string>
#include <vector>

#include "backend/core/context.hpp"

namespace desktop::backend {

// The program lies in `<bundle>/Contents/<folder>/`: the identifier is the bundle's Info.plist
// `CFBundleIdentifier` (kBundleIdentifier without one), the resources are `Contents/Resources`,
// or the folder VIDUZA_DAZO_RESOURCE_ROOT of `environment` names when it is set and not empty.
Bundle find_bundle(const std::vector<std::string>& environment);

}  // namespace desktop::backend
