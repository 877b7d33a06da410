// The calendar commands: choosing the calendars to follow, connecting Google Calendar, and
// dismissing or restoring conversation candidates.

#include <algorithm>
#include <functional>
#include <mutex>
#include <set>

#include "backend/core/args.hpp"
#include "account/calendar_oauth.hpp"
#include "desktop_api/desktop_api.hpp"
#include "backend/calendar/calendar_account.hpp"
#include "backend/calendar/calendar_connection.hpp"
#include "backend/calendar/calendar_error.hpp"
#include "backend/calendar/candidates.hpp"
#include "backend/core/table.hpp"
#include "backend/calendar/calendar.hpp"
#include "common/files.hpp"

namespace desktop::backend {

namespace fs = std::filesystem;
namespace json = vd::json;
namespace cal = vd::adapters::calendar;

namespace {

struct Providers {
  std::mutex lock;
  std::shared_ptr<CalendarLink> calendar;
  std::string oauth_client{desktop::account::calendar::build_client_description()};
};

Providers& providers() {
  static Providers p;
  return p;
}

std::shared_ptr<CalendarLink> calendar_link() {
  std::lock_guard lock(providers().lock);
  return providers().calendar;
}

// The calendar folder of a connection that follows the calendar.
Result<fs::path> calendar_folder(const Context& ctx) {
  VD_TRY_ASSIGN(c, ctx.configured());
  if (!calendar_capable(c)) {
    return vd::fail(Error::invalid("Calendar requires a managed profile without recording references"));
  }
  return ctx.state_directory() / "calendar";
}

Result<void> launch_watcher(const Context& ctx) {
  if (auto link = calendar_link()) return link->launch(ctx);
  return desktop::calendar::launch(ctx);
}

// Opens the store of `folder`, changes its state with `change` and saves it, all under the
// store's lock; answers the saved state. A failed `change` saves nothing.
Result<vd::domain::CalendarState> change_state(
    const fs::path& folder, const std::function<Result<void>(vd::domain::CalendarState&, const cal::Store&)>& change) {
  auto store = cal::Store::open(folder);
  if (!store) return vd::fail(calendar_error(store.error()));
  auto state = store->read();
  if (!state) return vd::fail(calendar_error(state.error()));
  VD_TRY(change(*state, *store));
  if (auto saved = store->save(*state); !saved) return vd::fail(calendar_error(saved.error()));
  return std::move(state).value();
}

Result<Answer> calendar_configure(Context& ctx, const json::Value& a) {
  VD_TRY_ASSIGN(selected_value, args::value(a, "selected"));
  auto selected = json::from_value<std::vector<std::string>>(selected_value);
  if (!selected) return vd::fail(Error::invalid("invalid args `selected`: " + selected.error().message));
  VD_TRY_ASSIGN(folder, calendar_folder(ctx));
  auto state = change_state(folder, [&](vd::domain::CalendarState& s, const cal::Store&) -> Result<void> {
    for (const std::string& id : *selected) {
      const bool known = std::any_of(s.calendars.begin(), s.calendars.end(),
                                     [&](const vd::domain::Calendar& k) { return k.id == id; });
      if (!known) return vd::fail(Error::invalid("Unknown calendar"));
    }
    s.selected = *selected;
    s.last_sync_ms.reset();
    return {};
  });
  if (!state) return vd::fail(std::move(state).error());
  VD_TRY(launch_watcher(ctx));
  return Answer::raw(calendar_status_json(*state, calendar_client_configured()));
}

Result<Answer> calendar_connect(Context& ctx, const json::Value&) {
  VD_TRY_ASSIGN(folder, calendar_folder(ctx));
  std::string configuration;
  {
    std::lock_guard lock(providers().lock);
    configuration = providers().oauth_client;
  }
  const std::optional<cal::OAuthClient> client = desktop::account::calendar::installed_client(configuration);
  if (!client) return vd::fail(Error::invalid("Google Calendar is not configured in this build"));
  const auto link = calendar_link();
  auto connected = link ? link->connect(folder, *client) : connect_calendar(ctx, folder, *client);
  if (!connected) return vd::fail(calendar_error(connected.error()));
  auto state = change_state(folder, [&](vd::domain::CalendarState& s, const cal::Store& store) -> Result<void> {
    s.connected = true;
    // A failed first synchronisation shows in the status; the connection stands.
    if (link) {
      if (auto synced = link->sync(s, store); !synced) synced.error().record(s);
      return {};
    }
    const std::string service = desktop::calendar::keyring_service(ctx.bundle().identifier, client->client_id);
    const auto options = cal::SyncOptions::from_environment(platform_environment(ctx.environment()));
    if (auto synced = cal::sync(s, service, store, options); !synced) synced.error().record(s);
    return {};
  });
  if (!state) return vd::fail(std::move(state).error());
  VD_TRY(launch_watcher(ctx));
  return Answer::raw(calendar_status_json(*state, true));
}

vd::Result<void, cal::CalendarError> dismiss_candidate(const cal::Store& store, const std::string& id, bool dismissed) {
  VD_TRY_ASSIGN(set, dismissed_candidates(store));
  if (dismissed) {
    set.insert(id);
  } else {
    set.erase(id);
  }
  json::Array ids;
  for (const std::string& x : set) ids.emplace_back(x);  // std::set: unique, ascending byte order
  return cal::replace_file(store.directory() / kDismissedFile, json::Value(std::move(ids)).to_pretty());
}

Result<Answer> dismiss_conversation_candidate(Context& ctx, const json::Value& a) {
  VD_TRY_ASSIGN(id, args::string(a, "id"));
  VD_TRY_ASSIGN(dismissed, args::boolean(a, "dismissed"));
  VD_TRY_ASSIGN(folder, calendar_folder(ctx));
  auto store = cal::Store::open(folder);
  if (!store) return vd::fail(calendar_error(store.error()));
  if (auto done = dismiss_candidate(*store, id, dismissed); !done) return vd::fail(calendar_error(done.error()));
  return Answer();
}

constexpr Command kCalendarCommands[] = {
    {"calendar_configure", calendar_configure, {{"selected", Arg::StringList}}},
    {"calendar_connect", calendar_connect},
    in_process({"dismiss_conversation_candidate", dismiss_conversation_candidate, {{"id", Arg::String}, {"dismissed", Arg::Boolean}}}),
};

}  // namespace

void set_calendar_link(std::shared_ptr<CalendarLink> link) {
  std::lock_guard lock(providers().lock);
  providers().calendar = std::move(link);
}

void set_oauth_client_configuration(std::string json_text) {
  std::lock_guard lock(providers().lock);
  providers().oauth_client = std::move(json_text);
}

std::string oauth_client_configuration() {
  std::lock_guard lock(providers().lock);
  return providers().oauth_client;
}

bool calendar_client_configured() {
  return desktop::account::calendar::installed_client(oauth_client_configuration()).has_value();
}

std::string calendar_status_json(const vd::domain::CalendarState& s, bool configured) {
  std::string out = "{\"connected\":";
  out += s.connected ? "true" : "false";
  out += ",\"calendars\":" + json::to_compact(s.calendars);
  out += ",\"selected\":" + json::to_compact(s.selected);
  out += ",\"last_sync_ms\":" + (s.last_sync_ms ? std::to_string(*s.last_sync_ms) : std::string("null"));
  out += ",\"error\":" + (s.error ? json::Value(*s.error).to_compact() : std::string("null"));
  out += ",\"recovery\":" + (s.recovery ? json::to_compact(*s.recovery) : std::string("null"));
  out += ",\"configured\":";
  out += configured ? "true" : "false";
  out += "}";
  return out;
}

std::span<const Command> calendar_commands() { return kCalendarCommands; }

}  // namespace desktop::backend
