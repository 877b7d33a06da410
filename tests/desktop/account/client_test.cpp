// The account service client's status and answer rules against a loopback fake, the hand-off
// page check, and the loopback callback listener driven by raw requests.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "account/client.hpp"
#include "account/loopback.hpp"
#include "support/fake_server.hpp"

namespace desktop::account {
namespace {

using Route = std::function<void(const vd::test::ReceivedRequest&, httplib::Response&)>;

Route reply(int status, std::string body, std::string token = "") {
  return [=](const vd::test::ReceivedRequest&, httplib::Response& res) {
    if (!token.empty()) res.set_header("set-auth-token", token);
    vd::test::reply_json(res, status, body);
  };
}

class ClientTest : public ::testing::Test {
 protected:
  Client client() const {
    auto c = Client::configured(server_.base_url() + "/", std::nullopt);
    EXPECT_TRUE(c.ok());
    return std::move(c).value();
  }
  vd::test::FakeServer server_;
};

TEST_F(ClientTest, PasskeyStatusesAndServiceCodes) {
  struct Case {
    int status;
    const char* body;
    const char* code;
  };
  const Case cases[] = {
      {409, R"({"code":"PASSKEY_LIMIT_REACHED"})", "auth_passkey_limit_reached"},
      {409, R"({"code":"OTHER"})", "auth_unavailable"},
      {409, "", "auth_unavailable"},
      {403, R"({"code":"reauth_failed"})", "auth_reauth_failed"},
      {403, R"({"code":"REAUTH_FAILED"})", "auth_access_denied"},
      {403, R"({"code":"REAUTH_REQUIRED"})", "auth_reauth_required"},
      {403, R"({"code":"DEVELOPMENT_PASSKEY_DISABLED"})", "auth_passkey_development_disabled"},
      {403, "not json", "auth_access_denied"},
      {404, "{}", "auth_passkey_unsupported"},
      {401, R"({"code":"REAUTH_REQUIRED"})", "auth_invalid_code"},
      {429, "{}", "auth_rate_limited"},
      {302, "{}", "auth_unavailable"},
      {500, "{}", "auth_unavailable"},
  };
  for (const Case& c : cases) {
    server_.route("GET", "/api/passkeys", reply(c.status, c.body));
    auto r = client().list_passkeys("tok");
    ASSERT_FALSE(r.ok()) << c.status << " " << c.body;
    EXPECT_EQ(r.error(), c.code) << c.status << " " << c.body;
  }
  // The trailing "/" of the base does not double.
  EXPECT_EQ(server_.requests().at(0).target, "/api/passkeys");
}

TEST_F(ClientTest, AnswersThatDoNotRead) {
  const std::string user = R"({"user":{"id":"u1","email":"e@x"}})";
  // A sign-in without a usable token header is refused whatever its body.
  server_.route("POST", "/api/auth/sign-in/email-otp", reply(200, user));
  EXPECT_EQ(client().sign_in("e@x", "1").error(), "auth_invalid_response");
  server_.route("POST", "/api/auth/sign-in/email-otp", reply(200, user, "bad\x01token"));
  EXPECT_EQ(client().sign_in("e@x", "1").error(), "auth_invalid_response");
  server_.route("POST", "/api/auth/sign-in/email-otp", reply(200, R"({"user":{"id":"u1"}})", "t"));
  EXPECT_EQ(client().sign_in("e@x", "1").error(), "auth_invalid_response");

  // A session body of null is no session; {} is malformed; a bad refresh header is ignored.
  server_.route("GET", "/api/auth/get-session", reply(200, "null"));
  EXPECT_FALSE(client().session("t").value().has_value());
  server_.route("GET", "/api/auth/get-session", reply(200, "{}"));
  EXPECT_EQ(client().session("t").error(), "auth_invalid_response");
  server_.route("GET", "/api/auth/get-session", reply(200, user, "new\x7f"));
  auto session = client().session("t");
  ASSERT_TRUE(session.ok() && session->has_value());
  EXPECT_FALSE((*session)->refreshed);

  // One malformed passkey fails the whole list.
  server_.route("GET", "/api/passkeys",
                reply(200, R"({"passkeys":[{"id":"p","name":"n","device_type":"d","backed_up":"yes"}]})"));
  EXPECT_EQ(client().list_passkeys("t").error(), "auth_invalid_response");

  // The terms count only when the answer names the version sent.
  for (const char* body : {R"({"version":"2026-01-02"})", "{}", "[]"}) {
    server_.route("POST", "/api/legal/acceptance", reply(200, body));
    EXPECT_EQ(client().record_service_terms("t", "2026-01-01", 5).error(), "auth_terms_recording_failed") << body;
  }

  server_.route("POST", "/api/auth/handoff/cancel", reply(200, R"({"status":"committed"})"));
  EXPECT_TRUE(client().cancel_handoff("h", std::nullopt, std::nullopt).value());
  server_.route("POST", "/api/auth/handoff/cancel", reply(200, R"({"status":"cancelled"})"));
  EXPECT_FALSE(client().cancel_handoff("h", std::nullopt, std::nullopt).value());
  server_.route("POST", "/api/auth/handoff/cancel", reply(200, R"({"status":"done"})"));
  EXPECT_EQ(client().cancel_handoff("h", std::nullopt, std::nullopt).error(), "auth_invalid_response");
}

TEST_F(ClientTest, HandoffPagesOnlyOnTheServicesOwnHost) {
  const std::string port = std::to_string(server_.port());
  const Client local = client();
  auto production = Client::configured("https://api.service.test", "api.service.test", "app.service.test");
  ASSERT_TRUE(production.ok());
  struct Case {
    const Client* client;
    std::string url;
    bool accepted;
  };
  const Case cases[] = {
      {&local, "http://localhost:" + port + "/auth/handoff/sign-in?x=1#f", true},
      {&local, "http://127.0.0.1:" + port + "/auth/handoff/sign-in", false},
      {&local, "http://localhost:1/auth/handoff/sign-in", false},
      {&local, "https://localhost:" + port + "/auth/handoff/sign-in", false},
      {&*production, "https://app.service.test/auth/handoff/sign-in?h=1", true},
      {&*production, "https://app.service.test:443/auth/handoff/sign-in", true},
      {&*production, "https://app.service.test:8443/auth/handoff/sign-in", false},
      {&*production, "https://app.service.test/auth/handoff/sign-in/extra", false},
      {&*production, "https://user:pw@app.service.test/auth/handoff/sign-in", false},
      {&*production, "https://evil.example/auth/handoff/sign-in", false},
      {&*production, "http://app.service.test/auth/handoff/sign-in", false},
      {&*production, "not a url", false},
  };
  for (const Case& c : cases) {
    auto r = c.client->validate_passkey_page_url(c.url, "/auth/handoff/sign-in");
    EXPECT_EQ(r.ok(), c.accepted) << c.url;
    if (!r.ok()) {
      EXPECT_EQ(r.error(), "auth_invalid_response") << c.url;
    }
  }
}

TEST_F(ClientTest, RegistrationWithoutExpectedUserFailsBeforeTheBrowser) {
  server_.route("POST", "/api/auth/handoff/passkey/register/start",
                reply(200, R"({"url":"http://localhost:1/auth/handoff/register","handoff_id":"h"})"));
  std::atomic<bool> cancel{false};
  int opened = 0;
  auto r = client().register_passkey("t", cancel, [&](const std::string&) -> vd::Result<void, std::string> {
    ++opened;
    return {};
  });
  EXPECT_EQ(r.error(), "auth_invalid_response");
  EXPECT_EQ(opened, 0);
}

// One raw request to the listener: the whole answer, empty when none came.
std::string send_raw(int port, const std::string& request) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    ::close(fd);
    return "<no connection>";
  }
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string answer;
  char buffer[4096];
  ssize_t n;
  while ((n = ::recv(fd, buffer, sizeof(buffer), 0)) > 0) answer.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  return answer;
}

TEST(Loopback, OnlyTheCallbackWithTheStateEndsTheWait) {
  auto listener = LoopbackListener::open();
  ASSERT_TRUE(listener.ok());
  EXPECT_EQ(listener->redirect_uri(), "http://127.0.0.1:" + std::to_string(listener->port()) + "/callback");
  const CallbackAnswers answers{[](const CallbackParams& p) { return "OK " + p.at("code"); }, "REFUSED"};
  std::optional<vd::Result<CallbackParams, WaitError>> result;
  std::thread waiter([&] { result = listener->wait("s-1", nullptr, std::chrono::seconds(60), answers); });
  const int port = listener->port();
  struct Case {
    const char* request;
    const char* answer;
  };
  const Case cases[] = {
      {"GET /favicon.ico HTTP/1.1\r\nHost: x\r\n\r\n", "REFUSED"},
      {"GET /callback HTTP/1.1\r\n\r\n", "REFUSED"},
      {"GET /callback?state=s-2&code=c HTTP/1.1\r\n\r\n", "REFUSED"},
      {"GET /callback?code=c HTTP/1.1\r\n\r\n", "REFUSED"},
      {"GET /callback/?state=s-1&code=c HTTP/1.1\r\n\r\n", "REFUSED"},
      {"POST /callback?state=s-1&code=c HTTP/1.1\r\n\r\n", ""},
      {"GARBAGE\r\n\r\n", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(send_raw(port, c.request), c.answer) << c.request;
  // A repeated state is judged by its last value; values are form-decoded.
  EXPECT_EQ(send_raw(port, "GET /callback?state=s-2&code=a%2Bb+c&state=s-1 HTTP/1.1\r\n\r\n"), "OK a+b c");
  waiter.join();
  ASSERT_TRUE(result && result->ok());
  EXPECT_EQ((*result)->at("code"), "a+b c");
}

TEST(Loopback, CancelAndDeadline) {
  auto listener = LoopbackListener::open();
  ASSERT_TRUE(listener.ok());
  const CallbackAnswers answers{[](const CallbackParams&) { return std::string(); }, ""};
  std::atomic<bool> cancel{true};
  EXPECT_EQ(listener->wait("s", &cancel, std::chrono::seconds(60), answers).error().end, WaitEnd::Cancelled);
  cancel = false;
  EXPECT_EQ(listener->wait("s", &cancel, std::chrono::milliseconds(200), answers).error().end, WaitEnd::TimedOut);
}

}  // namespace
}  // namespace desktop::account
