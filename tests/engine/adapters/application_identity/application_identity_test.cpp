#include "adapters/application_identity/application_identity.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "support/fake_progress.hpp"

namespace vd::adapters {
namespace {

using cloud_api::AuthenticationError;
using platform::secrets::SecretError;
using AK = AuthenticationError::Kind;

TEST(ApplicationIdentity, SameIdentityInsideAndOutsideABundle) {
  for (const char* exe : {"/Applications/X.app/Contents/MacOS/viduza-dazo", "/usr/local/bin/viduza-dazo",
                          "/opt/Zozovezor.app/Contents/MacOS/viduza-dazo"}) {
    auto r = application_identity::for_executable(exe);
    ASSERT_TRUE(r.ok()) << exe;
    EXPECT_EQ(*r, "com.vidazir.zozovezor.prd");
  }
  EXPECT_EQ(application_identity::for_executable("viduza-dazo").error().text(), "Missing executable directory");
  EXPECT_EQ(application_identity::for_executable("MacOS/viduza-dazo").error().text(), "Missing bundle directory");
  EXPECT_EQ(application_identity::current().value(), "com.vidazir.zozovezor.prd");
}

TEST(ApplicationIdentity, ItemServiceNames) {
  EXPECT_EQ(application_identity::api_keys_service("com.vidazir.zozovezor.prd"), "com.vidazir.zozovezor.prd.api-keys");
  EXPECT_EQ(application_identity::session_service("com.vidazir.zozovezor.prd", "https://api.example.com:8443/v1"),
            "com.vidazir.zozovezor.prd.account.prd.https___api.example.com_8443_v1");
}

// A keyring that answers after `delay` with `answer`, and checks what was asked.
application_identity::SecretLookup keyring(Result<std::string, SecretError> answer,
                                           std::chrono::milliseconds delay = {}) {
  return [answer, delay](std::string_view service, std::string_view account) {
    EXPECT_EQ(service, "svc");
    EXPECT_EQ(account, "session-v1");
    std::this_thread::sleep_for(delay);
    return answer;
  };
}

const SecretError kNotFound{SecretError::Kind::NotFound, "no such item in the keyring"};
const SecretError kUnreachable{SecretError::Kind::Unavailable, "no Secret Service is reachable on the session bus"};
const SecretError kRefused{SecretError::Kind::Failed, "Secret Service lookup failed: locked"};

TEST(SessionToken, LookupOutcomesWithoutReporter) {
  struct Case {
    const char* what;
    Result<std::string, SecretError> answer;
    std::optional<AK> kind;  // empty: the token is returned
  };
  const Case cases[] = {
      {"token kept as stored", std::string(" tok\n"), std::nullopt},
      {"missing item", fail(kNotFound), AK::NotSignedIn},
      {"refused", fail(kRefused), AK::KeychainFailure},
      {"no keyring", fail(kUnreachable), AK::KeychainFailure},
      {"not UTF-8", std::string("\xff\xfe"), AK::KeychainFailure},
  };
  for (const auto& c : cases) {
    std::ostringstream err;
    auto r = cloud_api::read_authentication(nullptr, "svc", keyring(c.answer), err);
    if (!c.kind) {
      ASSERT_TRUE(r.ok()) << c.what;
      EXPECT_EQ(*r, " tok\n");
    } else {
      ASSERT_FALSE(r.ok()) << c.what;
      EXPECT_EQ(r.error().kind, *c.kind) << c.what;
    }
    EXPECT_EQ(err.str(), "") << c.what;
  }
  auto unreachable = cloud_api::read_authentication(nullptr, "svc", keyring(fail(kUnreachable)), std::cerr);
  EXPECT_NE(unreachable.error().detail.find("no Secret Service is reachable"), std::string::npos);
}

TEST(SessionToken, QuickLookupTellsTheReporterOnlyOfARefusal) {
  for (auto [answer, events] : {std::pair{Result<std::string, SecretError>(std::string("t")), std::vector<std::string>{}},
                                std::pair{Result<std::string, SecretError>(fail(kNotFound)), std::vector<std::string>{}},
                                std::pair{Result<std::string, SecretError>(fail(kRefused)),
                                          std::vector<std::string>{"access_failed"}}}) {
    test::FakeProgress reporter;
    std::ostringstream err;
    (void)cloud_api::read_authentication(&reporter, "svc", keyring(answer), err);
    EXPECT_EQ(reporter.authentication_events, events);
    EXPECT_EQ(err.str(), "");
  }
  test::FakeProgress failing;
  failing.fail_event = "authentication_access_failed";
  std::ostringstream err;
  auto r = cloud_api::read_authentication(&failing, "svc", keyring(fail(kRefused)), err);
  EXPECT_EQ(r.error().kind, AK::NotificationFailure);
}

TEST(SessionToken, SlowLookupIsAnnouncedAndItsEndReported) {
  using namespace std::chrono_literals;
  {
    test::FakeProgress reporter;
    std::ostringstream err;
    auto r = cloud_api::read_authentication(&reporter, "svc", keyring(std::string("tok"), 2500ms), err);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r, "tok");
    EXPECT_EQ(reporter.authentication_events, (std::vector<std::string>{"started", "finished"}));
    EXPECT_EQ(err.str(),
              "authentication_check_started: unlock the login keyring if your desktop asks for it\n"
              "authentication_check_finished: ready\n");
  }
  {
    test::FakeProgress reporter;
    std::ostringstream err;
    auto r = cloud_api::read_authentication(&reporter, "svc", keyring(fail(kNotFound), 2500ms), err);
    EXPECT_EQ(r.error().kind, AK::NotSignedIn);
    EXPECT_EQ(reporter.authentication_events, (std::vector<std::string>{"started", "finished"}));
    EXPECT_NE(err.str().find("authentication_check_finished: failed\n"), std::string::npos);
  }
  {
    // A failing announcement wins over the lookup's own answer.
    test::FakeProgress reporter;
    reporter.fail_event = "authentication_started";
    std::ostringstream err;
    auto r = cloud_api::read_authentication(&reporter, "svc", keyring(std::string("tok"), 2500ms), err);
    EXPECT_EQ(r.error().kind, AK::NotificationFailure);
    EXPECT_EQ(err.str(), "");
  }
}

}  // namespace
}  // namespace vd::adapters
