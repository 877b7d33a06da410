// The account's processing access against a loopback stand-in of the account service, over
// real HTTP: the session check's answers, and that no token means no request.

#include <gtest/gtest.h>

#include "backend/account_access.hpp"
#include "fakes/fake_server.hpp"

namespace {

using desktop::backend::Result;

desktop::backend::SessionTokenSource token(std::optional<std::string> t) {
  return [t]() -> Result<std::optional<std::string>> { return t; };
}

TEST(AccountAccess, SessionAnswersBecomeAccessStates) {
  struct Case {
    const char* name;
    int status;
    const char* body;
    const char* expected;
  };
  const Case cases[] = {
      {"signed in", 200, R"({"user":{"id":"u1","email":"a@example.com"},"session":{}})", "ready"},
      {"no session", 200, "null", "login_required"},
      {"expired", 401, R"({"error":"unauthorized"})", "login_required"},
      {"service failure", 503, "{}", "unavailable"},
      {"not JSON", 200, "<html>", "unavailable"},
      {"no user", 200, R"({"session":{}})", "unavailable"},
  };
  for (const Case& c : cases) {
    vd::test::FakeServer server;
    server.route("GET", "/api/auth/get-session",
                 [&](const vd::test::ReceivedRequest&, httplib::Response& res) { vd::test::reply_json(res, c.status, c.body); });
    auto access = desktop::backend::cloud_processing_access(server.base_url(), std::nullopt, token("tok-123"));
    auto state = access->processing_access();
    ASSERT_TRUE(state.ok()) << c.name;
    EXPECT_EQ(*state, c.expected) << c.name;
    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), 1u) << c.name;
    EXPECT_EQ(seen[0].header("Authorization"), "Bearer tok-123") << c.name;
  }
}

TEST(AccountAccess, WithoutATokenOrAReachableServiceNothingIsReady) {
  vd::test::FakeServer server;
  server.route("GET", "/api/auth/get-session", [](const vd::test::ReceivedRequest&, httplib::Response& res) {
    vd::test::reply_json(res, 200, R"({"user":{"id":"u1"}})");
  });
  auto signed_out = desktop::backend::cloud_processing_access(server.base_url(), std::nullopt, token(std::nullopt));
  EXPECT_EQ(*signed_out->processing_access(), "login_required");
  // A token that would break its header is never sent.
  auto broken = desktop::backend::cloud_processing_access(server.base_url(), std::nullopt, token("a\r\nX-Evil: 1"));
  EXPECT_EQ(*broken->processing_access(), "unavailable");
  // Plain HTTP is accepted only on loopback.
  auto outside = desktop::backend::cloud_processing_access("http://example.com", std::nullopt, token("tok"));
  EXPECT_EQ(*outside->processing_access(), "unavailable");
  EXPECT_EQ(server.request_count(), 0u);

  // The desktop's own access, which reads the session from the keyring, is shown with a real
  // keyring in the account tests.

  // No service listening: unavailable, not an error.
  auto unreachable = desktop::backend::cloud_processing_access("http://127.0.0.1:1", std::nullopt, token("tok"));
  EXPECT_EQ(*unreachable->processing_access(), "unavailable");
}

}  // namespace
