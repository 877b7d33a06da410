#pragma once
// The Google Calendar connection: Google's installed-application OAuth flow (consent page in the
// browser, one-shot loopback callback, PKCE S256, exact `state`), the check that both read-only
// calendar permissions were granted, and the keyring item that keeps the client and the refresh
// token. Every keyring access to that item holds `credential-access.lock` shared, so that a
// waiting access (a keyring prompt) can be seen from outside without ever being blocked.
//
// The installed-application client secret is not a secret (Google ships it inside every copy of
// an installed application): nothing here relies on it, and it is never logged or shown.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "account/client.hpp"
#include "desktop_api/desktop_api.hpp"

namespace desktop::account::calendar {

using vd::adapters::calendar::CalendarError;
using vd::adapters::calendar::OAuthClient;
template <class T>
using CalResult = vd::Result<T, CalendarError>;

inline constexpr const char* kAuthorizationEndpoint = "https://accounts.google.com/o/oauth2/v2/auth";
inline constexpr const char* kTokenEndpoint = "https://oauth2.googleapis.com/token";
inline constexpr const char* kCalendarListScope = "https://www.googleapis.com/auth/calendar.calendarlist.readonly";
inline constexpr const char* kEventsScope = "https://www.googleapis.com/auth/calendar.events.readonly";
// Test seams: a loopback http:// origin in place of Google's consent page host and token host.
// Any other value is ignored, so they can never send the flow anywhere but this machine.
inline constexpr const char* kAuthorizationBaseVariable = "VIDUZA_DAZO_GOOGLE_ACCOUNTS_BASE_URL";
inline constexpr const char* kTokenBaseVariable = "VIDUZA_DAZO_GOOGLE_OAUTH_BASE_URL";

struct Endpoints {
  std::string authorization = kAuthorizationEndpoint;
  std::string token = kTokenEndpoint;
  std::chrono::steady_clock::duration limit = std::chrono::seconds(180);

  // Google's endpoints, or the loopback overrides of `env` (a variable's value or none).
  static Endpoints from(const std::function<std::optional<std::string>(std::string_view)>& env);
};

// The client description this build carries (a build setting); "{}" when it has none.
std::string_view build_client_description();

// The client of Google's "installed" description; none when it lacks a usable id or secret.
std::optional<OAuthClient> installed_client(std::string_view description);

// Runs the whole flow and stores the credentials under `service` (account "calendar-v1").
CalResult<void> connect(std::string_view service, const std::filesystem::path& directory, const OAuthClient& client,
                        const BrowserOpener& open, const Endpoints& endpoints);

// Deletes the credentials (a missing item counts as deleted), holding the credential lock.
CalResult<void> disconnect(std::string_view service, const std::filesystem::path& directory);

}  // namespace desktop::account::calendar
