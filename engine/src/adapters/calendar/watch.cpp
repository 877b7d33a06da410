#include "adapters/calendar/watch.hpp"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <sstream>

#include "adapters/desktop_job/desktop_job.hpp"
#include "common/files.hpp"
#include "common/subprocess.hpp"
#include "platform/effects/effects.hpp"

namespace vd::adapters::calendar {
namespace fs = std::filesystem;

const json::RecordDesc& json_describe(json::Tag<Owner>) {
  using S = Owner;
  static const auto d = json::record<S>("Owner", json::Unknown::Ignore,
                                        {
                                            json::field<&S::pid>("pid"),
                                            json::field<&S::identity>("identity"),
                                            json::field<&S::protocol>("protocol"),
                                            json::field<&S::service>("service"),
                                        });
  return d;
}

namespace {

constexpr auto kPoll = std::chrono::milliseconds(20);
constexpr auto kTermWait = std::chrono::seconds(3);
constexpr auto kKillWait = std::chrono::seconds(2);

Result<std::optional<std::string>, CalendarError> identity_of(int32_t pid) {
  auto identity = adapters::process_identity(pid);
  if (!identity.ok()) return fail(CalendarError::storage(identity.error().text));
  return std::move(*identity);
}

std::optional<Owner> read_owner(const fs::path& directory) {
  auto text = read_file(directory / kOwnerFile);
  if (!text.ok()) return std::nullopt;
  auto owner = json::from_text<Owner>(*text);
  if (!owner.ok()) return std::nullopt;
  return std::move(*owner);
}

bool same_service(const std::optional<std::string>& wanted, const Owner& owner) {
  return !wanted || owner.service == wanted;
}

// Whether the process's command line runs `calendar-watch --directory ...`.
Result<bool, CalendarError> is_calendar_watcher(int32_t pid) {
  Subprocess ps;
  ps.argv = {"/bin/ps", "-ww", "-p", std::to_string(pid), "-o", "args="};
  ps.env = {"LC_ALL=C"};
  ps.time_limit = std::chrono::seconds(10);
  auto run = ps.run();
  if (!run.ok()) return fail(CalendarError::storage(run.error().text));
  if (!run->succeeded()) return false;
  std::istringstream words(run->stdout_data);
  std::string previous;
  std::string word;
  while (words >> word) {
    if (previous == "calendar-watch" && word == "--directory") return true;
    previous = word;
  }
  return false;
}

Result<std::optional<std::string>, CalendarError> own_identity() { return identity_of(static_cast<int32_t>(getpid())); }

// Tries the exclusive lock of an open lock file without waiting.
Result<FileLock::Attempt, CalendarError> try_lock(FileLock& handle) {
  auto attempt = handle.try_exclusive();
  if (!attempt.ok()) return fail(CalendarError::storage(attempt.error().text));
  return *attempt;
}

// Sends the signal only while `pid` still is the process with that start time; a process
// that has gone meanwhile is not an error.
Result<void, CalendarError> signal(int32_t pid, const std::string& identity, int signal_number) {
  auto current = identity_of(pid);
  if (!current.ok()) return fail(std::move(current).error());
  if (!current->has_value() || **current != identity) return {};
  if (::kill(pid, signal_number) != 0 && errno != ESRCH) {
    return fail(CalendarError::storage(std::string("signal ") + std::to_string(pid) + ": " + errno_text(errno)));
  }
  return {};
}

// Polls the lock every 20 ms for up to `limit`; `keep_waiting` may end the wait early.
template <class KeepWaiting>
Result<bool, CalendarError> wait_for_lock(FileLock& lock, std::chrono::milliseconds limit, KeepWaiting keep_waiting) {
  const auto deadline = platform::effects().monotonic_now() + limit;
  while (platform::effects().monotonic_now() < deadline) {
    auto attempt = try_lock(lock);
    if (!attempt.ok()) return fail(std::move(attempt).error());
    if (*attempt == FileLock::Attempt::Locked) return true;
    auto more = keep_waiting();
    if (!more.ok()) return fail(std::move(more).error());
    if (!*more) return false;
    vd::platform::effects().sleep(kPoll);
  }
  return false;
}

}  // namespace

Result<std::vector<int32_t>, CalendarError> holders_of(const fs::path& file) {
  struct stat target {};
  if (::stat(file.c_str(), &target) != 0) {
    return fail(CalendarError::storage(file.string() + ": " + errno_text(errno)));
  }
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return fail(CalendarError::storage(std::string("/proc: ") + errno_text(errno)));
  std::vector<int32_t> pids;
  const int32_t self = static_cast<int32_t>(getpid());
  while (const dirent* entry = ::readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || pid <= 0 || pid == self) continue;
    const std::string fd_dir = std::string("/proc/") + entry->d_name + "/fd";
    DIR* fds = ::opendir(fd_dir.c_str());
    if (fds == nullptr) continue;  // another user's process, or one that has just ended
    while (const dirent* fd = ::readdir(fds)) {
      if (fd->d_name[0] == '.') continue;
      struct stat seen {};
      if (::stat((fd_dir + "/" + fd->d_name).c_str(), &seen) == 0 && seen.st_dev == target.st_dev &&
          seen.st_ino == target.st_ino) {
        pids.push_back(static_cast<int32_t>(pid));
        break;
      }
    }
    ::closedir(fds);
  }
  ::closedir(proc);
  std::sort(pids.begin(), pids.end());
  return pids;
}

namespace {

// Stops whatever older calendar watcher holds `watch.lock`; success means the lock can be
// tried again.
Result<void, CalendarError> stop_legacy_owner(const fs::path& directory, FileLock& watch_lock,
                                              const std::optional<std::string>& service) {
  const std::optional<Owner> owner = read_owner(directory);
  auto found = holders_of(directory / kWatchLockFile);
  if (!found.ok()) return fail(std::move(found).error());
  const std::vector<int32_t> ids = std::move(*found);

  if (ids.empty()) {
    auto attempt = try_lock(watch_lock);
    if (!attempt.ok()) return fail(std::move(attempt).error());
    if (*attempt == FileLock::Attempt::Locked) return {};
    // Held by this process itself: a current watcher of this service is fine as it is.
    if (owner && owner->pid == static_cast<uint32_t>(getpid()) && owner->protocol == kWatchProtocol &&
        same_service(service, *owner)) {
      auto mine = own_identity();
      if (!mine.ok()) return fail(std::move(mine).error());
      if (mine->has_value() && **mine == owner->identity) return {};
    }
  }

  for (const int32_t pid : ids) {
    auto identity = identity_of(pid);
    if (!identity.ok()) return fail(std::move(identity).error());
    if (!identity->has_value()) continue;  // gone, or a zombie
    const std::string id_text = **identity;
    if (owner && owner->pid == static_cast<uint32_t>(pid) && owner->identity == id_text &&
        owner->protocol == kWatchProtocol && same_service(service, *owner)) {
      return {};  // the current watcher of this service: leave it working
    }
    auto watcher = is_calendar_watcher(pid);
    if (!watcher.ok()) return fail(std::move(watcher).error());
    if (!*watcher) continue;  // never signal a process that is not a calendar watcher

    VD_TRY(signal(pid, id_text, SIGTERM));
    auto ended = wait_for_lock(watch_lock, kTermWait, [&]() -> Result<bool, CalendarError> {
      auto now_identity = identity_of(pid);
      if (!now_identity.ok()) return fail(std::move(now_identity).error());
      return now_identity->has_value() && **now_identity == id_text;
    });
    if (!ended.ok()) return fail(std::move(ended).error());
    if (*ended) return {};

    auto still = identity_of(pid);
    if (!still.ok()) return fail(std::move(still).error());
    if (still->has_value() && **still == id_text) VD_TRY(signal(pid, id_text, SIGKILL));
    auto killed = wait_for_lock(watch_lock, kKillWait, []() -> Result<bool, CalendarError> { return true; });
    if (!killed.ok()) return fail(std::move(killed).error());
    if (*killed) return {};
  }

  auto attempt = try_lock(watch_lock);
  if (!attempt.ok()) return fail(std::move(attempt).error());
  if (*attempt == FileLock::Attempt::Locked) return {};
  return fail(CalendarError::message("Could not stop the previous Calendar watcher; restart Zozovezor"));
}

// The opening steps of every hand-over: `watch-handoff.lock` held, the store open with its
// state read, and `watch.lock` open and tried once without waiting.
struct Handover {
  FileLock handoff;
  Store store;
  domain::CalendarState state;
  FileLock watch_lock;
  FileLock::Attempt attempt;
};

Result<Handover, CalendarError> begin_handover(const fs::path& directory) {
  VD_TRY(make_directory(directory));
  auto handoff = FileLock::open(directory / kHandoffLockFile);
  if (!handoff.ok()) return fail(CalendarError::storage(handoff.error().text));
  if (auto locked = handoff->lock_exclusive(); !locked.ok()) return fail(CalendarError::storage(locked.error().text));
  auto store = Store::open(directory);
  if (!store.ok()) return fail(std::move(store).error());
  auto state = store->read();
  if (!state.ok()) return fail(std::move(state).error());
  auto watch_lock = FileLock::open(directory / kWatchLockFile);
  if (!watch_lock.ok()) return fail(CalendarError::storage(watch_lock.error().text));
  auto attempt = try_lock(*watch_lock);
  if (!attempt.ok()) return fail(std::move(attempt).error());
  return Handover{std::move(*handoff), std::move(*store), std::move(*state), std::move(*watch_lock), *attempt};
}

}  // namespace

Result<void, CalendarError> retire_watch(const fs::path& directory, const std::string& service) {
  auto h = begin_handover(directory);
  if (!h.ok()) return fail(std::move(h).error());
  Result<void, CalendarError> stopped;
  if (h->attempt == FileLock::Attempt::Busy) {
    stopped = stop_legacy_owner(directory, h->watch_lock, service);
    if (!stopped.ok()) h->state.error = stopped.error().text();
  }
  VD_TRY(h->store.save(h->state));
  return stopped;
}

Result<std::optional<SyncWatch>, CalendarError> SyncWatch::acquire_for_service(
    const fs::path& directory, const std::optional<std::string>& service) {
  auto h = begin_handover(directory);
  if (!h.ok()) return fail(std::move(h).error());
  if (h->attempt == FileLock::Attempt::Busy) {
    auto stopped = stop_legacy_owner(directory, h->watch_lock, service);
    if (!stopped.ok()) {
      // Shown by the desktop: the reason the watcher could not take over.
      h->state.error = stopped.error().text();
      VD_TRY(h->store.save(h->state));
      return fail(std::move(stopped).error());
    }
    auto again = try_lock(h->watch_lock);
    if (!again.ok()) return fail(std::move(again).error());
    if (*again == FileLock::Attempt::Busy) return std::optional<SyncWatch>{};
  }

  VD_TRY(h->store.save(h->state));
  auto identity = own_identity();
  if (!identity.ok()) return fail(std::move(identity).error());
  if (!identity->has_value()) return fail(CalendarError::message("Calendar sync process unavailable"));
  Owner owner{static_cast<uint32_t>(getpid()), **identity, kWatchProtocol, service};
  VD_TRY(replace_file(directory / kOwnerFile, json::to_compact(owner)));
  return std::optional<SyncWatch>(SyncWatch(std::move(h->watch_lock)));
}

}  // namespace vd::adapters::calendar
