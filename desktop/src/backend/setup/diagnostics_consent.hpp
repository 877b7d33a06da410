#pragma once
// Saving the diagnostics consent of a managed profile, shared by the consent command and the
// first-run choice made with the service terms.

#include <filesystem>

#include "backend/core/context.hpp"

namespace desktop::backend {

// Withdraws what is queued, stores the choice in a new consent period and tells the interface
// ("diagnostics-consent-changed"; best effort).
Result<void> save_diagnostics_consent(const Context& ctx, const std::filesystem::path& root, bool enabled);

}  // namespace desktop::backend
