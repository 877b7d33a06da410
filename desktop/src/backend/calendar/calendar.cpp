#include "backend/calendar/calendar.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "desktop_api/desktop_api.hpp"
#include "backend/core/args.hpp"
#include "backend/calendar/calendar_account.hpp"
#include "backend/calendar/candidates.hpp"
#include "backend/core/detached.hpp"
#include "backend/core/runner.hpp"
#include "common/base64.hpp"
#include "common/file_lock.hpp"
#include "common/hash.hpp"
#include "common/text.hpp"
#include "common/time.hpp"

namespace desktop::calendar {

namespace fs = std::filesystem;
namespace json = vd::json;
namespace cal = vd::adapters::calendar;
using desktop::backend::Arg;
using desktop::backend::Answer;
using desktop::backend::Command;
using desktop::backend::in_process;

namespace {

// Year 10000 in Unix milliseconds: no occurrence starts there or later.
constexpr std::uint64_t kOccurrenceLimitMs = 253'402'300'800'000;

std::string configured_client_id() {
  auto document = json::parse(desktop::backend::oauth_client_configuration());
  if (!document) return {};
  const json::Value* installed = document->find("installed");
  const json::Value* id = installed == nullptr ? nullptr : installed->find("client_id");
  return id != nullptr && id->is_string() ? *id->as_string() : std::string();
}

// 20240517T083000Z for 08:30:00 UTC on 17 May 2024; `unix_ms` lies before kOccurrenceLimitMs.
std::string compact_utc(std::uint64_t unix_ms) {
  return vd::format_time(*vd::time_at_offset(unix_ms, 0), "%Y%m%dT%H%M%SZ");
}

// A query value with every byte but the unreserved ones percent-encoded.
std::string query_value(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// Whether anyone holds `credential-access.lock`, shared or exclusive; never waits.
vd::Result<bool, CalendarError> credential_access_pending(const fs::path& directory) {
  const fs::path file = directory / cal::kCredentialLockFile;
  auto lock = vd::FileLock::open_existing(file);
  if (!lock) {
    if (lock.error().code == ENOENT) return false;
    return vd::fail(CalendarError::storage(lock.error().text));
  }
  auto attempt = lock->try_exclusive();
  if (!attempt) return vd::fail(CalendarError::storage(attempt.error().text));
  if (*attempt == vd::FileLock::Attempt::Busy) return true;
  lock->unlock();
  return false;
}

std::string status_json(const vd::domain::CalendarState& state) {
  return desktop::backend::calendar_status_json(state, desktop::backend::calendar_client_configured());
}

Result<Answer> calendar_status(Context& ctx, const json::Value&) {
  VD_TRY_ASSIGN(c, context(ctx));
  auto store = cal::Store::open(c.directory);
  if (!store) return vd::fail(error(store.error()));
  auto state = store->read();
  if (!state) return vd::fail(error(state.error()));
  // The keyring, not the file, says whether the calendar is connected now; nothing is saved. A build
  // without a calendar client holds no credentials, so the keyring is not asked.
  if (!desktop::backend::calendar_client_configured()) {
    state->connected = false;
    return Answer::raw(status_json(*state));
  }
  auto connected = cal::connected(c.service, c.directory);
  if (!connected) return vd::fail(error(connected.error()));
  state->connected = *connected;
  return Answer::raw(status_json(*state));
}

Result<Answer> calendar_sync(Context& ctx, const json::Value&) {
  VD_TRY_ASSIGN(c, context(ctx));
  vd::domain::CalendarState saved;
  {
    auto store = cal::Store::open(c.directory);
    if (!store) return vd::fail(error(store.error()));
    auto state = store->read();
    if (!state) return vd::fail(error(state.error()));
    const auto options = cal::SyncOptions::from_environment(desktop::backend::platform_environment(ctx.environment()));
    // A failed synchronisation shows in the status; the command itself succeeds.
    if (auto pass = cal::sync(*state, c.service, *store, options); !pass) pass.error().record(*state);
    if (auto done = store->save(*state); !done) return vd::fail(error(done.error()));
    saved = std::move(state).value();
  }  // the watcher's hand-over takes the store again
  VD_TRY(launch(ctx));
  return Answer::raw(status_json(saved));
}

Result<Answer> calendar_credential_access(Context& ctx, const json::Value&) {
  VD_TRY_ASSIGN(c, context(ctx));
  auto pending = credential_access_pending(c.directory);
  if (!pending) return vd::fail(error(pending.error()));
  return Answer(json::Value(*pending));
}

Result<Answer> calendar_open_event(Context& ctx, const json::Value& a) {
  VD_TRY_ASSIGN(key, desktop::backend::args::string(a, "key"));
  auto link = transcript_event_url(key);
  if (!link) return vd::fail(error(link.error()));
  if (!ctx.opener) return vd::fail(Error::invalid("Could not open Calendar event"));
  auto opened = ctx.opener->open_link(*link);
  if (!opened) {
    if (opened.error().kind() == Error::Kind::Invalid) return vd::fail(Error::invalid("Could not open Calendar event"));
    return vd::fail(std::move(opened).error());
  }
  return Answer();
}

constexpr Command kCommands[] = {
    in_process({"calendar_status", calendar_status}),
    {"calendar_sync", calendar_sync},
    in_process({"calendar_credential_access", calendar_credential_access}),
    in_process({"calendar_open_event", calendar_open_event, {{"key", Arg::String}}}),
};

}  // namespace

std::string keyring_service(std::string_view bundle_identifier, std::string_view client_id) {
  return std::string(bundle_identifier) + ".google-calendar.prd." + vd::sha256_hex(client_id);
}

Result<CalendarContext> context(const Context& ctx) {
  VD_TRY_ASSIGN(c, ctx.configured());
  if (!desktop::backend::calendar_capable(c)) {
    return vd::fail(Error::invalid("Calendar requires a managed profile without recording references"));
  }
  return CalendarContext{ctx.state_directory() / "calendar", keyring_service(ctx.bundle().identifier, configured_client_id()),
                         std::move(c)};
}

Error error(const CalendarError& e) { return Error::invalid(e.text()); }

Result<void> launch(const Context& ctx) {
  VD_TRY_ASSIGN(c, context(ctx));
  if (auto retired = cal::retire_watch(c.directory, c.service); !retired) return vd::fail(error(retired.error()));
  VD_TRY_ASSIGN(process, desktop::backend::command(
      ctx, c.connection,
      {"calendar-watch", "--directory", vd::replace_invalid_bytes(c.directory.string()), "--service", c.service}));
  // The test hosts of Google, when the desktop itself was given them (loopback or https only).
  for (const char* name : {cal::kTokenBaseVariable, cal::kCalendarBaseVariable}) {
    if (auto value = ctx.env(name)) process.env.push_back(std::string(name) + "=" + *value);
  }
  if (auto pid = desktop::backend::spawn_and_reap(process); !pid) return vd::fail(Error::io(std::move(pid).error()));
  return {};
}

vd::Result<void, CalendarError> clear_cache(const cal::Store& store) {
  std::error_code ec;
  fs::remove(store.directory() / cal::kCacheFile, ec);
  if (ec) return vd::fail(CalendarError::storage(ec.message()));
  return {};
}

vd::Result<std::string, CalendarError> transcript_event_url(std::string_view key) {
  const auto identity = CalendarError::message("Invalid Calendar event identity");
  auto parsed = json::parse(key);
  if (!parsed || !parsed->is_array() || parsed->as_array()->size() != 4) return vd::fail(identity);
  const json::Array& parts = *parsed->as_array();
  if (!parts[0].is_string() || !parts[1].is_string() || !parts[2].is_string()) return vd::fail(identity);
  const std::string& account = *parts[0].as_string();
  const std::string& calendar_id = *parts[1].as_string();
  std::string event_id = *parts[2].as_string();
  if (vd::trim_white_space(calendar_id).empty() || vd::trim_white_space(event_id).empty()) return vd::fail(identity);
  if (!parts[3].is_null()) {
    const std::uint64_t* start = parts[3].as_u64();
    if (start == nullptr) return vd::fail(identity);
    if (*start >= kOccurrenceLimitMs) return vd::fail(CalendarError::message("Invalid Calendar occurrence"));
    event_id += "_" + compact_utc(*start);
  }
  // URL-safe Base64 needs no further escaping in a path segment.
  std::string link = std::string("https://") + kCalendarWebHost + "/calendar/r/eventedit/" +
                     vd::base64url_encode(event_id + " " + calendar_id);
  if (!account.empty()) link += "?authuser=" + query_value(account);
  return event_url(link);
}

vd::Result<std::string, CalendarError> event_url(std::string_view link) {
  const auto refused = CalendarError::message("Invalid Calendar link");
  constexpr std::string_view scheme = "https://";
  if (vd::ascii_lower(link.substr(0, scheme.size())) != scheme) return vd::fail(refused);
  const std::string_view rest = link.substr(scheme.size());
  const std::string_view host = rest.substr(0, rest.find_first_of("/?#"));
  const std::string name = vd::ascii_lower(host);
  if (name != kCalendarWebHost && name != kGoogleWebHost) return vd::fail(refused);
  for (const char c : link) {
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f || c == '\\') return vd::fail(refused);
  }
  return std::string(link);
}

std::span<const Command> commands() { return kCommands; }

}  // namespace desktop::calendar
