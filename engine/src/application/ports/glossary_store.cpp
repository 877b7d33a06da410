#include "application/ports/glossary_store.hpp"

namespace vd::ports {

std::string GlossaryError::text() const {
  switch (kind) {
    case Kind::Storage: return "Glossary storage: " + detail;
    case Kind::Json: return "Glossary JSON: " + detail;
    case Kind::Invalid: return detail;
    case Kind::NotFound: return "Glossary not found: " + detail;
    case Kind::NameExists: return "Glossary name already exists: " + detail + ". Use update to replace it.";
  }
  return detail;
}

}  // namespace vd::ports
