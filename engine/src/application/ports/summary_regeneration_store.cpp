#include "application/ports/summary_regeneration_store.hpp"

namespace vd::ports {

std::string SummaryRegenerationError::text() const {
  switch (kind) {
    case Kind::Storage: return "summary storage error: " + cause;
    case Kind::Busy: return "This transcript is being modified. Try again when it finishes.";
    case Kind::NotReady: return "The final transcript is not ready.";
    case Kind::Generation: return "Summary generation failed: " + cause;
    case Kind::SummaryExport:
      return "Summary saved, but summary.md refresh failed: " + cause + "; retry transcript export-summary";
  }
  return cause;
}

}  // namespace vd::ports
