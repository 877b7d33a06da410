#pragma once
// One Google Calendar synchronisation pass: the stored refresh token is exchanged for an
// access token, the calendar list and the events of the selected calendars around the present
// are fetched (read only, page by page, one request at a time), the event cache is written and
// taken into the state. Every request has a 30-second limit and follows no redirects.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "adapters/calendar/calendar_store.hpp"
#include "common/time.hpp"
#include "platform/effects/effects.hpp"
#include "platform/paths/environment.hpp"

namespace vd::adapters::calendar {

// Test overrides of the Google hosts; only https:// or a loopback http:// address is taken.
inline constexpr const char* kTokenBaseVariable = "VIDUZA_DAZO_GOOGLE_OAUTH_BASE_URL";
inline constexpr const char* kCalendarBaseVariable = "VIDUZA_DAZO_GOOGLE_CALENDAR_BASE_URL";
inline constexpr const char* kTokenDefaultBase = "https://oauth2.googleapis.com";
inline constexpr const char* kCalendarDefaultBase = "https://www.googleapis.com";

inline constexpr uint64_t kEventsBeforeMs = 86'400'000;     // one day back
inline constexpr uint64_t kEventsAfterMs = 1'209'600'000;   // fourteen days ahead

// Bounds of a pass, so that a runaway answer can neither fill the memory nor hold the calendar
// lock for ever: the token answer; all list and event pages of the pass together (an answer
// beyond either is "Invalid Google response"); and the pages of one listing (a further page is
// "Invalid Calendar pagination").
inline constexpr std::size_t kMaxTokenAnswerBytes = 64 * 1024;
inline constexpr std::size_t kMaxPageBytesPerPass = 64 * 1024 * 1024;
inline constexpr std::size_t kMaxPagesPerListing = 100;

struct SyncOptions {
  std::optional<std::string> token_base{};     // the token endpoint's origin; default Google's
  std::optional<std::string> calendar_base{};  // the Calendar API's origin; default Google's
  std::function<uint64_t()> clock = [] { return platform::effects().wall_ms(); };

  static SyncOptions from_environment(const platform::Environment& env);
};

// "YYYY-MM-DDTHH:MM:SSZ" in UTC, whole seconds.
std::string rfc3339_utc(uint64_t unix_ms);

// One pass on a state just read from `store`. The caller records a returned error into the
// state and saves it.
Result<void, CalendarError> sync(domain::CalendarState& state, std::string_view service, const Store& store,
                                 const SyncOptions& options);

}  // namespace vd::adapters::calendar
