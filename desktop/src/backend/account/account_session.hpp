#pragma once
// The desktop's account session: the session token in the keyring (service
// "<identity>.account.prd.<API base with ':' and '/' as '_'>", account "session-v1", the item
// the engine reads), the account commands of the interface and the account service the passkey
// registration uses. Every failure reaches the interface as one code text ("auth_...").

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "account/client.hpp"
#include "backend/calendar/calendar_account.hpp"
#include "backend/core/context.hpp"

namespace desktop::backend {

// The account service client of this desktop and the keyring service of its session: the
// product's service, or the loopback http:// base of VIDUZA_DAZO_CLOUD_API_BASE (development and
// tests; any other override is refused as "auth_not_configured").
struct AccountContext {
  account::Client client;
  std::string keyring_service;
};
Result<AccountContext> account_context(const Context& ctx);

// The stored session token, or none; "auth_keychain_error" when the keyring fails or holds text
// that is not UTF-8.
Result<std::optional<std::string>> stored_session(const std::string& keyring_service);

// The account service over the real client, keyring and browser of `ctx`.
std::shared_ptr<AccountService> system_account_service(const Context& ctx);

// Shows, unminimises and focuses the main window; the shell installs it. Without one nothing
// happens.
void set_main_window_front(std::function<void()> bring_forward);

// Shorter passkey hand-off waits for tests of the time-out; none restores 180 seconds.
void set_passkey_time_limit(std::optional<std::chrono::steady_clock::duration> limit);

// "ready", "login_required" or "unavailable", from the account status.
Result<std::string> account_processing_access(const Context& ctx);

}  // namespace desktop::backend
