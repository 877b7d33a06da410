#include "adapters/calendar/calendar_store.hpp"

#include <cerrno>
#include <chrono>
#include <system_error>

#include "common/files.hpp"
#include "platform/effects/effects.hpp"

namespace vd::adapters::calendar {
namespace fs = std::filesystem;

namespace {

// schedules.json: every key optional on reading; `calendars` lives in the cache instead.
struct ScheduleFile {
  bool connected = false;
  bool enabled = false;
  std::vector<std::string> selected{};
  std::optional<domain::PresetSettings> defaults{};
  std::vector<domain::ScheduledTranscription> schedules{};
  std::optional<uint64_t> last_sync_ms{};
  std::optional<std::string> error{};
  std::optional<domain::CalendarRecovery> recovery{};
};

const json::RecordDesc& json_describe(json::Tag<ScheduleFile>) {
  using S = ScheduleFile;
  static const auto d = json::record<S>("ScheduleFile", json::Unknown::Ignore,
                                        {
                                            json::field<&S::connected>("connected", {.defaulted = true}),
                                            json::field<&S::enabled>("enabled", {.defaulted = true}),
                                            json::field<&S::selected>("selected", {.defaulted = true}),
                                            json::field<&S::defaults>("defaults", {.defaulted = true}),
                                            json::field<&S::schedules>("schedules", {.defaulted = true}),
                                            json::field<&S::last_sync_ms>("last_sync_ms", {.defaulted = true}),
                                            json::field<&S::error>("error", {.defaulted = true}),
                                            json::field<&S::recovery>("recovery", {.defaulted = true}),
                                        });
  return d;
}

}  // namespace

const json::RecordDesc& json_describe(json::Tag<CachedEvent>) {
  using S = CachedEvent;
  static const auto d = json::record<S>("CachedEvent", json::Unknown::Ignore,
                                        {
                                            json::field<&S::calendar_id>("calendar_id"),
                                            json::field<&S::payload>("payload", {.required = true}),
                                        });
  return d;
}

const json::RecordDesc& json_describe(json::Tag<CalendarCache>) {
  using S = CalendarCache;
  static const auto d = json::record<S>("CalendarCache", json::Unknown::Ignore,
                                        {
                                            json::field<&S::calendars>("calendars"),
                                            json::field<&S::selected>("selected"),
                                            json::field<&S::events>("events"),
                                            json::field<&S::fetched_ms>("fetched_ms"),
                                        });
  return d;
}

std::string CalendarError::text() const {
  switch (kind) {
    case Kind::Storage: return "Calendar storage: " + detail;
    case Kind::InvalidData: return "Invalid calendar data";
    case Kind::Message: return detail;
    case Kind::HttpStatus:
      return "Google Calendar HTTP " + std::to_string(status) + "; reconnect or try again";
    case Kind::Reconnect: return "Reconnect Google Calendar";
    case Kind::SelectedCalendarUnavailable: return "A selected calendar is unavailable; select calendars again";
  }
  return detail;
}

domain::CalendarRecovery CalendarError::recovery() const {
  switch (kind) {
    case Kind::Reconnect: return domain::CalendarRecovery::Reconnect;
    case Kind::SelectedCalendarUnavailable: return domain::CalendarRecovery::SelectCalendars;
    default: return domain::CalendarRecovery::Retry;
  }
}

void CalendarError::record(domain::CalendarState& state) const {
  state.error = text();
  state.recovery = recovery();
}

std::vector<domain::Calendar> calendars_of(const std::vector<json::Value>& entries) {
  std::vector<domain::Calendar> out;
  for (const auto& entry : entries) {
    const json::Value* id = entry.find("id");
    if (id == nullptr || !id->is_string()) continue;
    std::string name = "Calendar";
    if (const json::Value* o = entry.find("summaryOverride"); o != nullptr && o->is_string()) {
      name = *o->as_string();
    } else if (const json::Value* s = entry.find("summary"); s != nullptr && s->is_string()) {
      name = *s->as_string();
    }
    out.push_back({*id->as_string(), std::move(name)});
  }
  return out;
}

void apply_cache(domain::CalendarState& state, const CalendarCache& cache) {
  state.calendars = calendars_of(cache.calendars);
  if (cache.selected != state.selected) return;
  if (state.selected.empty()) state.last_sync_ms.reset();
  else state.last_sync_ms = cache.fetched_ms;
  state.error.reset();
  state.recovery.reset();
}

Result<void, CalendarError> make_directory(const fs::path& directory) {
  std::error_code ec;
  fs::create_directories(directory, ec);
  if (ec) return fail(CalendarError::storage(directory.string() + ": " + ec.message()));
  return {};
}

Result<std::optional<std::string>, CalendarError> read_optional_file(const fs::path& path) {
  auto text = read_file(path);
  if (text.ok()) return std::optional<std::string>(std::move(*text));
  if (text.error().code == ENOENT) return std::optional<std::string>{};
  return fail(CalendarError::storage(text.error().text));
}

Result<void, CalendarError> replace_file(const fs::path& path, const std::string& text) {
  auto written = platform::effects().replace_file(path, text);
  if (!written.ok()) return fail(CalendarError::storage(written.error().text));
  return {};
}

Result<Store, CalendarError> Store::open(const fs::path& directory) {
  VD_TRY(make_directory(directory));
  auto lock = FileLock::open(directory / kLockFile);
  if (!lock.ok()) return fail(CalendarError::storage(lock.error().text));
  if (auto locked = lock->lock_exclusive(); !locked.ok()) return fail(CalendarError::storage(locked.error().text));
  return Store(directory, std::move(*lock));
}

Result<std::optional<CalendarCache>, CalendarError> Store::read_cache() const {
  auto text_read = read_optional_file(directory_ / kCacheFile);
  if (!text_read.ok()) return fail(std::move(text_read).error());
  auto text = std::move(*text_read);
  if (!text) return std::optional<CalendarCache>{};
  auto cache = json::from_text<CalendarCache>(*text);
  if (!cache.ok()) return fail(CalendarError::invalid_data());
  return std::optional<CalendarCache>(std::move(*cache));
}

Result<domain::CalendarState, CalendarError> Store::read() const {
  auto schedules_text_read = read_optional_file(directory_ / kSchedulesFile);
  if (!schedules_text_read.ok()) return fail(std::move(schedules_text_read).error());
  auto schedules_text = std::move(*schedules_text_read);
  if (!schedules_text) {
    auto legacy_text_read = read_optional_file(directory_ / kLegacyStateFile);
    if (!legacy_text_read.ok()) return fail(std::move(legacy_text_read).error());
    auto legacy_text = std::move(*legacy_text_read);
    if (!legacy_text) return domain::CalendarState{};
    auto legacy = json::from_text<domain::CalendarState>(*legacy_text);
    if (!legacy.ok()) return fail(CalendarError::invalid_data());
    legacy->enabled = false;
    if (legacy->selected.empty()) legacy->last_sync_ms.reset();
    return std::move(*legacy);
  }

  auto file = json::from_text<ScheduleFile>(*schedules_text);
  if (!file.ok()) return fail(CalendarError::invalid_data());
  domain::CalendarState state;
  state.connected = file->connected;
  state.enabled = false;
  state.selected = std::move(file->selected);
  state.defaults = std::move(file->defaults);
  state.schedules = std::move(file->schedules);
  state.last_sync_ms = file->last_sync_ms;
  state.error = std::move(file->error);
  state.recovery = file->recovery;

  auto cache_read = read_cache();
  if (!cache_read.ok()) return fail(std::move(cache_read).error());
  auto cache = std::move(*cache_read);
  if (!cache) {
    state.last_sync_ms.reset();
    return state;
  }
  if (state.selected.empty() || (state.last_sync_ms && *state.last_sync_ms >= cache->fetched_ms)) {
    state.calendars = calendars_of(cache->calendars);
  } else {
    apply_cache(state, *cache);
  }
  if (state.selected.empty()) state.last_sync_ms.reset();
  return state;
}

Result<void, CalendarError> Store::save(const domain::CalendarState& state) const {
  ScheduleFile file;
  file.connected = state.connected;
  file.enabled = false;
  file.selected = state.selected;
  file.defaults = state.defaults;
  file.schedules = state.schedules;
  file.last_sync_ms = state.last_sync_ms;
  file.error = state.error;
  file.recovery = state.recovery;
  return replace_file(directory_ / kSchedulesFile, json::to_pretty(file));
}

Result<void, CalendarError> Store::save_cache(const CalendarCache& cache) const {
  return replace_file(directory_ / kCacheFile, json::to_pretty(cache));
}

}  // namespace vd::adapters::calendar
