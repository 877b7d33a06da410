#pragma once
// The account's processing access for cloud work, derived from the account status: a signed-in
// account is "ready", a signed-out or expired one "login_required", anything else "unavailable".

#include <memory>
#include <string>

#include "backend/core/context.hpp"

namespace desktop::backend {

// The desktop's access: the account status of `ctx` (the session stored in the keyring, checked
// with the service under the account lock, as the account commands check it). The provider is
// installed into `ctx` itself and reads it for as long as it lives.
std::shared_ptr<ProcessingAccess> system_account_access(const Context& ctx);

}  // namespace desktop::backend
