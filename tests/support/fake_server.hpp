#pragma once
// A loopback HTTP server for tests: stands in for an outside service on 127.0.0.1 and an
// unused port, records every request it receives (body, or the parts of a multipart form, in order)
// and answers through handlers the test gives per route. Given a certificate and key it serves
// HTTPS instead (see support/test_ca.hpp for an authority that signs one).

#include <httplib.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace vd::test {

// One part of a multipart/form-data body, as a test reads it back.
struct FormPartSeen {
  std::string name{};
  std::optional<std::string> file_name{};
  std::optional<std::string> content_type{};
  std::string data{};
};

struct ReceivedRequest {
  std::string method{};
  std::string path{};    // decoded
  std::string target{};  // as sent, percent-escapes kept
  std::vector<std::string> matches{};  // the route pattern's groups, [0] being the whole path
  httplib::Headers headers{};
  std::string body{};                // empty for a multipart body: see form
  std::vector<FormPartSeen> form{};  // the parts of a multipart/form-data body, in sent order

  // The first header of that name, or empty.
  std::string header(const std::string& name) const;
  bool has_header(const std::string& name) const { return headers.count(name) > 0; }
};

// The certificate chain and private key a TLS server presents (PEM files).
struct TlsFiles {
  std::filesystem::path certificate{};
  std::filesystem::path key{};
};

class FakeServer {
 public:
  using Handler = std::function<void(const ReceivedRequest&, httplib::Response&)>;

  FakeServer();
  explicit FakeServer(const TlsFiles& tls);
  ~FakeServer();
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;

  // Adds a route (method: GET, POST, PUT, PATCH, DELETE; pattern: httplib's regular
  // expression). Routes may be added after start.
  void route(const std::string& method, const std::string& pattern, Handler handler);

  // "http://127.0.0.1:<port>", or "https://..." when serving TLS
  std::string base_url() const {
    return (tls_ ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port_);
  }
  int port() const { return port_; }

  std::vector<ReceivedRequest> requests() const;
  std::size_t request_count() const;
  void clear_requests();

 private:
  void serve(const httplib::Request& req, const std::string& body, std::vector<FormPartSeen> form,
             httplib::Response& res);

  void start();

  std::unique_ptr<httplib::Server> server_;
  bool tls_ = false;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<ReceivedRequest> requests_;
  struct Route;
  std::vector<Route> routes_;  // guarded by mutex_
};

// A JSON answer with the given status.
void reply_json(httplib::Response& res, int status, const std::string& json);

// An answer of `total` bytes (a JSON opening, then spaces) made piece by piece as it is sent, so
// that a test can serve an answer far larger than it could hold. Chunked, unless
// `declare_length` sends its length up front. The count says how many bytes the connection
// took before the client stopped reading.
std::shared_ptr<std::atomic<std::uint64_t>> reply_streamed(httplib::Response& res, std::uint64_t total,
                                                           bool declare_length = false, int status = 200);

}  // namespace vd::test
