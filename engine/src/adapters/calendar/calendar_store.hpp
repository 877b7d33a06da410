#pragma once
// The calendar directory: `schedules.json` (the synchronisation state), the older single-file
// `calendar.json` (read only while `schedules.json` is missing) and `google-calendar-cache.json`
// (the last fetched calendar list and events), all read and written under the exclusive lock
// of `calendar.lock`. The desktop application reads and writes the same files under the same
// lock, so their formats are fixed.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "common/file_lock.hpp"
#include "common/json.hpp"
#include "common/result.hpp"
#include "domain/calendar.hpp"

namespace vd::adapters::calendar {

inline constexpr const char* kLockFile = "calendar.lock";
inline constexpr const char* kSchedulesFile = "schedules.json";
inline constexpr const char* kLegacyStateFile = "calendar.json";
inline constexpr const char* kCacheFile = "google-calendar-cache.json";

// The error of every calendar operation; its text is what the user is shown.
struct CalendarError {
  enum class Kind { Storage, InvalidData, Message, HttpStatus, Reconnect, SelectedCalendarUnavailable };
  Kind kind = Kind::Message;
  std::string detail{};  // Storage: the I/O error's text; Message: the fixed message
  int status = 0;        // HttpStatus

  static CalendarError storage(std::string io_text) { return {Kind::Storage, std::move(io_text), 0}; }
  static CalendarError invalid_data() { return {Kind::InvalidData, {}, 0}; }
  static CalendarError message(std::string text) { return {Kind::Message, std::move(text), 0}; }
  static CalendarError http_status(int code) { return {Kind::HttpStatus, {}, code}; }
  static CalendarError reconnect() { return {Kind::Reconnect, {}, 0}; }
  static CalendarError selected_unavailable() { return {Kind::SelectedCalendarUnavailable, {}, 0}; }

  std::string text() const;
  // The engine's error with the same text.
  operator vd::Error() const { return vd::Error(text()); }  // NOLINT: converts where a function fails with `Error`
  domain::CalendarRecovery recovery() const;
  // Writes the text and the recovery into the state, replacing earlier ones.
  void record(domain::CalendarState& state) const;
};

// One fetched event: the id of the selected calendar that listed it, and the event resource
// exactly as Google returned it.
struct CachedEvent {
  std::string calendar_id{};
  json::Value payload{};
  bool operator==(const CachedEvent&) const = default;
};

// google-calendar-cache.json.
struct CalendarCache {
  std::vector<json::Value> calendars{};  // calendar-list entries as returned
  std::vector<std::string> selected{};   // the selection the events were fetched for
  std::vector<CachedEvent> events{};
  uint64_t fetched_ms = 0;
  bool operator==(const CalendarCache&) const = default;
};

const json::RecordDesc& json_describe(json::Tag<CachedEvent>);
const json::RecordDesc& json_describe(json::Tag<CalendarCache>);

// The `Calendar` records of calendar-list entries: entries without a string id are left out,
// the name is `summaryOverride`, else `summary`, else "Calendar".
std::vector<domain::Calendar> calendars_of(const std::vector<json::Value>& entries);

// Takes the cache's calendar list into the state and, when the cache was fetched for the
// state's selection, marks the state synchronised at the cache's time.
void apply_cache(domain::CalendarState& state, const CalendarCache& cache);

class Store {
 public:
  // Creates the directory when missing and waits for the exclusive lock of `calendar.lock`.
  static Result<Store, CalendarError> open(const std::filesystem::path& directory);

  Result<domain::CalendarState, CalendarError> read() const;
  Result<void, CalendarError> save(const domain::CalendarState& state) const;
  Result<void, CalendarError> save_cache(const CalendarCache& cache) const;
  // The cache file, or nothing when there is none.
  Result<std::optional<CalendarCache>, CalendarError> read_cache() const;

  const std::filesystem::path& directory() const { return directory_; }

 private:
  Store(std::filesystem::path directory, FileLock lock) : directory_(std::move(directory)), lock_(std::move(lock)) {}
  std::filesystem::path directory_;
  FileLock lock_;
};

// Reads a whole file; a missing file gives nothing, other failures are Storage errors.
Result<std::optional<std::string>, CalendarError> read_optional_file(const std::filesystem::path& path);
// Replaces a file atomically (private temporary file, full sync, rename); failures are Storage.
Result<void, CalendarError> replace_file(const std::filesystem::path& path, const std::string& text);
// Creates the directory and its missing parents.
Result<void, CalendarError> make_directory(const std::filesystem::path& directory);

}  // namespace vd::adapters::calendar
