// One synchronisation pass against a loopback fake of Google's token and Calendar endpoints,
// with the connection stored in a private keyring.

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <mutex>

#include "adapters/calendar/credential_access.hpp"
#include "adapters/calendar/sync.hpp"
#include "common/files.hpp"
#include "support/fake_google.hpp"
#include "support/fake_server.hpp"
#include "support/keyring_session.hpp"
#include "support/temp_dir.hpp"

namespace vd::adapters::calendar {
namespace {

constexpr const char* kService = "com.example.zozovezor.calendar";
constexpr const char* kCredentials =
    R"({"client": {"client_id": "cid", "client_secret": "s3cret&="}, "refresh_token": "rt/1 2"})";
constexpr uint64_t kNow = 1'765'584'000'000;  // 2025-12-13T00:00:00Z

using test::FakeGoogle;

class CalendarSync : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { keyring_ = test::KeyringSession::start().release(); }
  static void TearDownTestSuite() {
    delete keyring_;
    keyring_ = nullptr;
  }
  void SetUp() override {
    ASSERT_NE(keyring_, nullptr);
    ASSERT_TRUE(keyring_->store(kService, "calendar-v1", kCredentials));
    options_.token_base = google_.server.base_url();
    options_.calendar_base = google_.server.base_url();
    options_.clock = [] { return kNow; };
  }

  void write(const std::string& name, const std::string& text) { std::ofstream(dir_ / name) << text; }
  std::string read(const std::string& name) { return *vd::read_file(dir_ / name); }

  // A previous cache that names the same primary calendar.
  void previous_cache() {
    write("google-calendar-cache.json",
          R"({"calendars": [{"id": "me@example.com", "primary": true}], "selected": ["me@example.com"],
              "events": [{"calendar_id": "me@example.com", "payload": {"id": "old"}}], "fetched_ms": 7})");
  }

  Result<void, CalendarError> pass(domain::CalendarState& state) {
    auto store = Store::open(dir_.path());
    EXPECT_TRUE(store.ok());
    return sync(state, kService, *store, options_);
  }

  static test::KeyringSession* keyring_;
  test::TempDir dir_;
  FakeGoogle google_;
  SyncOptions options_;
};

test::KeyringSession* CalendarSync::keyring_ = nullptr;

TEST_F(CalendarSync, FetchesEveryPageOfEachSelectedCalendarAndWritesTheCache) {
  previous_cache();
  google_.list_pages = {
      R"({"items": [{"id": "me@example.com", "summary": "Me", "primary": true}], "nextPageToken": "p1"})",
      R"({"items": [{"id": "team/1 #x", "summaryOverride": "Team"}, {"id": 3}]})"};
  google_.events["me@example.com"] = {{200, R"({"items": [{"id": "e1"}], "nextPageToken": "n 1"})"},
                                      {200, R"({"items": [{"id": "e2"}]})"}};
  google_.events["team/1 #x"] = {{200, R"({"items": [{"id": "t1"}]})"}};
  domain::CalendarState state;
  state.selected = {"me@example.com", "team/1 #x"};
  state.error = "old";
  state.recovery = domain::CalendarRecovery::Retry;

  auto done = pass(state);
  ASSERT_TRUE(done.ok()) << done.error().text();
  EXPECT_EQ(state.last_sync_ms, kNow);
  EXPECT_FALSE(state.error.has_value());
  EXPECT_FALSE(state.recovery.has_value());
  EXPECT_EQ(state.calendars, (std::vector<domain::Calendar>{{"me@example.com", "Me"}, {"team/1 #x", "Team"}}));

  const auto requests = google_.server.requests();
  ASSERT_EQ(requests.size(), 6u);  // token, two list pages, two + one event pages, strictly in order
  EXPECT_EQ(requests[0].body,
            "client_id=cid&client_secret=s3cret%26%3D&refresh_token=rt%2F1+2&grant_type=refresh_token");
  EXPECT_EQ(requests[1].header("Authorization"), "Bearer tok");
  EXPECT_EQ(requests[2].target, "/calendar/v3/users/me/calendarList?pageToken=p1");
  EXPECT_EQ(requests[3].target,
            "/calendar/v3/calendars/me%40example.com/events?singleEvents=true&maxResults=2500"
            "&timeMin=2025-12-12T00%3A00%3A00Z&timeMax=2025-12-27T00%3A00%3A00Z");
  EXPECT_EQ(requests[4].target, requests[3].target + "&pageToken=n+1");
  EXPECT_EQ(requests[5].target.substr(0, 40), "/calendar/v3/calendars/team%2F1%20%23x/e");

  auto store = Store::open(dir_.path());
  auto cache = store->read_cache();
  ASSERT_TRUE(cache.ok() && cache->has_value());
  EXPECT_EQ((*cache)->selected, state.selected);
  EXPECT_EQ((*cache)->fetched_ms, kNow);
  ASSERT_EQ((*cache)->calendars.size(), 3u);  // the entry without a string id is kept in the cache
  ASSERT_EQ((*cache)->events.size(), 3u);
  EXPECT_EQ((*cache)->events[2].calendar_id, "team/1 #x");
  EXPECT_EQ((*cache)->events[1].payload, *json::parse(R"({"id": "e2"})"));
}

TEST_F(CalendarSync, AnswersAreClassifiedIntoTheUserFacingErrors) {
  struct Case {
    const char* name;
    int token_status;
    const char* token_body;
    std::pair<int, std::string> events;
    const char* text;
    domain::CalendarRecovery recovery;
  };
  using R = domain::CalendarRecovery;
  const Case cases[] = {
      {"invalid grant", 400, R"({"error": "invalid_grant"})", {200, "{}"}, "Reconnect Google Calendar", R::Reconnect},
      {"other token error", 400, R"({"error": "invalid_request"})", {200, "{}"},
       "Google Calendar HTTP 400; reconnect or try again", R::Retry},
      {"unauthorised", 401, "not json", {200, "{}"}, "Reconnect Google Calendar", R::Reconnect},
      {"no access token", 200, R"({"token_type": "Bearer"})", {200, "{}"}, "Reconnect Google Calendar", R::Reconnect},
      {"token answer not json", 200, "<html>", {200, "{}"}, "Invalid Google response", R::Retry},
      {"missing permission", 200, R"({"access_token": "t"})",
       {403, R"({"error": {"errors": [{"reason": "insufficientPermissions"}]}})"}, "Reconnect Google Calendar",
       R::Reconnect},
      {"forbidden otherwise", 200, R"({"access_token": "t"})", {403, R"({"error": {"errors": [{"reason": "x"}]}})"},
       "Google Calendar HTTP 403; reconnect or try again", R::Retry},
      {"events gone", 200, R"({"access_token": "t"})", {404, "{}"},
       "A selected calendar is unavailable; select calendars again", R::SelectCalendars},
      {"repeated page token", 200, R"({"access_token": "t"})", {200, R"({"items": [], "nextPageToken": "A"})"},
       "Invalid Calendar pagination", R::Retry},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    std::ofstream(dir / "google-calendar-cache.json")
        << R"({"calendars": [{"id": "me@example.com", "primary": true}], "selected": [], "events": [], "fetched_ms": 1})";
    const std::string cache_before = *vd::read_file(dir / "google-calendar-cache.json");
    {
      std::lock_guard lock(google_.mutex);
      google_.token_status = c.token_status;
      google_.token_body = c.token_body;
      google_.events["me@example.com"] = {c.events};
      google_.served.clear();
    }
    domain::CalendarState state;
    state.selected = {"me@example.com"};
    auto store = Store::open(dir.path());
    ASSERT_TRUE(store.ok());
    auto done = sync(state, kService, *store, options_);
    ASSERT_FALSE(done.ok());
    EXPECT_EQ(done.error().text(), c.text);
    EXPECT_EQ(done.error().recovery(), c.recovery);
    EXPECT_EQ(*vd::read_file(dir / "google-calendar-cache.json"), cache_before);
    // The stored secrets never reach an error text.
    EXPECT_EQ(done.error().text().find("s3cret"), std::string::npos);
  }
}

TEST_F(CalendarSync, RunawayAnswersEndThePassWithinItsBounds) {
  previous_cache();
  const std::string cache_before = read("google-calendar-cache.json");
  constexpr std::uint64_t kHuge = std::uint64_t{1} << 30;
  const test::FakeServer::Handler streamed = [](const test::ReceivedRequest&, httplib::Response& res) {
    test::reply_streamed(res, kHuge);
  };
  // Valid pages, each naming a new next page, padded with blanks to `padding` bytes more.
  const auto endless = [](std::size_t padding) -> test::FakeServer::Handler {
    return [padding, n = std::make_shared<std::atomic<int>>(0)](const test::ReceivedRequest&, httplib::Response& res) {
      test::reply_json(res, 200,
                       R"({"items": [{"id": "e"}], "nextPageToken": "t)" + std::to_string((*n)++) + "\"}" +
                           std::string(padding, ' '));
    };
  };
  constexpr std::size_t kPadding = 9 << 20;
  const char* kEvents = "/calendar/v3/calendars/(.+)/events";
  struct Case {
    const char* name;
    const char* method;
    const char* path;
    test::FakeServer::Handler handler;
    const char* text;
    std::size_t event_requests;
  };
  const Case cases[] = {
      {"token answer", "POST", "/token", streamed, "Invalid Google response", 0},
      {"calendar list", "GET", "/calendar/v3/users/me/calendarList", streamed, "Invalid Google response", 0},
      {"events page", "GET", kEvents, streamed, "Invalid Google response", 1},
      {"endless page tokens", "GET", kEvents, endless(0), "Invalid Calendar pagination", kMaxPagesPerListing},
      {"pages beyond the pass's allowance", "GET", kEvents, endless(kPadding), "Invalid Google response",
       kMaxPageBytesPerPass / kPadding + 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeGoogle google;
    google.server.route(c.method, c.path, c.handler);
    SyncOptions options = options_;
    options.token_base = google.server.base_url();
    options.calendar_base = google.server.base_url();
    domain::CalendarState state;
    state.selected = {"me@example.com"};
    auto store = Store::open(dir_.path());
    ASSERT_TRUE(store.ok());
    auto done = sync(state, kService, *store, options);
    ASSERT_FALSE(done.ok());
    EXPECT_EQ(done.error().text(), c.text);
    EXPECT_EQ(done.error().recovery(), domain::CalendarRecovery::Retry);
    std::size_t event_requests = 0;
    for (const auto& r : google.server.requests()) event_requests += r.path.ends_with("/events") ? 1 : 0;
    EXPECT_EQ(event_requests, c.event_requests);
    EXPECT_EQ(read("google-calendar-cache.json"), cache_before);
  }
}

TEST_F(CalendarSync, AnotherAccountOrNoEarlierListClearsTheSelectionWithoutAnError) {
  const char* previous[] = {
      nullptr,  // no earlier cache
      R"({"calendars": [{"id": "other@example.com", "primary": true}], "selected": [], "events": [], "fetched_ms": 1})",
  };
  for (const char* cache : previous) {
    SCOPED_TRACE(cache ? cache : "no cache");
    std::filesystem::remove(dir_ / "google-calendar-cache.json");
    if (cache) write("google-calendar-cache.json", cache);
    domain::CalendarState state;
    state.selected = {"me@example.com"};
    state.last_sync_ms = 5;
    auto done = pass(state);
    ASSERT_TRUE(done.ok()) << done.error().text();
    EXPECT_TRUE(state.selected.empty());
    EXPECT_FALSE(state.last_sync_ms.has_value());
    auto written = json::parse(read("google-calendar-cache.json"));
    ASSERT_TRUE(written.ok());
    EXPECT_EQ(written->find("events")->as_array()->size(), 0u);
  }
}

TEST_F(CalendarSync, ASelectedCalendarMissingFromTheListKeepsTheEarlierEvents) {
  previous_cache();
  domain::CalendarState state;
  state.selected = {"me@example.com", "gone"};
  google_.events["me@example.com"] = {{200, R"({"items": [{"id": "new"}]})"}};
  auto done = pass(state);
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error().kind, CalendarError::Kind::SelectedCalendarUnavailable);
  EXPECT_EQ(state.calendars.size(), 2u);
  auto store = Store::open(dir_.path());
  auto cache = store->read_cache();
  ASSERT_TRUE(cache.ok() && cache->has_value());
  EXPECT_EQ((*cache)->calendars.size(), 2u);
  EXPECT_EQ((*cache)->fetched_ms, 7u);
  EXPECT_EQ((*cache)->selected, std::vector<std::string>{"me@example.com"});
  ASSERT_EQ((*cache)->events.size(), 1u);
  EXPECT_EQ((*cache)->events[0].payload, *json::parse(R"({"id": "old"})"));
}

TEST_F(CalendarSync, WindowStartsAtTheEpochEarlyInTime) {
  previous_cache();
  options_.clock = [] { return uint64_t{3'600'000}; };
  domain::CalendarState state;
  state.selected = {"me@example.com"};
  google_.events["me@example.com"] = {{200, R"({"items": []})"}};
  ASSERT_TRUE(pass(state).ok());
  EXPECT_NE(google_.server.requests().back().target.find("timeMin=1970-01-01T00%3A00%3A00Z&timeMax=1970-01-15T01"),
            std::string::npos);
}

TEST_F(CalendarSync, NoStoredConnectionMeansDisconnected) {
  ASSERT_TRUE(keyring_->remove(kService, "calendar-v1"));
  auto connected_now = connected(kService, dir_.path());
  ASSERT_TRUE(connected_now.ok());
  EXPECT_FALSE(*connected_now);
  domain::CalendarState state;
  auto done = pass(state);
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error().text(), "Connect Google Calendar");
  EXPECT_EQ(google_.server.request_count(), 0u);

  ASSERT_TRUE(keyring_->store(kService, "calendar-v1", R"({"client": {"client_id": "x"}})"));
  auto bad = credential_access::read(dir_.path(), kService);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().text(), "Invalid calendar data");
}

TEST(CalendarSyncText, TimestampsAreWholeSecondsInUtc) {
  EXPECT_EQ(rfc3339_utc(0), "1970-01-01T00:00:00Z");
  EXPECT_EQ(rfc3339_utc(1'765'584'000'999), "2025-12-13T00:00:00Z");
}

}  // namespace
}  // namespace vd::adapters::calendar
