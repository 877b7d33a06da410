#include "adapters/calendar/sync.hpp"

#include <algorithm>
#include <set>

#include "adapters/calendar/credential_access.hpp"
#include "common/time.hpp"
#include "platform/http/http.hpp"

namespace vd::adapters::calendar {
namespace http = platform::http;

namespace {

constexpr auto kRequestLimit = std::chrono::seconds(30);

bool has_insufficient_permissions(const json::Value& body) {
  const json::Value* error = body.find("error");
  if (error == nullptr) return false;
  const json::Value* errors = error->find("errors");
  if (errors == nullptr || !errors->is_array()) return false;
  for (const auto& item : *errors->as_array()) {
    const json::Value* reason = item.find("reason");
    if (reason != nullptr && reason->is_string() && *reason->as_string() == "insufficientPermissions") return true;
  }
  return false;
}

std::string with_query(const std::string& url, std::string_view name, std::string_view value) {
  std::string out = url;
  out.push_back(url.find('?') == std::string::npos ? '?' : '&');
  out += name;
  out.push_back('=');
  out += vd::platform::http::encode_form_value(value);
  return out;
}

const json::Value* primary_entry(const std::vector<json::Value>& entries) {
  for (const auto& entry : entries) {
    const json::Value* primary = entry.find("primary");
    if (primary != nullptr && primary->as_bool() != nullptr && *primary->as_bool()) return &entry;
  }
  return nullptr;
}

const std::string* string_id(const json::Value* entry) {
  if (entry == nullptr) return nullptr;
  const json::Value* id = entry->find("id");
  return id != nullptr ? id->as_string() : nullptr;
}

bool lists_calendar(const std::vector<json::Value>& entries, const std::string& id) {
  for (const auto& entry : entries) {
    const std::string* entry_id = string_id(&entry);
    if (entry_id != nullptr && *entry_id == id) return true;
  }
  return false;
}

Result<std::string, CalendarError> origin(const std::optional<std::string>& configured, const char* fallback) {
  auto base = http::base_address(configured ? std::optional<std::string_view>(*configured) : std::nullopt, fallback);
  if (!base.ok()) return fail(CalendarError::message("Calendar network unavailable"));
  return std::move(*base);
}

// Sends one request and classifies the answer: the JSON body of a 2xx answer goes to
// `body_out`; the result is the body's length.
Result<std::size_t, CalendarError> response(const http::Client& client, const http::Request& request,
                                            json::Value& body_out) {
  auto answer = client.send(request);
  if (!answer.ok()) {
    if (answer.error().kind == http::Error::Kind::TooLarge) return fail(CalendarError::message("Invalid Google response"));
    return fail(CalendarError::message("Calendar network unavailable; try again"));
  }
  if (!answer->success()) {
    // An error body that is not JSON counts as null.
    auto parsed = json::parse(answer->body);
    static const json::Value kNull;
    const json::Value& body = parsed.ok() ? *parsed : kNull;
    const json::Value* error = body.find("error");
    const bool invalid_grant = error != nullptr && error->is_string() && *error->as_string() == "invalid_grant";
    if (answer->status == 401 || invalid_grant || has_insufficient_permissions(body)) {
      return fail(CalendarError::reconnect());
    }
    return fail(CalendarError::http_status(answer->status));
  }
  auto body = json::parse(answer->body);
  if (!body.ok()) return fail(CalendarError::message("Invalid Google response"));
  body_out = std::move(*body);
  return answer->body.size();
}

// The concatenated `items` of every page of a Google list. The pages' bodies are taken out of
// `bytes_left`, the pass's allowance.
Result<std::vector<json::Value>, CalendarError> pages(const http::Client& client, const std::string& url,
                                                      const std::string& access_token, std::size_t& bytes_left) {
  std::vector<json::Value> items;
  std::set<std::string> seen;
  std::optional<std::string> token;
  for (std::size_t page = 1;; ++page) {
    http::Request request;
    request.url = token ? with_query(url, "pageToken", *token) : url;
    request.headers.push_back({"Authorization", "Bearer " + access_token});
    request.max_body_bytes = bytes_left;
    json::Value body;
    auto answered = response(client, request, body);
    if (!answered.ok()) return fail(std::move(answered).error());
    bytes_left -= *answered;
    if (const json::Value* found = body.find("items"); found != nullptr && found->is_array()) {
      for (const auto& item : *found->as_array()) items.push_back(item);
    }
    const json::Value* next = body.find("nextPageToken");
    if (next == nullptr || !next->is_string()) return items;
    // A token seen before would loop for ever; so, in effect, would an endless run of new ones.
    if (!seen.insert(*next->as_string()).second || page == kMaxPagesPerListing) {
      return fail(CalendarError::message("Invalid Calendar pagination"));
    }
    token = *next->as_string();
  }
}

}  // namespace

SyncOptions SyncOptions::from_environment(const platform::Environment& env) {
  SyncOptions options;
  options.token_base = env.get(kTokenBaseVariable);
  options.calendar_base = env.get(kCalendarBaseVariable);
  return options;
}

std::string rfc3339_utc(uint64_t unix_ms) {
  // RFC 3339 has four-digit years: a later instant is written as the last second of 9999.
  constexpr uint64_t kLastMs = 253'402'300'799'999;
  return format_time(*time_at_offset(std::min(unix_ms, kLastMs), 0), "%Y-%m-%dT%H:%M:%SZ");
}

Result<void, CalendarError> sync(domain::CalendarState& state, std::string_view service, const Store& store,
                                 const SyncOptions& options) {
  auto credentials = credential_access::read(store.directory(), service);
  if (!credentials.ok()) return fail(std::move(credentials).error());
  if (!credentials->has_value()) return fail(CalendarError::message("Connect Google Calendar"));

  auto token_origin = origin(options.token_base, kTokenDefaultBase);
  if (!token_origin.ok()) return fail(std::move(token_origin).error());
  auto calendar_origin = origin(options.calendar_base, kCalendarDefaultBase);
  if (!calendar_origin.ok()) return fail(std::move(calendar_origin).error());
  // Every request of the pass takes the client's time limit and follows no redirect.
  http::ClientOptions client_options;
  client_options.timeout = kRequestLimit;
  client_options.follow_redirects = false;
  const http::Client client(client_options);

  // Refresh: the access token lives for this pass only.
  const Credentials& c = **credentials;
  http::Request refresh;
  refresh.method = "POST";
  refresh.url = *token_origin + "/token";
  refresh.headers.push_back({"Content-Type", "application/x-www-form-urlencoded"});
  refresh.body = "client_id=" + vd::platform::http::encode_form_value(c.client.client_id) + "&client_secret=" +
                 vd::platform::http::encode_form_value(c.client.client_secret) + "&refresh_token=" + vd::platform::http::encode_form_value(c.refresh_token) +
                 "&grant_type=refresh_token";
  refresh.max_body_bytes = kMaxTokenAnswerBytes;
  json::Value token_answer;
  if (auto answered = response(client, refresh, token_answer); !answered.ok()) {
    return fail(std::move(answered).error());
  }
  const json::Value* access = token_answer.find("access_token");
  if (access == nullptr || !access->is_string()) return fail(CalendarError::reconnect());
  const std::string access_token = *access->as_string();

  const std::string api = *calendar_origin + "/calendar/v3/";
  std::size_t page_bytes_left = kMaxPageBytesPerPass;
  auto listed = pages(client, api + "users/me/calendarList", access_token, page_bytes_left);
  if (!listed.ok()) return fail(std::move(listed).error());
  const std::vector<json::Value> calendars = std::move(*listed);

  auto previous = store.read_cache();
  if (!previous.ok()) return fail(std::move(previous).error());

  // Another Google account (or no earlier list to compare with) drops the selection.
  if (!state.selected.empty()) {
    const std::string* old_primary = previous->has_value() ? string_id(primary_entry((*previous)->calendars)) : nullptr;
    const std::string* new_primary = string_id(primary_entry(calendars));
    if (old_primary == nullptr || new_primary == nullptr || *old_primary != *new_primary) {
      state.selected.clear();
      state.last_sync_ms.reset();
    }
  }

  const uint64_t now_ms = options.clock();
  const uint64_t from_ms = saturating_sub_ms(now_ms, kEventsBeforeMs);
  const uint64_t to_ms = now_ms + kEventsAfterMs;

  std::vector<CachedEvent> events;
  bool missing = false;
  std::set<std::string> fetched;  // a calendar selected twice is fetched, and cached, once
  for (const auto& id : state.selected) {
    if (!lists_calendar(calendars, id)) {
      missing = true;
      break;
    }
    if (!fetched.insert(id).second) continue;
    std::string url = api + "calendars/" + http::encode_path_segment(id) + "/events";
    url = with_query(url, "singleEvents", "true");
    url = with_query(url, "maxResults", "2500");
    url = with_query(url, "timeMin", rfc3339_utc(from_ms));
    url = with_query(url, "timeMax", rfc3339_utc(to_ms));
    auto items = pages(client, url, access_token, page_bytes_left);
    if (!items.ok()) {
      if (items.error().kind == CalendarError::Kind::HttpStatus && items.error().status == 404) {
        return fail(CalendarError::selected_unavailable());
      }
      return fail(std::move(items).error());
    }
    for (auto& item : *items) events.push_back({id, std::move(item)});
  }

  if (missing) {
    // Keep the earlier events, selection and time; only the calendar list is new. The cache read
    // above is still current: the store's lock has been held since.
    state.calendars = calendars_of(calendars);
    CalendarCache cache = previous->has_value() ? std::move(**previous) : CalendarCache{};
    cache.calendars = calendars;
    VD_TRY(store.save_cache(cache));
    return fail(CalendarError::selected_unavailable());
  }

  CalendarCache cache;
  cache.calendars = calendars;
  cache.selected = state.selected;
  cache.events = std::move(events);
  cache.fetched_ms = now_ms;
  VD_TRY(store.save_cache(cache));
  apply_cache(state, cache);
  return {};
}

}  // namespace vd::adapters::calendar
