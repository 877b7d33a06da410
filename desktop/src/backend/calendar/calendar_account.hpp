#pragma once
// What the account and calendar commands reach outside the desktop: the account service (stored
// session, re-authentication, passkey hand-offs in the browser) and the calendar's Google side
// (OAuth connection, synchronisation, the background watcher). Each is an interface the shell
// installs once and tests replace; without one, the account has no session and the calendar
// cannot connect.

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "desktop_api/desktop_api.hpp"
#include "backend/core/context.hpp"

namespace desktop::backend {

// Account errors are the service's code texts ("auth_..."), shown to the interface as they are.
template <class T>
using AccountResult = vd::Result<T, std::string>;

class AccountService {
 public:
  struct Session {
    std::string user_id;
    std::string email;
  };
  // A sign-in answer; the token is absent when the service sent none.
  struct SignIn {
    std::optional<std::string> token;
  };

  virtual ~AccountService() = default;
  // The stored session token, or none when signed out. Failure: "auth_keychain_error".
  virtual AccountResult<std::optional<std::string>> stored_token() = 0;
  // The session of a token, none when the service knows no such session.
  virtual AccountResult<std::optional<Session>> session(const std::string& token) = 0;
  // A passkey sign-in through the browser and its code exchange.
  virtual AccountResult<SignIn> passkey_sign_in(const std::atomic<bool>& cancel) = 0;
  virtual AccountResult<SignIn> sign_in(const std::string& email, const std::string& code) = 0;
  virtual AccountResult<void> confirm_reauthentication(const std::string& current, const std::string& fresh) = 0;
  virtual void sign_out(const std::string& token) = 0;
  // Adds a passkey to the session's account through the browser.
  virtual AccountResult<void> register_passkey(const std::string& token, const std::atomic<bool>& cancel) = 0;
  // Shows, unminimises and focuses the main window.
  virtual void bring_main_window_to_front() = 0;
};

class CalendarLink {
 public:
  virtual ~CalendarLink() = default;
  // Google's consent in the browser, the code exchange, and the credentials stored.
  virtual vd::Result<void, vd::adapters::calendar::CalendarError> connect(
      const std::filesystem::path& folder, const vd::adapters::calendar::OAuthClient& client) = 0;
  // One synchronisation of a state just read from `store`.
  virtual vd::Result<void, vd::adapters::calendar::CalendarError> sync(vd::domain::CalendarState& state,
                                                                       const vd::adapters::calendar::Store& store) = 0;
  // Retires an older watcher and starts the background one.
  virtual Result<void> launch(const Context& ctx) = 0;
};

void set_account_service(std::shared_ptr<AccountService> service);
void set_calendar_link(std::shared_ptr<CalendarLink> link);
// The build's OAuth client description (Google's installed-application form); tests set another.
void set_oauth_client_configuration(std::string json_text);
// The description in force.
std::string oauth_client_configuration();
// Whether the description in force names a usable client; without one nothing can connect.
bool calendar_client_configured();

// The one passkey flow that may run at a time, and the cancel flag of the running one.
struct PasskeyFlow {
  std::mutex lock;
  std::shared_ptr<std::atomic<bool>> running_cancel;  // null: no flow runs
};
PasskeyFlow& passkey_flow();

// Serialises every account step that reads or changes the stored session or calls the service.
std::mutex& account_lock();

// The calendar status the interface receives: {connected, calendars, selected, last_sync_ms,
// error, recovery, configured}, every key written, compact. `configured` says whether this build
// carries a calendar client, so the interface can tell a build that cannot connect from one not connected.
std::string calendar_status_json(const vd::domain::CalendarState& state, bool configured);

}  // namespace desktop::backend
