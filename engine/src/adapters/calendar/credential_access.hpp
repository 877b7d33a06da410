#pragma once
// The Google Calendar connection the desktop stores in the user's keyring: a generic password
// with the account "calendar-v1" under the service the watcher was started with, holding the
// OAuth client and refresh token as JSON. The engine only reads it, under a shared lock of
// `credential-access.lock`. None of its values is ever written to a file, a log or an error.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "adapters/calendar/calendar_store.hpp"

namespace vd::adapters::calendar {

inline constexpr const char* kCredentialAccount = "calendar-v1";
inline constexpr const char* kCredentialLockFile = "credential-access.lock";

struct OAuthClient {
  std::string client_id{};
  std::string client_secret{};
};

struct Credentials {
  OAuthClient client{};
  std::string refresh_token{};
};

const json::RecordDesc& json_describe(json::Tag<OAuthClient>);
const json::RecordDesc& json_describe(json::Tag<Credentials>);

namespace credential_access {
// The stored credentials, or nothing when no connection is stored.
Result<std::optional<Credentials>, CalendarError> read(const std::filesystem::path& directory,
                                                       std::string_view service);
}  // namespace credential_access

// Whether a connection is stored.
Result<bool, CalendarError> connected(std::string_view service, const std::filesystem::path& directory);

}  // namespace vd::adapters::calendar
