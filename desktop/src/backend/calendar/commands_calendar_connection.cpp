// Forgetting the Google Calendar connection, and the OAuth connection flow of calendar_connect.

#include "account/calendar_oauth.hpp"
#include "backend/calendar/calendar_account.hpp"
#include "backend/calendar/calendar_connection.hpp"
#include "backend/calendar/calendar_error.hpp"
#include "backend/core/table.hpp"
#include "backend/calendar/calendar.hpp"

namespace desktop::backend {

namespace fs = std::filesystem;
namespace json = vd::json;
namespace cal = vd::adapters::calendar;
namespace oauth = desktop::account::calendar;

namespace {

// Forgets the connection under the store's lock, so that no sync or watcher interleaves: the
// state is cleared and saved, the event cache deleted, then the credentials. A failure stops
// there with the earlier steps done; a later disconnect finishes the rest.
Result<Answer> calendar_disconnect(Context& ctx, const json::Value&) {
  VD_TRY_ASSIGN(c, desktop::calendar::context(ctx));
  auto store = cal::Store::open(c.directory);
  if (!store) return vd::fail(calendar_error(store.error()));
  auto state = store->read();
  if (!state) return vd::fail(calendar_error(state.error()));
  state->connected = false;
  state->enabled = false;
  state->error.reset();
  state->recovery.reset();
  state->last_sync_ms.reset();
  state->selected.clear();
  state->calendars.clear();
  if (auto saved = store->save(*state); !saved) return vd::fail(calendar_error(saved.error()));
  if (auto cleared = desktop::calendar::clear_cache(*store); !cleared) return vd::fail(calendar_error(cleared.error()));
  if (auto removed = oauth::disconnect(c.service, c.directory); !removed) {
    return vd::fail(calendar_error(removed.error()));
  }
  return Answer();
}

constexpr Command kCalendarConnectionCommands[] = {
    in_process({"calendar_disconnect", calendar_disconnect}),
};

}  // namespace

vd::Result<void, cal::CalendarError> connect_calendar(const Context& ctx, const fs::path& folder,
                                                      const cal::OAuthClient& client) {
  const auto env = [&ctx](std::string_view name) { return ctx.env(name); };
  return oauth::connect(desktop::calendar::keyring_service(ctx.bundle().identifier, client.client_id), folder, client, browser_opener(ctx),
                        oauth::Endpoints::from(env));
}

std::span<const Command> calendar_connection_commands() { return kCalendarConnectionCommands; }

}  // namespace desktop::backend
