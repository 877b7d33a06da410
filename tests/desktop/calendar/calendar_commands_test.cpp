// The calendar commands through the command table with the real engine in a temporary profile:
// the status, the choice of calendars, the one background watcher and its synchronisation
// against a loopback Google, conversation candidates from the event cache and their dismissal,
// the keyring-access probe and the event pages.

#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <thread>

#include "adapters/calendar/calendar_store.hpp"
#include "adapters/calendar/sync.hpp"
#include "adapters/calendar/watch.hpp"
#include "backend/calendar/calendar_account.hpp"
#include "backend/core/table.hpp"
#include "backend/calendar/calendar.hpp"
#include "common/files.hpp"
#include "config/profile.hpp"
#include "support/fake_google.hpp"
#include "support/keyring_session.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
namespace json = vd::json;
namespace cal = vd::adapters::calendar;
using desktop::backend::Answer;
using desktop::backend::Context;
using desktop::backend::Result;

constexpr const char* kClient = R"({"installed": {"client_id": "123-abc.apps.googleusercontent.com", "client_secret": "x"}})";
constexpr const char* kCredentials =
    R"({"client": {"client_id": "123-abc.apps.googleusercontent.com", "client_secret": "x"}, "refresh_token": "rt"})";

std::uint64_t now_ms() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

std::string rfc3339(std::uint64_t ms) { return cal::rfc3339_utc(ms); }

class CalendarCommands : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { keyring_ = vd::test::KeyringSession::start().release(); }
  static void TearDownTestSuite() {
    delete keyring_;
    keyring_ = nullptr;
  }

  CalendarCommands()
      : ctx_(dir_.path() / "state",
             desktop::backend::Bundle{desktop::backend::kBundleIdentifier, dir_.path() / "resources"},
             std::vector<std::string>{"PATH=/usr/bin:/bin", "HOME=" + dir_.path().string(),
              "DBUS_SESSION_BUS_ADDRESS=" + (keyring_ != nullptr ? keyring_->bus_address() : std::string()),
              std::string(cal::kTokenBaseVariable) + "=" + google_.server.base_url(),
              std::string(cal::kCalendarBaseVariable) + "=" + google_.server.base_url()}) {
    desktop::backend::set_oauth_client_configuration(kClient);
    fs::create_directories(dir_.path() / "profile");
    fs::create_directories(ctx_.state_directory());
    auto made = vd::config::profile::initialize(dir_.path() / "profile");
    EXPECT_TRUE(made.ok());
    desktop::backend::Connection c;
    c.managed = true;
    c.cli_path = VD_ENGINE_BINARY;
    c.working_directory = (dir_.path() / "profile").string();
    c.config_path = (dir_.path() / "profile" / "settings.json").string();
    ctx_.set_connection(c);
  }

  void SetUp() override {
    ASSERT_NE(keyring_, nullptr);
    ASSERT_TRUE(keyring_->store(service(), cal::kCredentialAccount, kCredentials));
  }

  ~CalendarCommands() override {
    // The watcher of this folder is the test's to end.
    std::error_code ec;
    if (fs::exists(folder() / cal::kWatchLockFile, ec)) {
      if (auto holders = cal::holders_of(folder() / cal::kWatchLockFile); holders.ok()) {
        for (const int32_t pid : *holders) ::kill(pid, SIGKILL);
      }
    }
    desktop::backend::set_oauth_client_configuration("{}");
  }

  std::string service() const {
    return desktop::calendar::keyring_service(desktop::backend::kBundleIdentifier, "123-abc.apps.googleusercontent.com");
  }
  fs::path folder() const { return ctx_.state_directory() / "calendar"; }

  Result<Answer> call(std::string_view name, const std::string& args = "{}") {
    const auto* command = desktop::backend::find_command(name);
    EXPECT_NE(command, nullptr) << name;
    return desktop::backend::dispatch(ctx_, *command, *json::parse(args));
  }
  json::Value answer(std::string_view name, const std::string& args = "{}") {
    auto r = call(name, args);
    EXPECT_TRUE(r.ok()) << name << ": " << (r.ok() ? "" : r.error().display());
    return r.ok() ? *json::parse(r->to_compact()) : json::Value();
  }
  std::string error(std::string_view name, const std::string& args = "{}") {
    auto r = call(name, args);
    EXPECT_FALSE(r.ok()) << name;
    return r.ok() ? std::string() : r.error().display();
  }

  void save(const vd::domain::CalendarState& state, std::optional<cal::CalendarCache> cache = std::nullopt) {
    auto store = cal::Store::open(folder());
    ASSERT_TRUE(store.ok());
    ASSERT_TRUE(store->save(state).ok());
    if (cache) { ASSERT_TRUE(store->save_cache(*cache).ok()); }
  }
  vd::domain::CalendarState stored() {
    auto store = cal::Store::open(folder());
    EXPECT_TRUE(store.ok());
    auto s = store->read();
    return s.ok() ? *s : vd::domain::CalendarState{};
  }

  // A connected state whose last fetch listed both calendars of the fake, for `selected`.
  static std::pair<vd::domain::CalendarState, cal::CalendarCache> synced(std::vector<std::string> selected,
                                                                          std::vector<cal::CachedEvent> events = {}) {
    // One instant for both: a cache fetched after the state's last sync would stand for a newer sync.
    const auto now = now_ms();
    vd::domain::CalendarState s;
    s.connected = true;
    s.enabled = true;
    s.calendars = {{"me@example.com", "Me"}, {"team", "Team"}};
    s.selected = selected;
    s.last_sync_ms = now;
    cal::CalendarCache cache;
    cache.calendars = {*json::parse(R"({"id": "me@example.com", "summary": "Me", "primary": true})"),
                       *json::parse(R"({"id": "team", "summary": "Team"})")};
    cache.selected = std::move(selected);
    cache.events = std::move(events);
    cache.fetched_ms = now;
    return {s, cache};
  }

  // The processes that hold the watcher lock of the folder, once they are `count`.
  std::vector<int32_t> watchers_once(std::size_t count) {
    std::vector<int32_t> found;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      if (auto holders = cal::holders_of(folder() / cal::kWatchLockFile); holders.ok()) {
        found = *holders;
        if (found.size() == count) return found;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return found;
  }

  static vd::test::KeyringSession* keyring_;
  vd::test::TempDir dir_;
  vd::test::FakeGoogle google_;  // its calendars: "me@example.com" (primary) and "team"
  Context ctx_;
};

vd::test::KeyringSession* CalendarCommands::keyring_ = nullptr;

TEST_F(CalendarCommands, StatusListsCalendarsAndAsksTheKeyringWhetherConnected) {
  auto [state, cache] = synced({"team"});
  state.error = "Calendar network unavailable; try again";
  state.recovery = vd::domain::CalendarRecovery::Retry;
  save(state, cache);
  const json::Value status = answer("calendar_status");
  EXPECT_EQ(status.to_compact(),
            R"({"calendars":[{"id":"me@example.com","name":"Me"},{"id":"team","name":"Team"}],"configured":true,"connected":true,)"
            R"("error":"Calendar network unavailable; try again","last_sync_ms":)" +
                std::to_string(*state.last_sync_ms) + R"(,"recovery":"retry","selected":["team"]})");

  // The item removed by hand: not connected, though the file still says so.
  ASSERT_TRUE(keyring_->remove(service(), cal::kCredentialAccount));
  EXPECT_EQ(*answer("calendar_status").find("connected"), json::Value(false));
  EXPECT_TRUE(stored().connected);
}

// A build without a calendar client says so in its status, before anyone tries to connect; it
// holds no credentials, so it answers not connected without asking the keyring.
TEST_F(CalendarCommands, StatusOfABuildWithoutAClientSaysItIsNotConfigured) {
  auto [state, cache] = synced({"team"});
  save(state, cache);
  for (const char* configuration : {"{}", R"({"installed":{"client_id":"id"}})"}) {
    desktop::backend::set_oauth_client_configuration(configuration);
    const json::Value status = answer("calendar_status");
    EXPECT_EQ(*status.find("configured"), json::Value(false)) << configuration;
    EXPECT_EQ(*status.find("connected"), json::Value(false)) << configuration;
    EXPECT_EQ(*status.find("selected"), *json::parse(R"(["team"])")) << configuration;
  }
  desktop::backend::set_oauth_client_configuration(kClient);
  EXPECT_EQ(*answer("calendar_status").find("configured"), json::Value(true));
}

TEST_F(CalendarCommands, ConfigureTakesOnlyListedCalendarsAndChangesNothingOtherwise) {
  auto [state, cache] = synced({"team"});
  save(state, cache);
  for (const char* foreign : {R"(["elsewhere"])", R"(["team", "Team"])", R"(["me@example.com "])"}) {
    EXPECT_EQ(error("calendar_configure", std::string(R"({"selected": )") + foreign + "}"), "Unknown calendar") << foreign;
    EXPECT_EQ(stored().selected, std::vector<std::string>{"team"});
    EXPECT_TRUE(stored().last_sync_ms.has_value());
  }
  // No watcher was started for a refused choice.
  EXPECT_FALSE(fs::exists(folder() / cal::kOwnerFile));
}

TEST_F(CalendarCommands, OneWatcherRunsAndFetchesACalendarSelectedTwiceOnce) {
  auto [state, cache] = synced({});
  save(state, cache);
  const json::Value configured = answer("calendar_configure", R"({"selected": ["me@example.com", "me@example.com"]})");
  EXPECT_EQ(*configured.find("selected"), *json::parse(R"(["me@example.com", "me@example.com"])"));
  EXPECT_EQ(*configured.find("last_sync_ms"), json::Value());

  // The engine's watcher takes the folder and synchronises at once.
  const std::vector<int32_t> first = watchers_once(1);
  ASSERT_EQ(first.size(), 1U);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!stored().last_sync_ms && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(stored().last_sync_ms.has_value()) << stored().error.value_or("");
  EXPECT_EQ(google_.events_of("me@example.com"), 1);

  // A second launch leaves the running watcher of the same service as the only one.
  ASSERT_TRUE(desktop::calendar::launch(ctx_).ok());
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(watchers_once(1), first);
  EXPECT_FALSE(stored().error.has_value()) << *stored().error;
}

TEST_F(CalendarCommands, SyncRecordsItsFailureInTheStatusInsteadOfFailing) {
  auto [state, cache] = synced({"team"});
  save(state, cache);
  ASSERT_TRUE(keyring_->remove(service(), cal::kCredentialAccount));
  const json::Value status = answer("calendar_sync");
  EXPECT_EQ(*status.find("error"), json::Value("Connect Google Calendar"));
  EXPECT_EQ(*status.find("recovery"), json::Value("retry"));
  EXPECT_EQ(stored().error, "Connect Google Calendar");
}

TEST_F(CalendarCommands, ACachedEventIsACandidateUntilDismissed) {
  const std::uint64_t now = now_ms();
  cal::CachedEvent event{"team", *json::parse(R"({"id": "ev1", "summary": "Planning", "status": "confirmed",
      "start": {"dateTime": ")" + rfc3339(now - 3'600'000) + R"("}, "end": {"dateTime": ")" + rfc3339(now - 1'800'000) +
      R"("}, "attendees": [{"email": "ann@example.com", "displayName": "Ann"}]})")};
  auto [state, cache] = synced({"team"}, {event});
  save(state, cache);

  const std::string id = R"(["me@example.com","team","ev1",null])";
  auto ids = [&] {
    std::vector<std::string> out;
    const json::Value report = answer("conversation_candidates");
    for (const json::Value& c : *report.find("candidates")->as_array()) out.push_back(*c.find("id")->as_string());
    return out;
  };
  EXPECT_EQ(ids(), std::vector<std::string>{id});

  const std::string args = json::Value(json::Object{{"id", json::Value(id)}, {"dismissed", json::Value(true)}}).to_compact();
  EXPECT_TRUE(call("dismiss_conversation_candidate", args).ok());
  EXPECT_TRUE(call("dismiss_conversation_candidate", args).ok());
  EXPECT_TRUE(ids().empty());
  // Kept across runs: the set on disk, once.
  EXPECT_EQ(*vd::read_file(folder() / "dismissed-candidates.json"),
            "[\n  " + json::Value(id).to_compact() + "\n]");

  const std::string restore =
      json::Value(json::Object{{"id", json::Value(id)}, {"dismissed", json::Value(false)}}).to_compact();
  EXPECT_TRUE(call("dismiss_conversation_candidate", restore).ok());
  EXPECT_EQ(ids(), std::vector<std::string>{id});
}

TEST_F(CalendarCommands, CredentialAccessIsPendingWhileAnyoneHoldsItsLock) {
  EXPECT_EQ(answer("calendar_credential_access"), json::Value(false));  // no lock file yet
  fs::create_directories(folder());
  const int fd = ::open((folder() / cal::kCredentialLockFile).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(answer("calendar_credential_access"), json::Value(false));
  ASSERT_EQ(::flock(fd, LOCK_SH), 0);
  EXPECT_EQ(answer("calendar_credential_access"), json::Value(true));
  ::close(fd);
  EXPECT_EQ(answer("calendar_credential_access"), json::Value(false));
}

class RecordingOpener final : public desktop::backend::Opener {
 public:
  Result<void> open(const fs::path&) override { return {}; }
  Result<void> reveal(const fs::path&) override { return {}; }
  Result<void> open_link(const std::string& url) override {
    links.push_back(url);
    if (refuse) return vd::fail(desktop::backend::Error::invalid("Could not open service link"));
    return {};
  }
  std::vector<std::string> links;
  bool refuse = false;
};

TEST_F(CalendarCommands, EventPagesNeedNoManagedProfileAndCheckTheKey) {
  auto opener = std::make_shared<RecordingOpener>();
  ctx_.opener = opener;
  auto c = *ctx_.configured();
  c.managed = false;
  ctx_.set_connection(c);
  const std::string needs = "Calendar requires a managed profile without recording references";
  EXPECT_EQ(error("calendar_status"), needs);
  EXPECT_EQ(error("calendar_credential_access"), needs);

  EXPECT_TRUE(call("calendar_open_event", R"({"key": "[\"\",\"team\",\"ev1\",null]"})").ok());
  ASSERT_EQ(opener->links.size(), 1U);
  EXPECT_EQ(opener->links[0], "https://calendar.google.com/calendar/r/eventedit/ZXYxIHRlYW0");

  EXPECT_EQ(error("calendar_open_event", R"({"key": "ev1"})"), "Invalid Calendar event identity");
  EXPECT_EQ(opener->links.size(), 1U);  // nothing was opened
  opener->refuse = true;
  EXPECT_EQ(error("calendar_open_event", R"({"key": "[\"\",\"team\",\"ev1\",null]"})"), "Could not open Calendar event");
}

TEST(CalendarEventLink, KeysBecomeGoogleCalendarPages) {
  struct Case {
    std::string key;
    std::string link_or_error;
  };
  // 1715934600000: 2024-05-17T08:30:00Z.
  const Case cases[] = {
      {R"(["","team","ev1",null])", "https://calendar.google.com/calendar/r/eventedit/ZXYxIHRlYW0"},
      {R"(["me@example.com","team","ser",1715934600000])",
       "https://calendar.google.com/calendar/r/eventedit/c2VyXzIwMjQwNTE3VDA4MzAwMFogdGVhbQ?authuser=me%40example.com"},
      {R"(["","team","ser",253402300799999])", "https://calendar.google.com/calendar/r/eventedit/"
                                              "c2VyXzk5OTkxMjMxVDIzNTk1OVogdGVhbQ"},
      {R"(["","team","ser",253402300800000])", "Invalid Calendar occurrence"},
      {R"(["","  ","ev1",null])", "Invalid Calendar event identity"},
      {R"(["","team"," ",null])", "Invalid Calendar event identity"},
      {R"(["","team","ev1"])", "Invalid Calendar event identity"},
      {R"(["","team","ev1",-1])", "Invalid Calendar event identity"},
      {"not json", "Invalid Calendar event identity"},
  };
  for (const Case& c : cases) {
    auto link = desktop::calendar::transcript_event_url(c.key);
    EXPECT_EQ(link.ok() ? *link : link.error().text(), c.link_or_error) << c.key;
  }
  for (const char* bad : {"http://calendar.google.com/x", "https://evil.example/calendar", "https://calendar.google.com.evil/x",
                          "https://user@calendar.google.com/x", "javascript:alert(1)"}) {
    EXPECT_FALSE(desktop::calendar::event_url(bad).ok()) << bad;
  }
  EXPECT_TRUE(desktop::calendar::event_url("https://www.google.com/calendar/event?eid=x").ok());
}

}  // namespace
