#include "backend/core/error.hpp"

namespace desktop::backend {

// The reader's message already ends with its position, when it has one.
Error Error::json(const vd::json::Error& e) { return json(e.message); }

std::string Error::display() const {
  switch (kind_) {
    case Kind::Json: return "Invalid CLI response: " + detail_;
    case Kind::Cli: return "CLI failed: " + detail_;
    case Kind::Task: return "Desktop task failed: " + detail_;
    default: return detail_;
  }
}

}  // namespace desktop::backend
