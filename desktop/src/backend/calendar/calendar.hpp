#pragma once
// The desktop's side of the calendar: where the calendar folder lies and under which keyring
// service the Google credentials are kept, the one background watcher of the engine
// (`calendar-watch`), the Google Calendar page of a transcript's event, and the commands that
// show, synchronise and open the calendar.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "desktop_api/desktop_api.hpp"
#include "backend/core/context.hpp"
#include "backend/core/table.hpp"

namespace desktop::calendar {

using desktop::backend::Context;
using desktop::backend::Error;
template <class T>
using Result = desktop::backend::Result<T>;
using vd::adapters::calendar::CalendarError;

struct CalendarContext {
  std::filesystem::path directory;  // "calendar" in the desktop state folder
  std::string service;              // keyring service of the calendar credentials
  desktop::backend::Connection connection;
};

// bundle id + ".google-calendar.prd." + lower-case hex SHA-256 of the OAuth client id.
std::string keyring_service(std::string_view bundle_identifier, std::string_view client_id);

// Needs a managed connection without recording references.
Result<CalendarContext> context(const Context& ctx);

// Retires an older watcher of the calendar folder and starts the engine's watcher in the
// background; the process is reaped by a detached thread and otherwise left alone.
Result<void> launch(const Context& ctx);

// Calendar errors reach the interface as `Invalid` with their text.
Error error(const CalendarError& e);

// Removes `google-calendar-cache.json` of the store; a missing file is success.
vd::Result<void, CalendarError> clear_cache(const vd::adapters::calendar::Store& store);

// The Google Calendar page of an event key (["account", "calendar id", "series id", occurrence
// start ms or null]).
vd::Result<std::string, CalendarError> transcript_event_url(std::string_view key);
// `link` when it is an https address on Google's calendar or main web host.
vd::Result<std::string, CalendarError> event_url(std::string_view link);

inline constexpr const char* kCalendarWebHost = "calendar.google.com";
inline constexpr const char* kGoogleWebHost = "www.google.com";

// calendar_status, calendar_sync, calendar_credential_access and calendar_open_event.
std::span<const desktop::backend::Command> commands();

}  // namespace desktop::calendar
