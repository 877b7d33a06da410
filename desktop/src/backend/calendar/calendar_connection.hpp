#pragma once
// Connecting Google Calendar from the desktop: the real OAuth flow through the context's browser.

#include <filesystem>
#include <string>

#include "desktop_api/desktop_api.hpp"
#include "backend/core/context.hpp"

namespace desktop::backend {

// Google's consent in the browser of `ctx`, the code exchange and the credentials stored.
vd::Result<void, vd::adapters::calendar::CalendarError> connect_calendar(
    const Context& ctx, const std::filesystem::path& folder, const vd::adapters::calendar::OAuthClient& client);

}  // namespace desktop::backend
