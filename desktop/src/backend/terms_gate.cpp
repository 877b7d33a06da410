#include "backend/terms_gate.hpp"

#include <mutex>

namespace desktop::backend {

namespace {

std::mutex g_lock;
TermsCheck g_check;

}  // namespace

Result<void> service_terms_current(const Context& ctx) {
  TermsCheck check;
  {
    std::lock_guard lock(g_lock);
    check = g_check;
  }
  if (!check) return vd::fail(Error::invalid("terms_acceptance_required"));
  return check(ctx);
}

void set_terms_check(TermsCheck check) {
  std::lock_guard lock(g_lock);
  g_check = std::move(check);
}

}  // namespace desktop::backend
