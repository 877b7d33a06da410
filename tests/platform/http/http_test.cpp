// The HTTP client against real servers on 127.0.0.1.

#include "platform/http/http.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "common/subprocess.hpp"
#include "support/fake_server.hpp"
#include "support/temp_dir.hpp"
#include "support/test_ca.hpp"

namespace vd::platform::http {
namespace {

namespace fs = std::filesystem;
using test::FakeServer;
using test::ReceivedRequest;
using test::TempDir;

std::string random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen());
  return s;
}

TEST(HttpClient, SendsMethodHeadersAndBodyAndReadsAnyStatusAsResponse) {
  FakeServer server;
  server.route("POST", "/v1/things", [](const ReceivedRequest&, httplib::Response& res) {
    res.set_header("X-Answer", "42");
    test::reply_json(res, 418, R"({"ok":false})");
  });
  Client client;
  Request req{.method = "POST", .url = server.base_url() + "/v1/things"};
  req.headers = {{"Authorization", "Bearer abc"}, {"Content-Type", "application/json"}};
  req.body = R"({"a":1})";
  auto r = client.send(req);
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r->status, 418);
  EXPECT_FALSE(r->success());
  EXPECT_EQ(r->body, R"({"ok":false})");
  EXPECT_EQ(r->header("x-answer"), "42");

  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer abc");
  EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
  EXPECT_EQ(seen[0].body, R"({"a":1})");
  EXPECT_FALSE(seen[0].has_header("Expect"));
}

TEST(HttpClient, EveryMethodCarriesItsBody) {
  FakeServer server;
  for (const char* m : {"GET", "POST", "PUT", "PATCH", "DELETE"}) {
    server.route(m, "/x", [](const ReceivedRequest& r, httplib::Response& res) { res.set_content(r.method, "text/plain"); });
  }
  Client client;
  for (std::string m : {"GET", "POST", "PUT", "PATCH", "DELETE"}) {
    Request req{.method = m, .url = server.base_url() + "/x"};
    if (m != "GET" && m != "DELETE") req.body = "body of " + m;
    auto r = client.send(req);
    ASSERT_TRUE(r.ok()) << m << ": " << r.error().text();
    EXPECT_EQ(r->body, m);
  }
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(seen[1].body, "body of POST");
  EXPECT_EQ(seen[2].body, "body of PUT");
  EXPECT_EQ(seen[3].body, "body of PATCH");
  // An empty POST still says how long its body is.
  Request empty{.method = "POST", .url = server.base_url() + "/x"};
  ASSERT_TRUE(client.send(empty).ok());
  EXPECT_EQ(server.requests().back().header("Content-Length"), "0");
}

TEST(HttpClient, StreamsAFileBodyAndSendsFormPartsInOrder) {
  TempDir dir;
  const std::string payload = random_bytes(3 * 1024 * 1024 + 17, 1);
  const fs::path file = dir.path() / "upload.bin";
  std::ofstream(file, std::ios::binary) << payload;

  FakeServer server;
  server.route("PUT", "/upload", [](const ReceivedRequest&, httplib::Response& res) { res.status = 201; });
  server.route("POST", "/form", [](const ReceivedRequest&, httplib::Response& res) { res.status = 200; });
  Client client;

  Request put{.method = "PUT", .url = server.base_url() + "/upload", .body_file = file};
  put.headers = {{"Content-Type", "application/octet-stream"}};
  auto r = client.send(put);
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r->status, 201);
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].body, payload);
  EXPECT_EQ(server.requests()[0].header("Content-Length"), std::to_string(payload.size()));

  const std::string wav = random_bytes(50000, 2);
  Request form{.method = "POST", .url = server.base_url() + "/form"};
  form.form = {FormPart::bytes("file", wav, "capture.wav", "audio/wav"), FormPart::text("model", "m-1"),
               FormPart::text("keywords[]", "b"), FormPart::text("keywords[]", "a"),
               FormPart::from_file("big", file, "upload.bin", "application/octet-stream"),
               FormPart::borrowed_bytes("lent", std::string_view(payload).substr(5, 70000), "lent.wav", "audio/wav")};
  r = client.send(form);
  ASSERT_TRUE(r.ok()) << r.error().text();
  auto seen = server.requests().back();
  EXPECT_EQ(seen.header("Content-Type").rfind("multipart/form-data; boundary=", 0), 0u);
  const auto* parts = &seen.form;
  ASSERT_EQ(parts->size(), 6u);
  EXPECT_EQ((*parts)[0].name, "file");
  EXPECT_EQ((*parts)[0].file_name, "capture.wav");
  EXPECT_EQ((*parts)[0].content_type, "audio/wav");
  EXPECT_EQ((*parts)[0].data, wav);
  EXPECT_EQ((*parts)[1].name, "model");
  EXPECT_EQ((*parts)[1].file_name, std::nullopt);
  EXPECT_EQ((*parts)[1].data, "m-1");
  EXPECT_EQ((*parts)[2].data, "b");
  EXPECT_EQ((*parts)[3].data, "a");
  EXPECT_EQ((*parts)[4].file_name, "upload.bin");
  EXPECT_EQ((*parts)[4].data, payload);
  EXPECT_EQ((*parts)[5].name, "lent");
  EXPECT_EQ((*parts)[5].file_name, "lent.wav");
  EXPECT_EQ((*parts)[5].content_type, "audio/wav");
  EXPECT_EQ((*parts)[5].data, payload.substr(5, 70000));

  Request missing{.method = "PUT", .url = server.base_url() + "/upload", .body_file = dir.path() / "absent"};
  auto m = client.send(missing);
  ASSERT_FALSE(m.ok());
  EXPECT_EQ(m.error().kind, Error::Kind::InvalidRequest);
}

TEST(HttpClient, FollowsRedirectsOnlyWhenAsked) {
  FakeServer server;
  server.route("GET", "/old", [](const ReceivedRequest&, httplib::Response& res) { res.set_redirect("/new", 302); });
  server.route("GET", "/new", [](const ReceivedRequest&, httplib::Response& res) { res.set_content("moved", "text/plain"); });
  Client plain;
  auto r = plain.send({.url = server.base_url() + "/old"});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->status, 302);
  EXPECT_EQ(server.request_count(), 1u);

  Request asked{.url = server.base_url() + "/old", .follow_redirects = true};
  r = plain.send(asked);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "moved");

  Client following({.follow_redirects = true});
  r = following.send({.url = server.base_url() + "/old"});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->body, "moved");
}

TEST(HttpClient, FailuresAreTypedAndNeverNameTheAddress) {
  FakeServer server;
  std::atomic<bool> release{false};
  server.route("GET", "/slow", [&](const ReceivedRequest&, httplib::Response& res) {
    for (int i = 0; i < 200 && !release; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    res.status = 200;
  });
  Client client;
  Request slow{.url = server.base_url() + "/slow?secret-token", .timeout = std::chrono::milliseconds(300)};
  auto r = client.send(slow);
  release = true;
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, Error::Kind::Timeout);
  EXPECT_EQ(r.error().text().find("secret-token"), std::string::npos);
  EXPECT_EQ(r.error().text().find("127.0.0.1"), std::string::npos);

  // A port nobody listens on: take one from a server that has gone away.
  int closed_port = 0;
  {
    FakeServer gone;
    closed_port = gone.port();
  }
  r = client.send({.url = "http://127.0.0.1:" + std::to_string(closed_port) + "/upload/secret-path"});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, Error::Kind::Connect);
  EXPECT_EQ(r.error().text().find("secret-path"), std::string::npos);
  EXPECT_EQ(r.error().text().find(std::to_string(closed_port)), std::string::npos);
}

// A request waiting on a server that does not answer ends soon after the client's stop flag is
// set, and a stopped client sends nothing more.
TEST(HttpClient, TheStopFlagEndsARequestUnderWay) {
  FakeServer server;
  std::atomic<bool> release{false};
  server.route("GET", "/slow", [&](const ReceivedRequest&, httplib::Response& res) {
    for (int i = 0; i < 2400 && !release; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    res.status = 200;
  });
  std::atomic<bool> stop{false};
  Client client(ClientOptions{.stop = &stop});
  std::thread stopper([&] {
    while (server.requests().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    stop = true;
  });
  const auto started = std::chrono::steady_clock::now();
  auto r = client.send({.url = server.base_url() + "/slow"});
  const auto took = std::chrono::steady_clock::now() - started;
  stopper.join();
  release = true;
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, Error::Kind::Transport);
  EXPECT_EQ(r.error().text(), "the request was cancelled");
  EXPECT_LT(took, std::chrono::seconds(30));  // the server alone would hold it for 60 s

  const std::size_t sent = server.requests().size();
  r = client.send({.url = server.base_url() + "/slow"});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "the request was cancelled");
  EXPECT_EQ(server.requests().size(), sent);
}

TEST(HttpClient, RefusesUnsafeRequestsBeforeSendingAnything) {
  FakeServer server;
  Client client;
  struct Case {
    const char* what;
    Request request;
  };
  const std::string base = server.base_url();
  std::vector<Case> cases = {
      {"CR LF in a header value", {.url = base + "/x", .headers = {{"Authorization", "Bearer sk-1\r\nX-Evil: 1"}}}},
      {"LF alone", {.url = base + "/x", .headers = {{"Authorization", "Bearer sk-1\nX"}}}},
      {"NUL", {.url = base + "/x", .headers = {{"Authorization", std::string("Bearer sk-1\0x", 13)}}}},
      {"bad header name", {.url = base + "/x", .headers = {{"Bad Name", "v"}}}},
      {"bad method", {.method = "GE T", .url = base + "/x"}},
      {"file scheme", {.url = "file:///etc/passwd"}},
      {"ftp scheme", {.url = "ftp://127.0.0.1/x"}},
      {"no address", {.url = ""}},
      {"LF in a form name", {.method = "POST", .url = base + "/x", .form = {FormPart::text("a\r\nb", "v")}}},
  };
  for (const auto& c : cases) {
    auto r = client.send(c.request);
    ASSERT_FALSE(r.ok()) << c.what;
    EXPECT_EQ(r.error().kind, Error::Kind::InvalidRequest) << c.what;
    EXPECT_EQ(r.error().text().find("sk-1"), std::string::npos) << c.what;
  }
  EXPECT_EQ(server.request_count(), 0u);
}

TEST(HttpClient, SharedBetweenThreads) {
  FakeServer server;
  server.route("GET", "/n/(\\d+)", [](const ReceivedRequest& r, httplib::Response& res) {
    res.set_content(r.matches[1], "text/plain");
  });
  Client client;
  std::atomic<int> good{0};
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < 6; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < 20; ++i) {
          std::string n = std::to_string(t * 100 + i);
          auto r = client.send({.url = server.base_url() + "/n/" + n});
          if (r.ok() && r->body == n) ++good;
        }
      });
    }
  }
  EXPECT_EQ(good.load(), 120);
}

TEST(HttpClient, VerifiesCertificates) {
  TempDir dir;
  const fs::path cert = dir.path() / "cert.pem";
  const fs::path key = dir.path() / "key.pem";
  Subprocess gen{.argv = {"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key.string(),
                          "-out", cert.string(), "-days", "1", "-subj", "/CN=127.0.0.1"},
                 .env = {"PATH=/usr/bin:/bin"}};
  auto made = gen.run();
  ASSERT_TRUE(made.ok() && made->succeeded());

  httplib::SSLServer tls(cert.c_str(), key.c_str());
  tls.Get("/", [](const httplib::Request&, httplib::Response& res) { res.set_content("hello", "text/plain"); });
  int port = tls.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  std::thread serving([&] { tls.listen_after_bind(); });
  while (!tls.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(2));

  Client client;
  auto r = client.send({.url = "https://127.0.0.1:" + std::to_string(port) + "/"});
  tls.stop();
  serving.join();
  ASSERT_FALSE(r.ok()) << "a self-signed certificate was accepted";
  EXPECT_EQ(r.error().kind, Error::Kind::Tls);
}

TEST(HttpClient, HttpsOnlyTrustsTheGivenAuthorityAndNeverFollowsToPlainHttp) {
  TempDir dir;
  const auto ca = test::TestCertificateAuthority::create(dir.path());
  FakeServer plain;
  plain.route("GET", "/file", [](const ReceivedRequest&, httplib::Response& res) { res.set_content("plain", "text/plain"); });
  FakeServer tls(ca.server());
  ASSERT_EQ(tls.base_url().rfind("https://127.0.0.1:", 0), 0u);
  tls.route("GET", "/file", [](const ReceivedRequest&, httplib::Response& res) { res.set_content("secure", "text/plain"); });
  tls.route("GET", "/to-https", [](const ReceivedRequest&, httplib::Response& res) { res.set_redirect("/file", 302); });
  tls.route("GET", "/to-http", [&](const ReceivedRequest&, httplib::Response& res) {
    res.set_redirect(plain.base_url() + "/file", 302);
  });

  const Client strict({.follow_redirects = true, .https_only = true, .ca_file = ca.ca_file()});
  struct Case {
    std::string url;
    std::optional<std::string> body;  // else refused
  };
  const Case cases[] = {
      {tls.base_url() + "/file", "secure"},
      {tls.base_url() + "/to-https", "secure"},
      {tls.base_url() + "/to-http", std::nullopt},
      {plain.base_url() + "/file", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    auto r = strict.send({.url = c.url});
    if (c.body) {
      ASSERT_TRUE(r.ok()) << r.error().text();
      EXPECT_EQ(r->body, *c.body);
    } else {
      EXPECT_FALSE(r.ok() && r->success());
    }
  }
  EXPECT_EQ(plain.request_count(), 0u) << "a plain http:// address was reached";

  // Without the authority the system's trust store decides, and it does not know the test CA.
  auto untrusted = Client({.https_only = true}).send({.url = tls.base_url() + "/file"});
  ASSERT_FALSE(untrusted.ok());
  EXPECT_EQ(untrusted.error().kind, Error::Kind::Tls);
}

TEST(HttpClient, StreamsASuccessfulBodyToASink) {
  FakeServer server;
  const std::string big = random_bytes(3 * 1024 * 1024 + 17, 7);
  server.route("GET", "/big", [&](const ReceivedRequest&, httplib::Response& res) {
    res.set_content(big, "application/octet-stream");
  });
  server.route("GET", "/missing", [](const ReceivedRequest&, httplib::Response& res) {
    res.status = 404;
    res.set_content("not here", "text/plain");
  });
  Client client;
  std::string received;
  std::size_t pieces = 0;
  Request streamed{.url = server.base_url() + "/big"};
  streamed.body_sink = [&](std::string_view piece) {
    received.append(piece);
    ++pieces;
    return true;
  };
  auto r = client.send(streamed);
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r->status, 200);
  EXPECT_TRUE(r->body.empty());
  EXPECT_EQ(received, big);
  EXPECT_GT(pieces, 1u);

  // An error status is an error, and its body never reaches the sink.
  received.clear();
  streamed.url = server.base_url() + "/missing";
  r = client.send(streamed);
  EXPECT_FALSE(r.ok());
  EXPECT_TRUE(received.empty());

  // A sink that refuses a piece ends the transfer as a failure.
  Request refused{.url = server.base_url() + "/big"};
  refused.body_sink = [](std::string_view) { return false; };
  EXPECT_FALSE(client.send(refused).ok());
  // The pooled transfer handle carries nothing over into a plain request after it.
  r = client.send({.url = server.base_url() + "/missing"});
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r->status, 404);
  EXPECT_EQ(r->body, "not here");
}

TEST(HttpClient, AnAnswerOverTheBodyLimitIsCutOffAsItArrives) {
  constexpr std::size_t kLimit = 1 << 20;
  constexpr std::uint64_t kHuge = std::uint64_t{1} << 30;
  FakeServer server;
  std::shared_ptr<std::atomic<std::uint64_t>> sent;
  server.route("GET", "/(chunked|declared|failed|exact|over)", [&](const ReceivedRequest& req, httplib::Response& res) {
    const std::string& kind = req.matches.at(1);
    if (kind == "exact" || kind == "over") {
      test::reply_streamed(res, kLimit + (kind == "over" ? 1 : 0));
    } else {
      sent = test::reply_streamed(res, kHuge, kind == "declared", kind == "failed" ? 500 : 200);
    }
  });
  Client client;
  const auto get = [&](const std::string& path) {
    Request request{.url = server.base_url() + path};
    request.max_body_bytes = kLimit;
    return client.send(request);
  };

  // Without a declared length, with one, and under an error status alike: the transfer ends
  // long before the gigabyte is sent.
  for (const char* path : {"/chunked", "/declared", "/failed"}) {
    SCOPED_TRACE(path);
    auto r = get(path);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, Error::Kind::TooLarge);
    ASSERT_TRUE(sent);
    EXPECT_LT(sent->load(), kHuge / 8);
  }
  auto exact = get("/exact");
  ASSERT_TRUE(exact.ok()) << exact.error().text();
  EXPECT_EQ(exact->body.size(), kLimit);
  auto over = get("/over");
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error().kind, Error::Kind::TooLarge);

  // A body handed to a sink is held to the limit too.
  std::size_t streamed = 0;
  Request sunk{.url = server.base_url() + "/chunked"};
  sunk.max_body_bytes = kLimit;
  sunk.body_sink = [&](std::string_view piece) {
    streamed += piece.size();
    return true;
  };
  auto cut = client.send(sunk);
  ASSERT_FALSE(cut.ok());
  EXPECT_EQ(cut.error().kind, Error::Kind::TooLarge);
  EXPECT_LE(streamed, kLimit);

  // The limit belongs to its request: the pooled handle does not carry it into the next one.
  auto unlimited = client.send({.url = server.base_url() + "/over"});
  ASSERT_TRUE(unlimited.ok()) << unlimited.error().text();
  EXPECT_EQ(unlimited->body.size(), kLimit + 1);
}

TEST(HttpAddresses, OnlyLoopbackMayUsePlainHttp) {
  struct Case {
    const char* url;
    bool https_only;
    bool loopback_allowed;
  };
  const Case cases[] = {
      {"https://api.example.com", true, true},
      {"https://127.0.0.1:8443/v1", true, true},
      {"http://127.0.0.1:8080", false, true},
      {"http://127.1.2.3", false, true},
      {"http://localhost:9", false, true},
      {"http://[::1]:9/x", false, true},
      {"http://api.example.com", false, false},
      {"http://10.0.0.1", false, false},
      {"http://128.0.0.1", false, false},
      {"http://127.0.0.1.example.com", false, false},
      {"http://[::2]", false, false},
      {"ftp://127.0.0.1", false, false},
      {"127.0.0.1:80", false, false},
      {"https://x\r\n.example.com", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(address_allowed(c.url, AddressPolicy::HttpsOnly), c.https_only) << c.url;
    EXPECT_EQ(address_allowed(c.url, AddressPolicy::LoopbackHttpAllowed), c.loopback_allowed) << c.url;
  }

  EXPECT_EQ(base_address(std::nullopt, "https://api.example.com/").value(), "https://api.example.com");
  EXPECT_EQ(base_address("http://127.0.0.1:5000/", "https://api.example.com").value(), "http://127.0.0.1:5000");
  auto refused = base_address("http://evil.example.com", "https://api.example.com");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind, Error::Kind::InvalidRequest);
}

TEST(HttpAddresses, PathSegmentEncoding) {
  const std::pair<const char*, const char*> cases[] = {
      {"job-1_A.b~", "job-1_A.b~"},
      {"a/b", "a%2Fb"},
      {"../admin", "..%2Fadmin"},
      {"..", "%2E%2E"},
      {".", "%2E"},
      {"x?y#z", "x%3Fy%23z"},
      {"a b%", "a%20b%25"},
      {"\xc3\xa9", "%C3%A9"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(encode_path_segment(in), out) << in;
}

}  // namespace
}  // namespace vd::platform::http
