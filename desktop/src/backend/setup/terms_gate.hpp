#pragma once
// Whether the service terms of this edition are accepted and the first diagnostics choice is
// made, for features that may only be switched on after first-run setup. The check is the
// service terms module's unless a test hands in its own.

#include <functional>

#include "backend/core/context.hpp"

namespace desktop::backend {

using TermsCheck = std::function<Result<void>(const Context& ctx)>;

// Succeeds when setup is complete; else `Invalid` "terms_acceptance_required" or
// "initial_diagnostics_required", or the error of reading the state files.
Result<void> service_terms_current(const Context& ctx);
// Tests and the terms module hand in their own check; an empty one restores the default.
void set_terms_check(TermsCheck check);

}  // namespace desktop::backend
