// Forgetting the Google Calendar connection, and telling whether a keyring access for its
// credentials is waiting (a keyring prompt) at this moment.

#include "account/calendar_oauth.hpp"
#include "backend/account_session.hpp"
#include "backend/calendar_account.hpp"
#include "backend/calendar_connection.hpp"
#include "backend/candidates.hpp"
#include "backend/table.hpp"

namespace desktop::backend {

namespace fs = std::filesystem;
namespace json = vd::json;
namespace cal = vd::adapters::calendar;
namespace oauth = desktop::account::calendar;

namespace {

Error calendar_error(const cal::CalendarError& e) { return Error::invalid(e.text()); }

Result<fs::path> calendar_folder(const Context& ctx) {
  auto c = ctx.configured();
  if (!c) return vd::fail(std::move(c).error());
  if (!calendar_capable(*c)) {
    return vd::fail(Error::invalid("Calendar requires a managed profile without recording references"));
  }
  return ctx.state_directory() / "calendar";
}

// The credentials go first: a disconnect that fails there changes nothing, so the status never
// says "not connected" while the refresh token is still stored. Then the state and the cache.
Result<Answer> calendar_disconnect(Context& ctx, const json::Value&) {
  auto folder = calendar_folder(ctx);
  if (!folder) return vd::fail(std::move(folder).error());
  if (auto client = oauth::installed_client(oauth_client_configuration())) {
    const std::string service = calendar_keyring_service(ctx, client->client_id);
    if (auto removed = oauth::disconnect(service, *folder); !removed) return vd::fail(calendar_error(removed.error()));
  }
  auto store = cal::Store::open(*folder);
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
  std::error_code ec;
  fs::remove(*folder / cal::kCacheFile, ec);
  if (ec) return vd::fail(calendar_error(cal::CalendarError::storage(ec.message())));
  return Answer();
}

Result<Answer> calendar_credential_access(Context& ctx, const json::Value&) {
  auto folder = calendar_folder(ctx);
  if (!folder) return vd::fail(std::move(folder).error());
  auto pending = oauth::pending(*folder);
  if (!pending) return vd::fail(calendar_error(pending.error()));
  return Answer(json::Value(*pending));
}

constexpr Command kCommands[] = {
    {"calendar_disconnect", calendar_disconnect},
    {"calendar_credential_access", calendar_credential_access},
};

}  // namespace

std::string calendar_keyring_service(const Context& ctx, const std::string& client_id) {
  return oauth::keyring_service(ctx.bundle().identifier, client_id);
}

vd::Result<void, cal::CalendarError> connect_calendar(const Context& ctx, const fs::path& folder,
                                                      const cal::OAuthClient& client) {
  const auto env = [&ctx](std::string_view name) { return ctx.env(name); };
  return oauth::connect(calendar_keyring_service(ctx, client.client_id), folder, client, browser_opener(ctx),
                        oauth::Endpoints::from(env));
}

std::span<const Command> calendar_connection_commands() { return kCommands; }

}  // namespace desktop::backend
