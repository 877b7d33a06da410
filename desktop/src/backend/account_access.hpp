#pragma once
// The account's processing access, asked of the product's cloud service: a stored session
// token is checked with GET "/api/auth/get-session". Without a token nothing is sent.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "backend/context.hpp"

namespace desktop::backend {

// The stored session token, or none when signed out. Never logged or shown.
using SessionTokenSource = std::function<Result<std::optional<std::string>>()>;

// `api_base` is the service's base address; `expected_host` the only host it may name (none:
// a loopback http:// base of a test or development setup).
std::shared_ptr<ProcessingAccess> cloud_processing_access(std::string api_base,
                                                          std::optional<std::string> expected_host,
                                                          SessionTokenSource tokens);

// The desktop's access: the product's service (or the loopback base of
// VIDUZA_DAZO_CLOUD_API_BASE), with the session token the account's sign-in stored in the
// keyring; "login_required" while none is stored.
std::shared_ptr<ProcessingAccess> system_account_access(const Context& ctx);

// The access of a context: its provider, else always "login_required".
Result<std::string> processing_access(const Context& ctx);

}  // namespace desktop::backend
