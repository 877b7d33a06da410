// Connecting Google Calendar through a loopback fake of the provider's consent page and token
// endpoint, the real loopback callback and the real keyring; disconnecting; and the query
// whether a keyring access for the credentials is waiting.

#include <future>

#include "adapters/calendar/calendar_store.hpp"
#include "backend/calendar/calendar_account.hpp"
#include "common/file_lock.hpp"
#include "desktop/account/account_fixture.hpp"

namespace vd::account_test {
namespace {

namespace cal = vd::adapters::calendar;

constexpr const char* kListScope = "https://www.googleapis.com/auth/calendar.calendarlist.readonly";
constexpr const char* kEventsScope = "https://www.googleapis.com/auth/calendar.events.readonly";
constexpr const char* kClientId = "123456789012-abcdefghijklmnopqrstuvwxyz012345.apps.example.test";
constexpr const char* kClient =
    R"({"installed":{"client_id":"123456789012-abcdefghijklmnopqrstuvwxyz012345.apps.example.test",)"
    R"("client_secret":"GOCSPX-abcdefghijklmnopqrstuvwxyz01"}})";

class CalendarConnection : public AccountTest {
 protected:
  void SetUp() override {
    AccountTest::SetUp();
    backend::set_calendar_link(nullptr);
    backend::set_oauth_client_configuration(kClient);
    // The consent page: a stray request and a callback with a wrong state reach the listener
    // first (both refused), then the browser is sent back with the answer.
    google_.route("GET", "/o/oauth2/v2/auth", [this](const test::ReceivedRequest& r, httplib::Response& res) {
      httplib::Params query;
      httplib::detail::parse_query_text(r.target.substr(r.target.find('?') + 1), query);
      const std::string redirect = query.find("redirect_uri")->second;
      const std::string origin = redirect.substr(0, redirect.rfind('/'));
      vd::platform::http::Client client;
      for (const std::string& stray : {origin + "/favicon.ico", redirect + "?state=wrong&code=x"}) {
        auto answer = client.send({.url = stray});
        stray_statuses_.push_back(answer ? answer->status : -1);
      }
      const std::string state = query.find("state")->second;
      res.set_redirect(redirect + "?state=" + state + "&" + answer_, 302);
    });
    google_.route("POST", "/token", [this](const test::ReceivedRequest&, httplib::Response& res) {
      test::reply_json(res, 200, token_answer_);
    });
  }
  void TearDown() override {
    backend::set_oauth_client_configuration("{}");
    AccountTest::TearDown();
  }

  fs::path folder() const { return ctx_.state_directory() / "calendar"; }
  std::string service() const {
    return std::string(backend::kBundleIdentifier) + ".google-calendar.prd." + vd::sha256_hex(kClientId);
  }
  std::optional<std::string> stored() const { return lookup(service(), "calendar-v1"); }
  std::map<std::string, std::string> consent_query() const {
    httplib::Params query;
    const auto r = google_.requests().at(0);
    httplib::detail::parse_query_text(r.target.substr(r.target.find('?') + 1), query);
    return {query.begin(), query.end()};
  }

  std::vector<int> stray_statuses_;
  std::string answer_ = "code=g-code&scope=ignored";
  std::string token_answer_ = std::string(R"({"access_token":"at","expires_in":3599,"refresh_token":"r-1","scope":")") +
                              kEventsScope + " openid " + kListScope + R"(","token_type":"Bearer"})";
};

TEST_F(CalendarConnection, ConnectStoresTheCredentialsAndDisconnectRemovesThem) {
  const std::string status = ok("calendar_connect");
  EXPECT_NE(status.find(R"("connected":true)"), std::string::npos) << status;
  EXPECT_EQ(stray_statuses_, (std::vector<int>{400, 400}));
  EXPECT_EQ(stored(), std::string(R"({"client":{"client_id":")") + kClientId +
                          R"(","client_secret":"GOCSPX-abcdefghijklmnopqrstuvwxyz01"},"refresh_token":"r-1"})");

  // The consent request: both read-only scopes, PKCE S256, offline access, a fresh consent.
  const auto query = consent_query();
  EXPECT_EQ(query.at("client_id"), kClientId);
  EXPECT_EQ(query.at("response_type"), "code");
  EXPECT_EQ(query.at("scope"), std::string(kListScope) + " " + kEventsScope);
  EXPECT_EQ(query.at("code_challenge_method"), "S256");
  EXPECT_EQ(query.at("access_type"), "offline");
  EXPECT_EQ(query.at("prompt"), "consent");
  EXPECT_EQ(query.at("state").size(), 43u);
  // The exchange proves the verifier behind the challenge, for the same redirect.
  const auto token = google_.requests().at(1);
  httplib::Params form;
  httplib::detail::parse_query_text(token.body, form);
  EXPECT_EQ(form.find("grant_type")->second, "authorization_code");
  EXPECT_EQ(form.find("code")->second, "g-code");
  EXPECT_EQ(form.find("redirect_uri")->second, query.at("redirect_uri"));
  EXPECT_EQ(vd::base64url_encode(vd::sha256(form.find("code_verifier")->second)), query.at("code_challenge"));
  ASSERT_TRUE(test::eventually([&] { return !browser_->shown().empty(); }));
  EXPECT_EQ(browser_->shown()[0], "Return to Zozovezor to check the connection.");

  // Disconnect: the credentials, the state and the event cache go; a second one succeeds too.
  ASSERT_TRUE(cal::Store::open(folder())->save_cache(cal::CalendarCache{}).ok());
  ASSERT_TRUE(fs::exists(folder() / cal::kCacheFile));
  EXPECT_EQ(ok("calendar_disconnect"), "null");
  EXPECT_FALSE(stored());
  EXPECT_FALSE(fs::exists(folder() / cal::kCacheFile));
  EXPECT_FALSE(cal::Store::open(folder())->read()->connected);
  EXPECT_EQ(ok("calendar_disconnect"), "null");
}

TEST_F(CalendarConnection, RefusedConnectionsStoreNothing) {
  struct Case {
    const char* name;
    std::string answer;
    std::string token;
    const char* error;
  };
  const std::string granted = std::string(R"(","refresh_token":"r-1"})");
  const Case cases[] = {
      {"consent refused", "error=access_denied", token_answer_, "Calendar access was not granted"},
      {"one scope", answer_, std::string(R"({"scope":")") + kEventsScope + granted,
       "Grant both Calendar read permissions and reconnect"},
      {"no refresh token", answer_, std::string(R"({"scope":")") + kListScope + " " + kEventsScope + "\"}",
       "No refresh token; reconnect Calendar"},
  };
  for (const Case& c : cases) {
    answer_ = c.answer;
    token_answer_ = c.token;
    EXPECT_EQ(failure("calendar_connect"), c.error) << c.name;
    EXPECT_FALSE(stored()) << c.name;
  }
  backend::set_oauth_client_configuration(R"({"installed":{"client_id":"id"}})");
  EXPECT_EQ(failure("calendar_connect"), "Google Calendar is not configured in this build");
}

TEST_F(CalendarConnection, DisconnectClearsTheStateFirstAndWorksUnderTheStoreLock) {
  ASSERT_TRUE(keyring_->store(service(), "calendar-v1", R"({"client":{},"refresh_token":"r"})"));
  // The state cannot be read: the command stops there and the credentials stay for a retry.
  fs::remove(folder() / "schedules.json");
  fs::create_directories(folder() / "schedules.json");
  EXPECT_FALSE(failure("calendar_disconnect").empty());
  EXPECT_TRUE(stored());
  fs::remove_all(folder() / "schedules.json");

  // While a sync holds the store, the disconnect waits and touches nothing.
  auto opened = cal::Store::open(folder());
  ASSERT_TRUE(opened.ok());
  std::optional<cal::Store> held(std::move(*opened));
  auto disconnect = std::async(std::launch::async, [&] { return call("calendar_disconnect"); });
  EXPECT_EQ(disconnect.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  EXPECT_TRUE(stored());
  held.reset();  // the sync ends and releases the lock
  auto done = disconnect.get();
  ASSERT_TRUE(done.ok()) << done.error().display();
  EXPECT_FALSE(stored());
  EXPECT_FALSE(cal::Store::open(folder())->read()->connected);
}

TEST_F(CalendarConnection, CredentialAccessShowsAWaitingKeyringAccess) {
  EXPECT_EQ(ok("calendar_credential_access"), "false");
  EXPECT_FALSE(fs::exists(folder() / cal::kCredentialLockFile));
  fs::create_directories(folder());
  auto lock = vd::FileLock::open(folder() / cal::kCredentialLockFile);
  ASSERT_TRUE(lock.ok());
  ASSERT_TRUE(lock->lock_shared().ok());
  EXPECT_EQ(ok("calendar_credential_access"), "true");
  lock->unlock();
  EXPECT_EQ(ok("calendar_credential_access"), "false");
}

}  // namespace
}  // namespace vd::account_test
