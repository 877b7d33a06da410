#include "backend/setup/terms_gate.hpp"

#include <mutex>

#include "backend/setup/service_terms.hpp"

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
  if (!check) {
    VD_TRY(service_terms::current(ctx));
    return {};
  }
  return check(ctx);
}

void set_terms_check(TermsCheck check) {
  std::lock_guard lock(g_lock);
  g_check = std::move(check);
}

}  // namespace desktop::backend
