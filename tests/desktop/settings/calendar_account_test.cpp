// The calendar choice and connection, candidate dismissal against the real calendar store, and
// the order of the passkey registration's account steps against a fake account service.

#include <mutex>

#include "adapters/calendar/calendar_store.hpp"
#include "backend/calendar/calendar_account.hpp"
#include "desktop/settings/settings_fixture.hpp"

namespace {

namespace fs = std::filesystem;
namespace cal = vd::adapters::calendar;
using vd::settings_test::Desktop;

class Calendar : public Desktop {
 protected:
  ~Calendar() override {
    desktop::backend::set_calendar_link(nullptr);
    desktop::backend::set_oauth_client_configuration("{}");
  }
  fs::path folder() const { return ctx_.state_directory() / "calendar"; }
  void store_state(const vd::domain::CalendarState& state) {
    auto store = cal::Store::open(folder());
    ASSERT_TRUE(store.ok());
    ASSERT_TRUE(store->save(state).ok());
    // The calendar list comes from the last fetch.
    cal::CalendarCache cache;
    for (const auto& c : state.calendars) {
      vd::json::Object entry;
      entry["id"] = vd::json::Value(c.id);
      entry["summary"] = vd::json::Value(c.name);
      cache.calendars.emplace_back(std::move(entry));
    }
    cache.selected = state.selected;
    cache.fetched_ms = 5;
    ASSERT_TRUE(store->save_cache(cache).ok());
  }
  vd::domain::CalendarState stored() {
    auto store = cal::Store::open(folder());
    EXPECT_TRUE(store.ok());
    auto s = store->read();
    EXPECT_TRUE(s.ok());
    return s.ok() ? *s : vd::domain::CalendarState{};
  }
  static vd::domain::CalendarState two_calendars() {
    vd::domain::CalendarState s;
    s.connected = true;
    s.calendars = {{"work", "Work"}, {"home", "Home"}};
    s.selected = {"work"};
    s.last_sync_ms = 5;
    return s;
  }
};

TEST_F(Calendar, DismissedSetIsUniqueSortedAndRewritten) {
  managed();
  const fs::path file = folder() / "dismissed-candidates.json";
  EXPECT_EQ(ok("dismiss_conversation_candidate", R"({"id":"never","dismissed":false})"), "null");
  EXPECT_EQ(read(file), "[]");
  for (const char* id : {"b", "a", "b"}) {
    EXPECT_EQ(ok("dismiss_conversation_candidate", std::string(R"({"id":")") + id + R"(","dismissed":true})"), "null");
  }
  EXPECT_EQ(read(file), "[\n  \"a\",\n  \"b\"\n]");
  ok("dismiss_conversation_candidate", R"({"id":"b","dismissed":false})");
  EXPECT_EQ(read(file), "[\n  \"a\"\n]");
  write(file, R"({"not":"a list"})");
  EXPECT_FALSE(failure("dismiss_conversation_candidate", R"({"id":"c","dismissed":true})").empty());
  EXPECT_EQ(read(file), R"({"not":"a list"})");
}

TEST_F(Calendar, NeedsAManagedProfileWithoutReferences) {
  managed("/recordings/reference");
  for (const auto& [name, args] : std::vector<std::pair<const char*, const char*>>{
           {"dismiss_conversation_candidate", R"({"id":"a","dismissed":true})"},
           {"calendar_configure", R"({"selected":[]})"},
           {"calendar_connect", "{}"}}) {
    EXPECT_EQ(failure(name, args), "Calendar requires a managed profile without recording references") << name;
  }
  EXPECT_FALSE(fs::exists(folder()));
}

struct FakeLink : desktop::backend::CalendarLink {
  vd::Result<void, cal::CalendarError> connect(const fs::path&, const cal::OAuthClient& client) override {
    client_id = client.client_id;
    return {};
  }
  vd::Result<void, cal::CalendarError> sync(vd::domain::CalendarState&, const cal::Store&) override {
    return vd::fail(cal::CalendarError::reconnect());
  }
  desktop::backend::Result<void> launch(const desktop::backend::Context&) override {
    ++launches;
    return {};
  }
  std::string client_id;
  int launches = 0;
};

TEST_F(Calendar, ConfigureChecksEveryIdAndClearsTheSyncTime) {
  managed();
  auto link = std::make_shared<FakeLink>();
  desktop::backend::set_calendar_link(link);
  store_state(two_calendars());
  const auto before = stored();
  EXPECT_EQ(before.calendars.size(), 2u);
  EXPECT_EQ(failure("calendar_configure", R"({"selected":["home","gone"]})"), "Unknown calendar");
  EXPECT_EQ(stored(), before);
  EXPECT_EQ(link->launches, 0);  // a refused choice starts no watcher

  EXPECT_EQ(ok("calendar_configure", R"({"selected":["home","work"]})"),
            R"({"connected":true,"calendars":[{"id":"work","name":"Work"},{"id":"home","name":"Home"}],)"
            R"("selected":["home","work"],"last_sync_ms":null,"error":null,"recovery":null,"configured":false})");
  EXPECT_EQ(stored().selected, (std::vector<std::string>{"home", "work"}));
  EXPECT_FALSE(stored().last_sync_ms);
  EXPECT_NE(ok("calendar_configure", R"({"selected":[]})").find(R"("selected":[])"), std::string::npos);
  EXPECT_EQ(link->launches, 2);
}

TEST_F(Calendar, ConnectNeedsTheBuildsClientAndKeepsAFailedFirstSync) {
  managed();
  auto link = std::make_shared<FakeLink>();
  desktop::backend::set_calendar_link(link);
  for (const char* configuration : {"{}", R"({"installed":{"client_id":"id"}})"}) {
    desktop::backend::set_oauth_client_configuration(configuration);
    EXPECT_EQ(failure("calendar_connect"), "Google Calendar is not configured in this build") << configuration;
  }
  EXPECT_TRUE(link->client_id.empty());

  desktop::backend::set_oauth_client_configuration(R"({"installed":{"client_id":"id","client_secret":"s"}})");
  const std::string status = ok("calendar_connect");
  EXPECT_EQ(link->client_id, "id");
  EXPECT_NE(status.find(R"("connected":true)"), std::string::npos) << status;
  EXPECT_NE(status.find(R"("recovery":"reconnect")"), std::string::npos) << status;
  EXPECT_EQ(link->launches, 1);
  EXPECT_TRUE(stored().connected);
  EXPECT_TRUE(stored().error);
}

// Records every account step; answers as each case sets it.
struct FakeAccount : desktop::backend::AccountService {
  using R = desktop::backend::AccountResult<AccountService::SignIn>;
  std::optional<std::string> token = "current";
  bool has_session = true;
  R sign_in_answer = SignIn{std::string("fresh")};
  desktop::backend::AccountResult<void> confirm_answer = {};
  desktop::backend::AccountResult<void> register_answer = {};
  std::vector<std::string> steps;

  desktop::backend::AccountResult<std::optional<std::string>> stored_token() override { return token; }
  desktop::backend::AccountResult<std::optional<Session>> session(const std::string& t) override {
    steps.push_back("session " + t);
    if (!has_session) return std::optional<Session>();
    return std::optional<Session>(Session{"u1", "me@example.com"});
  }
  R passkey_sign_in(const std::atomic<bool>&) override {
    steps.push_back("passkey sign-in");
    return sign_in_answer;
  }
  R sign_in(const std::string& email, const std::string& code) override {
    steps.push_back("sign-in " + email + " [" + code + "]");
    return sign_in_answer;
  }
  desktop::backend::AccountResult<void> confirm_reauthentication(const std::string& c, const std::string& f) override {
    steps.push_back("confirm " + c + " " + f);
    return confirm_answer;
  }
  void sign_out(const std::string& t) override { steps.push_back("sign-out " + t); }
  desktop::backend::AccountResult<void> register_passkey(const std::string& t, const std::atomic<bool>&) override {
    steps.push_back("register " + t);
    return register_answer;
  }
  void bring_main_window_to_front() override { steps.push_back("front"); }
};

class Passkey : public Desktop {
 protected:
  ~Passkey() override { desktop::backend::set_account_service(nullptr); }
};

TEST_F(Passkey, AccountStepsInOrder) {
  struct Case {
    const char* name;
    const char* args;
    std::function<void(FakeAccount&)> setup;
    const char* error;  // empty: success
    std::vector<std::string> steps;
  };
  const std::vector<Case> cases = {
      {"no session stored", "{}", [](FakeAccount& a) { a.token.reset(); }, "auth_unavailable", {}},
      {"plain registration", "{}", [](FakeAccount&) {}, "", {"register current", "front"}},
      {"unknown method", R"({"reauth":"sms"})", [](FakeAccount&) {}, "auth_invalid_response", {"session current"}},
      {"session gone", R"({"reauth":"email"})", [](FakeAccount& a) { a.has_session = false; }, "auth_unavailable",
       {"session current"}},
      {"email without code", R"({"reauth":"email"})", [](FakeAccount&) {}, "",
       {"session current", "sign-in me@example.com []", "confirm current fresh", "register current", "front"}},
      {"sign-in without token", R"({"reauth":"passkey"})",
       [](FakeAccount& a) { a.sign_in_answer = desktop::backend::AccountService::SignIn{}; }, "auth_invalid_response",
       {"session current", "passkey sign-in"}},
      {"confirmation refused", R"({"reauth":"email","otp":"123456"})",
       [](FakeAccount& a) { a.confirm_answer = vd::fail(std::string("auth_reauthentication_failed")); },
       "auth_reauthentication_failed",
       {"session current", "sign-in me@example.com [123456]", "confirm current fresh", "sign-out fresh"}},
      {"registration refused", "{}",
       [](FakeAccount& a) { a.register_answer = vd::fail(std::string("auth_passkey_failed")); }, "auth_passkey_failed",
       {"register current", "front"}},
  };
  for (const Case& c : cases) {
    auto account = std::make_shared<FakeAccount>();
    c.setup(*account);
    desktop::backend::set_account_service(account);
    auto r = call("account_passkey_register", c.args);
    if (*c.error == '\0') {
      EXPECT_TRUE(r.ok()) << c.name << ": " << (r.ok() ? "" : r.error().display());
    } else {
      EXPECT_FALSE(r.ok()) << c.name;
      if (!r.ok()) {
        EXPECT_EQ(r.error().display(), c.error) << c.name;
      }
    }
    EXPECT_EQ(account->steps, c.steps) << c.name;
  }
  // A second flow while one runs is refused; the running one is not disturbed.
  {
    std::lock_guard lock(desktop::backend::passkey_flow().lock);
    desktop::backend::passkey_flow().running_cancel = std::make_shared<std::atomic<bool>>(false);
  }
  desktop::backend::set_account_service(std::make_shared<FakeAccount>());
  EXPECT_EQ(failure("account_passkey_register"), "auth_passkey_in_progress");
  EXPECT_TRUE(desktop::backend::passkey_flow().running_cancel);
  desktop::backend::passkey_flow().running_cancel.reset();
}

}  // namespace
