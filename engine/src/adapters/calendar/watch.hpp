#pragma once
// Ownership of a calendar directory by one watcher process. The owner holds the exclusive
// lock of `watch.lock` for its whole life and names itself in `watch-owner.json` (process id
// and start time, so a reused pid is never mistaken for it). A starting watcher that finds the
// lock held by an older calendar watcher, or one for another keyring service, stops it
// (SIGTERM, then SIGKILL) and takes over; one that finds a current watcher of its own service
// ends quietly. Acquisitions are serialised by `watch-handoff.lock`.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "adapters/calendar/calendar_store.hpp"
#include "common/file_lock.hpp"

namespace vd::adapters::calendar {

inline constexpr const char* kWatchLockFile = "watch.lock";
inline constexpr const char* kHandoffLockFile = "watch-handoff.lock";
inline constexpr const char* kOwnerFile = "watch-owner.json";
inline constexpr const char* kWatchProtocol = "sync-v2";

// watch-owner.json.
struct Owner {
  uint32_t pid = 0;
  std::string identity{};
  std::string protocol{};
  std::optional<std::string> service{};
};

const json::RecordDesc& json_describe(json::Tag<Owner>);

// The processes other than this one that have `file` open, in ascending pid order, found
// through /proc.
Result<std::vector<int32_t>, CalendarError> holders_of(const std::filesystem::path& file);

// Before a new watcher of `directory` is started: stops an older watcher that holds `watch.lock`
// (a current watcher of the same service is left running; the new one then ends quietly). A
// failed stop is recorded in the calendar state and returned. Takes `watch-handoff.lock`, then
// `calendar.lock`, and releases both.
Result<void, CalendarError> retire_watch(const std::filesystem::path& directory, const std::string& service);

class SyncWatch {
 public:
  // This process now owns the directory, or nothing when a current watcher of the same
  // service does.
  static Result<std::optional<SyncWatch>, CalendarError> acquire_for_service(
      const std::filesystem::path& directory, const std::optional<std::string>& service);

 private:
  explicit SyncWatch(FileLock lock) : lock_(std::move(lock)) {}
  FileLock lock_;
};

}  // namespace vd::adapters::calendar
