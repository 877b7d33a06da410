#pragma once
// Connecting and disconnecting Google Calendar from the desktop: the keyring service of the
// calendar credentials and the real OAuth flow through the context's browser.

#include <filesystem>
#include <string>

#include "adapters/calendar/credential_access.hpp"
#include "backend/context.hpp"

namespace desktop::backend {

// "<bundle id>.google-calendar.prd.<hex SHA-256 of the client id>"
std::string calendar_keyring_service(const Context& ctx, const std::string& client_id);

// Google's consent in the browser of `ctx`, the code exchange and the credentials stored.
vd::Result<void, vd::adapters::calendar::CalendarError> connect_calendar(
    const Context& ctx, const std::filesystem::path& folder, const vd::adapters::calendar::OAuthClient& client);

}  // namespace desktop::backend
