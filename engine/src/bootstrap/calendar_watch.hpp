#pragma once
// `calendar-watch --directory D --service S`: the background Google Calendar synchronisation
// that the desktop starts once the calendar is connected.

#include <filesystem>
#include <string>

#include "adapters/calendar/calendar_store.hpp"
#include "adapters/calendar/sync.hpp"

namespace vd::bootstrap::calendar {

// Becomes the one watcher of the directory (or returns at once when another one is) and then
// keeps the calendar files current: a store cycle every 5 seconds, a Google pass at most once a
// minute. Returns when the stored connection is gone; store and keyring errors end it.
Result<void, adapters::calendar::CalendarError> watch(const std::filesystem::path& directory,
                                                      const std::string& service,
                                                      const adapters::calendar::SyncOptions& options);

}  // namespace vd::bootstrap::calendar
