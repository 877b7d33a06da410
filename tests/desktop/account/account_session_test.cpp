// The account commands against a loopback fake of the account service, the real keyring (a
// private gnome-keyring) and the real loopback callback, with a browser that follows redirects.

#include <set>

#include "adapters/account_auth/account_auth.hpp"
#include "backend/account/account_access.hpp"
#include "desktop/account/account_fixture.hpp"

namespace vd::account_test {
namespace {

// The fake service: e-mail codes, sessions of known tokens, passkey hand-offs whose page sends
// the browser straight back to the loopback callback, and passkeys.
class Account : public AccountTest {
 protected:
  void SetUp() override {
    AccountTest::SetUp();
    service_.route("POST", "/api/auth/email-otp/send-verification-otp",
                   [](const test::ReceivedRequest&, httplib::Response& res) { test::reply_json(res, 200, "{}"); });
    service_.route("POST", "/api/auth/sign-in/email-otp", [this](const test::ReceivedRequest& r, httplib::Response& res) {
      if (field(r.body, "otp") != "123456") return test::reply_json(res, 401, R"({"code":"INVALID_OTP"})");
      live("tok-email");
      reply_user(res, "tok-email");
    });
    service_.route("GET", "/api/auth/get-session", [this](const test::ReceivedRequest& r, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      if (session_status_ != 200) return test::reply_json(res, session_status_, "{}");
      const std::string token = r.header("Authorization").substr(7);
      if (!live_.contains(token)) return test::reply_json(res, 200, "null");
      reply_user(res, refreshed_);
    });
    service_.route("POST", "/api/legal/acceptance", [this](const test::ReceivedRequest& r, httplib::Response& res) {
      test::reply_json(res, terms_fail_ ? 500 : 200, R"({"version":")" + field(r.body, "version") + "\"}");
    });
    service_.route("POST", "/api/auth/sign-out", [this](const test::ReceivedRequest& r, httplib::Response& res) {
      if (sign_out_fails_) return test::reply_json(res, 503, "{}");
      std::lock_guard lock(mutex_);
      live_.erase(r.header("Authorization").substr(7));
      test::reply_json(res, 200, "{}");
    });
    service_.route("POST", "/api/auth/handoff/passkey/sign-in/start",
                   [this](const test::ReceivedRequest& r, httplib::Response& res) {
                     std::lock_guard lock(mutex_);
                     start_ = r.body;
                     test::reply_json(res, 200,
                                      R"({"url":"http://localhost:)" + std::to_string(service_.port()) +
                                          R"(/auth/handoff/sign-in?h=h1","handoff_id":"h1"})");
                   });
    service_.route("POST", "/api/auth/handoff/passkey/register/start",
                   [this](const test::ReceivedRequest& r, httplib::Response& res) {
                     std::lock_guard lock(mutex_);
                     start_ = r.body;
                     test::reply_json(res, 200,
                                      R"({"url":"http://localhost:)" + std::to_string(service_.port()) +
                                          R"(/auth/handoff/register","handoff_id":"h2","expected_user_id":"u1"})");
                   });
    // The pages: the ceremony succeeds and the browser goes back to the redirect URI.
    const auto page = [this](const char* result) {
      return [this, result](const test::ReceivedRequest&, httplib::Response& res) {
        std::lock_guard lock(mutex_);
        res.set_redirect(field(start_, "redirect_uri") + "?state=" + field(start_, "state") + "&" + result, 302);
      };
    };
    service_.route("GET", "/auth/handoff/sign-in", page("code=pk-code"));
    service_.route("GET", "/auth/handoff/register", page("status=registered&user_id=u1"));
    service_.route("POST", "/api/auth/handoff/exchange", [this](const test::ReceivedRequest& r, httplib::Response& res) {
      // PKCE: the verifier must hash to the challenge of the start.
      std::string challenge;
      {
        std::lock_guard lock(mutex_);
        challenge = field(start_, "code_challenge");
      }
      if (field(r.body, "code") != "pk-code" ||
          vd::base64url_encode(vd::sha256(field(r.body, "code_verifier"))) != challenge) {
        return test::reply_json(res, 400, R"({"code":"INVALID_CODE"})");
      }
      live("tok-passkey");
      reply_user(res, "tok-passkey");
    });
    service_.route("POST", "/api/auth/handoff/cancel", [](const test::ReceivedRequest&, httplib::Response& res) {
      test::reply_json(res, 200, R"({"status":"cancelled"})");
    });
    service_.route("POST", "/api/auth/handoff/reauth", [this](const test::ReceivedRequest&, httplib::Response& res) {
      if (reauth_refused_) return test::reply_json(res, 403, R"({"code":"REAUTH_REQUIRED"})");
      test::reply_json(res, 200, "{}");
    });
    service_.route("GET", "/api/passkeys", [](const test::ReceivedRequest&, httplib::Response& res) {
      test::reply_json(res, 200,
                       R"({"passkeys":[{"id":"p1","name":"Laptop","device_type":"singleDevice","backed_up":false},)"
                       R"({"id":"p2","name":"Phone","provider_name":"Keys","device_type":"multiDevice",)"
                       R"("backed_up":true,"created_at":"2026-01-02T03:04:05Z","extra":1}]})");
    });
    service_.route("DELETE", "/api/passkeys/.*",
                   [](const test::ReceivedRequest&, httplib::Response& res) { test::reply_json(res, 200, "{}"); });
  }

  void live(const std::string& token) {
    std::lock_guard lock(mutex_);
    live_.insert(token);
  }
  void store_token(const std::string& token) {
    ASSERT_TRUE(keyring_->store(session_service(), "session-v1", token));
    live(token);
  }
  std::optional<std::string> stored() const { return lookup(session_service(), "session-v1"); }
  std::string start_body() {
    std::lock_guard lock(mutex_);
    return start_;
  }

  std::mutex mutex_;
  std::set<std::string> live_;
  std::string start_;
  std::string refreshed_;
  int session_status_ = 200;
  std::atomic<bool> sign_out_fails_{false};
  std::atomic<bool> terms_fail_{false};
  std::atomic<bool> reauth_refused_{false};
};

constexpr const char* kSignedIn =
    R"({"state":"signed_in","user":{"id":"u1","email":"me@example.com"},"environment":"prd","revocation_pending":false})";
constexpr const char* kSignedOut = R"({"state":"signed_out","user":null,"environment":"prd","revocation_pending":false})";

TEST_F(Account, EmailCodeSignInStoresTheSessionWhereTheEngineLooksAndSignOutForgetsIt) {
  EXPECT_EQ(ok("account_status"), kSignedOut);
  // The processing access of the desktop asks nobody while no session is stored.
  const auto access = backend::system_account_access(ctx_);
  EXPECT_EQ(access->processing_access().value(), "login_required");
  EXPECT_TRUE(requests("/api/auth/get-session").empty());
  EXPECT_EQ(ok("account_send_code", R"({"email":"  me@example.com \n"})"), "null");
  EXPECT_EQ(field(requests("/api/auth/email-otp/send-verification-otp").at(0).body, "email"), "me@example.com");
  EXPECT_EQ(failure("account_sign_in", R"({"email":"me@example.com","code":"000000"})"), "auth_invalid_code");
  EXPECT_FALSE(stored());

  EXPECT_EQ(ok("account_sign_in", R"({"email":" me@example.com ","code":" 123456 "})"), kSignedIn);
  EXPECT_EQ(stored(), "tok-email");
  // The terms acceptance was recorded with the new session, naming this build.
  const auto terms = requests("/api/legal/acceptance");
  ASSERT_EQ(terms.size(), 1u);
  EXPECT_EQ(terms[0].header("Authorization"), "Bearer tok-email");
  EXPECT_EQ(field(terms[0].body, "version"), edition());
  EXPECT_FALSE(terms[0].header("x-zozovezor-app-version").empty());

  EXPECT_EQ(ok("account_status"), kSignedIn);
  EXPECT_EQ(requests("/api/auth/get-session").back().header("Authorization"), "Bearer tok-email");
  EXPECT_EQ(backend::account_processing_access(ctx_).value(), "ready");
  EXPECT_EQ(access->processing_access().value(), "ready");

  // A second sign-in is refused before anything reaches the service.
  const std::size_t before = service_.request_count();
  EXPECT_EQ(failure("account_sign_in", R"({"email":"me@example.com","code":"123456"})"), "auth_sign_out_first");
  EXPECT_EQ(failure("account_passkey_sign_in"), "auth_sign_out_first");
  EXPECT_EQ(service_.request_count(), before);
  EXPECT_TRUE(browser_->opened().empty());

  EXPECT_EQ(ok("account_sign_out"), kSignedOut);
  EXPECT_EQ(requests("/api/auth/sign-out").at(0).header("Authorization"), "Bearer tok-email");
  EXPECT_FALSE(stored());
  // Signing out again sends nothing.
  EXPECT_EQ(ok("account_sign_out"), kSignedOut);
  EXPECT_EQ(requests("/api/auth/sign-out").size(), 1u);
  EXPECT_EQ(backend::account_processing_access(ctx_).value(), "login_required");
}

TEST_F(Account, SignOutWhileTheServiceFailsStillForgetsTheSession) {
  store_token("tok-old");
  sign_out_fails_ = true;
  EXPECT_EQ(ok("account_sign_out"),
            R"({"state":"signed_out","user":null,"environment":"prd","revocation_pending":true})");
  EXPECT_FALSE(stored());
}

TEST_F(Account, StatusOfAStoredSession) {
  // Expired: the item is deleted and the next check is signed out.
  ASSERT_TRUE(keyring_->store(session_service(), "session-v1", "tok-gone"));
  EXPECT_EQ(ok("account_status"), R"({"state":"expired","user":null,"environment":"prd","revocation_pending":false})");
  EXPECT_FALSE(stored());
  EXPECT_EQ(ok("account_status"), kSignedOut);

  // A 401 is a failure that keeps the item.
  store_token("tok-a");
  session_status_ = 401;
  EXPECT_EQ(failure("account_status"), "auth_invalid_code");
  EXPECT_EQ(stored(), "tok-a");
  session_status_ = 200;

  // A refreshed token is kept only once the terms are recorded with it.
  refreshed_ = "tok-b";
  terms_fail_ = true;
  EXPECT_EQ(failure("account_status"), "auth_terms_recording_failed");
  EXPECT_EQ(stored(), "tok-a");
  terms_fail_ = false;
  EXPECT_EQ(ok("account_status"), kSignedIn);
  EXPECT_EQ(requests("/api/legal/acceptance").back().header("Authorization"), "Bearer tok-b");
  EXPECT_EQ(stored(), "tok-b");
}

TEST_F(Account, ProcessingAccessIsTheCheckedAccountStatus) {
  const auto access = backend::system_account_access(ctx_);
  // A live session: the terms are recorded with the refreshed token, which replaces the stored one.
  store_token("tok-a");
  refreshed_ = "tok-b";
  EXPECT_EQ(access->processing_access().value(), "ready");
  EXPECT_EQ(requests("/api/legal/acceptance").back().header("Authorization"), "Bearer tok-b");
  EXPECT_EQ(stored(), "tok-b");

  // A service failure is an error, not a state; the stored session stays.
  session_status_ = 500;
  auto failed = access->processing_access();
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(stored(), "tok-b");
  session_status_ = 401;
  EXPECT_FALSE(access->processing_access().ok());
  EXPECT_EQ(stored(), "tok-b");
  session_status_ = 200;

  // No session behind the token: it is forgotten and a login is required.
  store_token("tok-gone");
  {
    std::lock_guard lock(mutex_);
    live_.erase("tok-gone");
  }
  EXPECT_EQ(access->processing_access().value(), "login_required");
  EXPECT_FALSE(stored());
  EXPECT_EQ(access->processing_access().value(), "login_required");
}

TEST_F(Account, SignInWhoseTermsCannotBeRecordedEndsTheNewSession) {
  terms_fail_ = true;
  EXPECT_EQ(failure("account_sign_in", R"({"email":"me@example.com","code":"123456"})"),
            "auth_terms_recording_failed");
  EXPECT_FALSE(stored());
  ASSERT_EQ(requests("/api/auth/sign-out").size(), 1u);
  EXPECT_EQ(requests("/api/auth/sign-out")[0].header("Authorization"), "Bearer tok-email");
}

TEST_F(Account, PasskeySignInThroughTheBrowserWithPkce) {
  EXPECT_EQ(ok("account_passkey_sign_in"), kSignedIn);
  EXPECT_EQ(stored(), "tok-passkey");
  EXPECT_EQ(fronted_.load(), 1);
  const std::string start = start_body();
  EXPECT_EQ(field(start, "client_kind"), "desktop");
  EXPECT_EQ(field(start, "code_challenge_method"), "S256");
  EXPECT_EQ(field(start, "state").size(), 32u);
  EXPECT_EQ(field(start, "code_challenge").size(), 43u);
  const auto exchange = requests("/api/auth/handoff/exchange");
  ASSERT_EQ(exchange.size(), 1u);
  EXPECT_EQ(field(exchange[0].body, "code_verifier").size(), 64u);
  EXPECT_EQ(field(exchange[0].body, "redirect_uri"), field(start, "redirect_uri"));
  EXPECT_TRUE(field(start, "redirect_uri").starts_with("http://127.0.0.1:"));
  // The browser was shown the completion page.
  ASSERT_TRUE(test::eventually([&] { return !browser_->shown().empty(); }));
  EXPECT_NE(browser_->shown()[0].find("認証が完了しました"), std::string::npos) << browser_->shown()[0];
}

TEST_F(Account, PasskeyFlowIsSingleAndCancellable) {
  browser_->idle = true;  // the user never finishes in the browser
  std::optional<backend::Result<backend::Answer>> first;
  std::thread flow([&] { first = call("account_passkey_sign_in"); });
  ASSERT_TRUE(test::eventually([&] { return !browser_->opened().empty(); }));
  EXPECT_EQ(failure("account_passkey_sign_in"), "auth_passkey_in_progress");
  EXPECT_EQ(ok("account_passkey_cancel"), "null");
  flow.join();
  ASSERT_TRUE(first && !first->ok());
  EXPECT_EQ(first->error().display(), "auth_passkey_cancelled");
  // The service was told, with the verifier of the hand-off.
  const auto cancel = requests("/api/auth/handoff/cancel");
  ASSERT_EQ(cancel.size(), 1u);
  EXPECT_EQ(field(cancel[0].body, "handoff_id"), "h1");
  EXPECT_EQ(field(cancel[0].body, "code_verifier").size(), 64u);
  EXPECT_FALSE(stored());
  EXPECT_EQ(fronted_.load(), 0);
  // Cancelling with no flow changes nothing; a new flow can start and time out.
  EXPECT_EQ(ok("account_passkey_cancel"), "null");
  backend::set_passkey_time_limit(std::chrono::milliseconds(300));
  EXPECT_EQ(failure("account_passkey_sign_in"), "auth_passkey_timed_out");
  EXPECT_EQ(requests("/api/auth/handoff/cancel").size(), 2u);
}

TEST_F(Account, APasskeySignInOvertakenByAnotherSignInKeepsThatSession) {
  browser_->idle = true;
  std::optional<backend::Result<backend::Answer>> passkey;
  std::thread flow([&] { passkey = call("account_passkey_sign_in"); });
  ASSERT_TRUE(test::eventually([&] { return !browser_->opened().empty(); }));
  // While the browser is open, the user signs in with a code.
  EXPECT_EQ(ok("account_sign_in", R"({"email":"me@example.com","code":"123456"})"), kSignedIn);
  // Then the passkey page completes in the browser.
  vd::platform::http::ClientOptions options;
  options.follow_redirects = true;
  ASSERT_TRUE(vd::platform::http::Client(options).send({.url = browser_->opened()[0]}).ok());
  flow.join();
  ASSERT_TRUE(passkey && !passkey->ok());
  EXPECT_EQ(passkey->error().display(), "auth_sign_out_first");
  EXPECT_TRUE(requests("/api/auth/handoff/exchange").empty());
  EXPECT_EQ(stored(), "tok-email");
}

TEST_F(Account, PasskeyRegistrationAfterEmailReauthenticationDropsTheFreshSession) {
  EXPECT_EQ(failure("account_passkey_register"), "auth_unavailable");
  store_token("tok-current");
  EXPECT_EQ(ok("account_passkey_register", R"({"reauth":"email","otp":"123456"})"), "null");
  const auto confirm = requests("/api/auth/handoff/reauth");
  ASSERT_EQ(confirm.size(), 1u);
  EXPECT_EQ(confirm[0].header("Authorization"), "Bearer tok-current");
  EXPECT_EQ(field(confirm[0].body, "proof"), "tok-email");
  // The fresh session proved the identity and is dropped unsigned-out, never stored.
  EXPECT_TRUE(requests("/api/auth/sign-out").empty());
  EXPECT_EQ(stored(), "tok-current");
  EXPECT_EQ(requests("/api/auth/handoff/passkey/register/start").at(0).header("Authorization"), "Bearer tok-current");
  EXPECT_EQ(fronted_.load(), 1);

  // A refused proof ends the fresh session at the service, and nothing is registered.
  reauth_refused_ = true;
  EXPECT_FALSE(call("account_passkey_register", R"({"reauth":"email","otp":"123456"})").ok());
  const auto signed_out = requests("/api/auth/sign-out");
  ASSERT_EQ(signed_out.size(), 1u);
  EXPECT_EQ(signed_out[0].header("Authorization"), "Bearer tok-email");
  EXPECT_EQ(stored(), "tok-current");
  EXPECT_EQ(requests("/api/auth/handoff/passkey/register/start").size(), 1u);
}

TEST_F(Account, PasskeyListAndDelete) {
  EXPECT_EQ(failure("account_passkey_list"), "auth_unavailable");
  EXPECT_EQ(failure("account_passkey_delete", R"({"id":"p1"})"), "auth_unavailable");
  store_token("tok-a");
  EXPECT_EQ(ok("account_passkey_list"),
            R"([{"id":"p1","name":"Laptop","provider_name":null,"device_type":"singleDevice","backed_up":false,)"
            R"("created_at":null},{"id":"p2","name":"Phone","provider_name":"Keys","device_type":"multiDevice",)"
            R"("backed_up":true,"created_at":"2026-01-02T03:04:05Z"}])");
  EXPECT_EQ(ok("account_passkey_delete", R"({"id":"  p1 "})"), "null");
  // An identifier is one path segment: it cannot reach another endpoint.
  EXPECT_EQ(ok("account_passkey_delete", R"({"id":"../auth/sign-out"})"), "null");
  const auto deleted = requests("/api/passkeys/p1");
  ASSERT_EQ(deleted.size(), 1u);
  EXPECT_EQ(deleted[0].header("Authorization"), "Bearer tok-a");
  EXPECT_TRUE(requests("/api/auth/sign-out").empty());
  EXPECT_EQ(requests("/api/passkeys/../auth/sign-out").size(), 1u);
}

// A build made without an account service (the default of a source build): the account is not
// configured, and an e-mail address given to sign in goes nowhere.
TEST_F(Account, ABuildWithoutAnAccountServiceIsUnconfiguredAndSendsNothing) {
  if (!vd::adapters::account_auth::product_api_host().empty()) GTEST_SKIP() << "this build has an account service";
  desktop::backend::Context plain(dir_.path() / "desktop-state", ctx_.bundle(),
                                  {"HOME=" + dir_.path().string(), "PATH=/usr/bin:/bin"});
  plain.set_connection(ctx_.connection());
  EXPECT_EQ(desktop::test::call_ok(plain, "account_status", "{}"),
            R"({"state":"unconfigured","user":null,"environment":"prd","revocation_pending":false})");
  EXPECT_EQ(desktop::test::call_failure(plain, "account_send_code", R"({"email":"me@example.com"})"),
            "auth_not_configured");
  EXPECT_EQ(backend::account_processing_access(plain).value(), "unavailable");
  EXPECT_TRUE(service_.requests().empty());
}

TEST_F(Account, DevelopmentAccountIsDisabled) {
  EXPECT_EQ(ok("account_development_status"), R"({"enabled":false})");
  EXPECT_EQ(failure("account_development_sign_in"), "auth_development_disabled");
}

}  // namespace
}  // namespace vd::account_test
