#include "application/ports/preset_store.hpp"

namespace vd::ports {

std::string PresetError::text() const {
  switch (kind) {
    case Kind::Storage: return "Preset storage: " + detail;
    case Kind::Json: return "Preset JSON: " + detail;
    case Kind::Invalid: return detail;
    case Kind::NotFound: return "Preset not found: " + detail;
    case Kind::NameExists: return "Preset name already exists: " + detail + ". Use update to replace it.";
  }
  return detail;
}

}  // namespace vd::ports
