// The calendar directory's files: reading (new layout, older layout, cache), writing, errors.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "adapters/calendar/calendar_store.hpp"
#include "common/files.hpp"
#include "support/temp_dir.hpp"

namespace vd::adapters::calendar {
namespace {

void write(const std::filesystem::path& path, const std::string& text) { std::ofstream(path) << text; }

std::string read(const std::filesystem::path& path) { return *vd::read_file(path); }

const char* kCacheTwoCalendars = R"({
  "calendars": [
    {"id": "me@example.com", "summary": "Me", "primary": true},
    {"id": "team", "summary": "Team", "summaryOverride": "My team"},
    {"id": 7, "summary": "no string id"},
    {"id": "bare"}
  ],
  "selected": ["me@example.com"],
  "events": [{"calendar_id": "me@example.com", "payload": {"id": "e1", "summary": "Standup"}}],
  "fetched_ms": 2000
})";

TEST(CalendarStore, EmptyDirectoryIsCreatedWithItsLockAndReadsAsTheEmptyState) {
  test::TempDir dir;
  const auto calendar_dir = dir.path() / "a" / "calendar";
  auto store = Store::open(calendar_dir);
  ASSERT_TRUE(store.ok()) << store.error().text();
  EXPECT_TRUE(std::filesystem::exists(calendar_dir / "calendar.lock"));
  auto state = store->read();
  ASSERT_TRUE(state.ok());
  EXPECT_EQ(*state, domain::CalendarState{});
}

TEST(CalendarStore, SavedStateHasTheFixedLayoutAndEnabledIsAlwaysFalse) {
  test::TempDir dir;
  write(dir / "schedules.json",
        R"({"enabled": true, "connected": true, "selected": ["x"], "last_sync_ms": 5, "error": "old",
            "recovery": "retry", "unknown": 1})");
  auto store = Store::open(dir.path());
  ASSERT_TRUE(store.ok());
  auto state = store->read();
  ASSERT_TRUE(state.ok()) << state.error().text();
  EXPECT_FALSE(state->enabled);
  EXPECT_TRUE(state->connected);
  // No cache: no calendars and no synchronisation time, whatever the file says.
  EXPECT_TRUE(state->calendars.empty());
  EXPECT_FALSE(state->last_sync_ms.has_value());

  state->enabled = true;
  ASSERT_TRUE(store->save(*state).ok());
  EXPECT_EQ(read(dir / "schedules.json"),
            "{\n  \"connected\": true,\n  \"enabled\": false,\n  \"selected\": [\n    \"x\"\n  ],\n"
            "  \"defaults\": null,\n  \"schedules\": [],\n  \"last_sync_ms\": null,\n  \"error\": \"old\",\n"
            "  \"recovery\": \"retry\"\n}");
  struct stat st {};
  ASSERT_EQ(::stat((dir / "schedules.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(CalendarStore, CacheContributesItsTimeOnlyForTheSameSelectionAndANewerFetch) {
  struct Case {
    const char* name;
    const char* schedules;
    std::optional<uint64_t> last_sync;
    bool error_cleared;
  };
  const Case cases[] = {
      {"other selection", R"({"selected": ["team"], "last_sync_ms": 1000, "error": "e", "recovery": "retry"})", 1000,
       false},
      {"same selection, same time", R"({"selected": ["me@example.com"], "last_sync_ms": 2000, "error": "e",
         "recovery": "retry"})",
       2000, false},
      {"same selection, newer fetch", R"({"selected": ["me@example.com"], "last_sync_ms": 1000, "error": "e",
         "recovery": "retry"})",
       2000, true},
      {"nothing selected", R"({"selected": [], "last_sync_ms": 1000, "error": "e", "recovery": "retry"})",
       std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    write(dir / "schedules.json", c.schedules);
    write(dir / "google-calendar-cache.json", kCacheTwoCalendars);
    auto store = Store::open(dir.path());
    ASSERT_TRUE(store.ok());
    auto state = store->read();
    ASSERT_TRUE(state.ok()) << state.error().text();
    const std::vector<domain::Calendar> expected{{"me@example.com", "Me"}, {"team", "My team"}, {"bare", "Calendar"}};
    EXPECT_EQ(state->calendars, expected);
    EXPECT_EQ(state->last_sync_ms, c.last_sync);
    EXPECT_EQ(!state->error.has_value(), c.error_cleared);
    EXPECT_EQ(!state->recovery.has_value(), c.error_cleared);
  }
}

TEST(CalendarStore, OlderLayoutIsReadOnlyUntilTheFirstSaveAndIsLeftInPlace) {
  test::TempDir dir;
  const std::string legacy =
      R"({"connected": true, "enabled": true, "calendars": [{"id": "c", "name": "C"}], "selected": [],
          "last_sync_ms": 9})";
  write(dir / "calendar.json", legacy);
  write(dir / "google-calendar-cache.json", kCacheTwoCalendars);  // not consulted on this path
  auto store = Store::open(dir.path());
  ASSERT_TRUE(store.ok());
  auto state = store->read();
  ASSERT_TRUE(state.ok()) << state.error().text();
  EXPECT_FALSE(state->enabled);
  EXPECT_EQ(state->calendars, (std::vector<domain::Calendar>{{"c", "C"}}));
  EXPECT_FALSE(state->last_sync_ms.has_value());  // nothing selected

  ASSERT_TRUE(store->save(*state).ok());
  EXPECT_EQ(read(dir / "calendar.json"), legacy);
  auto again = store->read();
  ASSERT_TRUE(again.ok());
  // From now on the calendar list comes from the cache only.
  EXPECT_EQ(again->calendars.size(), 3u);
}

TEST(CalendarStore, UnreadableFilesAreInvalidDataAndLeaveEverythingInPlace) {
  const char* broken_caches[] = {
      R"({"calendars": [], "selected": [], "events": []})",  // no fetched_ms
      R"({"calendars": [], "selected": [], "events": [{"calendar_id": "x"}], "fetched_ms": 1})",
      "not json",
  };
  for (const char* cache : broken_caches) {
    SCOPED_TRACE(cache);
    test::TempDir dir;
    write(dir / "schedules.json", R"({"selected": ["x"]})");
    write(dir / "google-calendar-cache.json", cache);
    auto store = Store::open(dir.path());
    ASSERT_TRUE(store.ok());
    auto state = store->read();
    ASSERT_FALSE(state.ok());
    EXPECT_EQ(state.error().text(), "Invalid calendar data");
    EXPECT_EQ(read(dir / "google-calendar-cache.json"), cache);
  }
}

TEST(CalendarStore, ErrorTextsAndRecoveries) {
  struct Case {
    CalendarError error;
    const char* text;
    domain::CalendarRecovery recovery;
  };
  using R = domain::CalendarRecovery;
  const Case cases[] = {
      {CalendarError::http_status(503), "Google Calendar HTTP 503; reconnect or try again", R::Retry},
      {CalendarError::reconnect(), "Reconnect Google Calendar", R::Reconnect},
      {CalendarError::selected_unavailable(), "A selected calendar is unavailable; select calendars again",
       R::SelectCalendars},
      {CalendarError::storage("open: x: Permission denied"), "Calendar storage: open: x: Permission denied", R::Retry},
      {CalendarError::invalid_data(), "Invalid calendar data", R::Retry},
      {CalendarError::message("Connect Google Calendar"), "Connect Google Calendar", R::Retry},
  };
  for (const auto& c : cases) {
    domain::CalendarState state;
    c.error.record(state);
    EXPECT_EQ(state.error, std::optional<std::string>(c.text));
    EXPECT_EQ(state.recovery, c.recovery);
  }
}

TEST(CalendarStore, CacheRoundTripsUnchanged) {
  test::TempDir dir;
  auto store = Store::open(dir.path());
  ASSERT_TRUE(store.ok());
  CalendarCache cache;
  cache.calendars = {*json::parse(R"({"id": "a", "summary": "A", "extra": {"x": [1, 2]}})")};
  cache.selected = {"a"};
  cache.events = {{"a", *json::parse(R"({"id": "e", "attendees": [{"email": "p@example.com"}]})")}};
  cache.fetched_ms = 42;
  ASSERT_TRUE(store->save_cache(cache).ok());
  auto back = store->read_cache();
  ASSERT_TRUE(back.ok() && back->has_value());
  EXPECT_EQ(**back, cache);
}

}  // namespace
}  // namespace vd::adapters::calendar
