#pragma once
// The account service client of the desktop: sign-in by e-mail code, the session check,
// sign-out, passkeys, the terms acceptance record and the passkey hand-offs through the browser.
// One blocking request per operation (12-second limit, no redirects, user agent "Viduza-Dazo");
// every failure is one stable code text ("auth_..."), shown by the interface as a message.
// Session tokens are passed in and handed back, never kept, logged or put in an error.

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop_api/desktop_api.hpp"
#include "common/result.hpp"

namespace desktop::account {

template <class T>
using Auth = vd::Result<T, std::string>;

struct AccountUser {
  std::string id;
  std::string email;
};

// A signed-in answer: the user and the token of the "set-auth-token" header.
struct AccountSession {
  AccountUser user;
  std::string token;
};

// The session of a token: none when the service knows no session for it; `refreshed` when the
// answer carried a new token.
struct SessionAnswer {
  AccountUser user;
  std::optional<std::string> refreshed;
};

struct PasskeySummary {
  std::string id;
  std::string name;
  std::optional<std::string> provider_name;
  std::string device_type;
  bool backed_up = false;
  std::optional<std::string> created_at;
};

// The result of a passkey sign-in hand-off, exchanged for a session afterwards.
struct PasskeySignIn {
  std::string code;
  std::string code_verifier;
  std::string redirect_uri;
};

// Opens a page in the user's browser and returns once the browser has it; an error is any text.
using BrowserOpener = std::function<vd::Result<void, std::string>(const std::string& url)>;

class Client {
 public:
  // The product's service, or (without an expected host) a loopback http base of a development
  // or test setup. The hand-off pages lie on `page_host`, by default the one this build pairs
  // with the API host (passkey_page_host).
  static Auth<Client> configured(std::string_view base_url, std::optional<std::string_view> expected_host,
                                 std::optional<std::string> page_host = std::nullopt);

  const std::string& base_url() const { return auth_.base_url(); }
  // The checked service base and its HTTP client, for requests made outside this class.
  const vd::adapters::account_auth::AccountAuthClient& service() const { return auth_; }

  Auth<std::optional<SessionAnswer>> session(const std::string& token) const;
  Auth<void> send_code(const std::string& email) const;
  Auth<AccountSession> sign_in(const std::string& email, const std::string& otp) const;
  Auth<void> sign_out(const std::string& token) const;
  Auth<std::vector<PasskeySummary>> list_passkeys(const std::string& token) const;
  Auth<void> delete_passkey(const std::string& token, const std::string& id) const;
  // Records the accepted terms edition; counts only when the answer names the same version.
  Auth<void> record_service_terms(const std::string& token, const std::string& version,
                                  std::uint64_t accepted_at) const;
  Auth<AccountSession> exchange_passkey_sign_in(const PasskeySignIn& handoff) const;
  // True when the hand-off had already been committed, false when it is now cancelled.
  Auth<bool> cancel_handoff(const std::string& handoff_id, const std::optional<std::string>& token,
                            const std::optional<std::string>& code_verifier) const;
  Auth<void> confirm_reauthentication(const std::string& token, const std::string& proof) const;

  // The browser hand-offs (180 seconds each, `cancel` honoured while waiting).
  Auth<PasskeySignIn> begin_passkey_sign_in(const std::atomic<bool>& cancel, const BrowserOpener& open) const;
  Auth<void> register_passkey(const std::string& token, const std::atomic<bool>& cancel,
                              const BrowserOpener& open) const;

  // Accepts a hand-off page only on the service's own page host (or the loopback development
  // server's "localhost") with exactly the expected path.
  Auth<void> validate_passkey_page_url(std::string_view page_url, std::string_view expected_path) const;

  // Shorter waits for tests of the time-out.
  void set_handoff_time_limit(std::chrono::steady_clock::duration limit) { handoff_limit_ = limit; }

 private:
  explicit Client(vd::adapters::account_auth::AccountAuthClient auth) : auth_(std::move(auth)) {}
  vd::adapters::account_auth::AccountAuthClient auth_;
  std::optional<std::string> page_host_;
  std::chrono::steady_clock::duration handoff_limit_ = std::chrono::seconds(180);
};

// n unpredictable bytes as base64url without padding; "auth_unavailable" when unreadable.
Auth<std::string> random_b64url(std::size_t n);

// The passkey page host this build pairs with an API host (build settings VD_ACCOUNT_API_HOST
// and VD_ACCOUNT_PAGE_HOST, and their staging pair); none for any other API host.
std::optional<std::string> passkey_page_host(std::string_view api_host);

}  // namespace desktop::account
