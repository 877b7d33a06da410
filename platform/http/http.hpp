#pragma once
// The one HTTP client of the system, on libcurl. TLS certificates and host names are always
// verified; redirects are followed only when a client or request asks for it; every request
// has a total time limit. Bodies go out from memory, streamed from a file, or as a
// multipart/form-data form whose parts come from memory or files. A client may be shared
// between threads: each request borrows an idle transfer handle (and its kept connection).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace vd::platform::http {

struct Header {
  std::string name{};
  std::string value{};
};

// One part of a multipart/form-data body, sent in the order given.
struct FormPart {
  std::string name{};
  std::string data{};                          // the content when `file` is empty
  std::filesystem::path file{};                // streamed from this file when set
  std::optional<std::string> file_name{};      // filename="..." of the part
  std::optional<std::string> content_type{};   // Content-Type of the part
  // Sent instead of `data` when set, without a copy: the caller keeps the bytes alive until the
  // request returns (a capture's audio, which is large).
  std::optional<std::string_view> borrowed_data{};

  static FormPart text(std::string name, std::string value);
  static FormPart bytes(std::string name, std::string data, std::string file_name, std::string content_type);
  static FormPart borrowed_bytes(std::string name, std::string_view data, std::string file_name,
                                 std::string content_type);
  static FormPart from_file(std::string name, std::filesystem::path file, std::string file_name,
                            std::string content_type);
};

struct Request {
  std::string method = "GET";
  std::string url{};
  std::vector<Header> headers{};
  std::string body{};                                   // sent for methods other than GET, HEAD and DELETE
  // Sent instead of `body` when set, without a copy: the caller keeps the bytes alive until the
  // request returns (a capture's audio, which is large).
  std::optional<std::string_view> borrowed_body{};
  std::optional<std::filesystem::path> body_file{};     // streamed instead of `body`
  std::vector<FormPart> form{};                         // a multipart body instead of `body`
  std::optional<std::chrono::milliseconds> timeout{};   // overrides the client's total time limit
  std::optional<bool> follow_redirects{};               // overrides the client's choice
  // When set, an answer body longer than this fails the request (TooLarge): at once when the
  // answer declares its length, else as soon as the excess arrives, so that an oversized answer
  // is never held whole. Applies to answers of any status.
  std::optional<std::size_t> max_body_bytes{};
  // When set, the body of a successful (2xx) answer is handed over here piece by piece instead
  // of being kept in the response; an error status is then an error. Returning false stops the
  // transfer, which then fails.
  std::function<bool(std::string_view)> body_sink{};
  // With a body sink: called with the answer's headers before its first body byte reaches the
  // sink (a length it declares can be checked before anything is written). Returning false
  // stops the transfer, which then fails.
  std::function<bool(const std::vector<Header>&)> head_check{};
};

struct Response {
  int status = 0;
  std::vector<Header> headers{};  // of the final response, in received order
  std::string body{};

  bool success() const { return status >= 200 && status <= 299; }
  // The first header of that name, compared without regard to case.
  std::optional<std::string> header(std::string_view name) const;
};

struct Error {
  enum class Kind {
    InvalidRequest,  // a malformed address, method or header, a scheme other than http(s), an unreadable body file
    Connect,         // name resolution or connection failed
    Timeout,         // the time limit passed
    Tls,             // certificate or TLS handshake failure
    Transport,       // any other failure while sending or receiving
    TooLarge,        // the answer body is longer than the request's `max_body_bytes`
  };
  Kind kind = Kind::Transport;
  // Never holds the request's address, headers or body: callers may show it as it is.
  std::string message{};
  // The status of an error answer (400 and above) that a request with a body sink refused.
  int status = 0;

  std::string text() const { return message; }
};

struct ClientOptions {
  std::chrono::milliseconds timeout = std::chrono::seconds(300);  // total, per request
  std::chrono::milliseconds connect_timeout = std::chrono::seconds(30);
  bool follow_redirects = false;
  long max_redirects = 10;
  bool keep_connections = true;  // false: every request opens and closes its own connection
  std::string user_agent = "viduza-dazo";
  bool https_only = false;  // refuse http://, for the request and for every redirect
  // Trust only the certificate authorities in this file instead of the system's. Set by tests
  // that serve HTTPS on loopback with an authority of their own; never set otherwise.
  std::optional<std::filesystem::path> ca_file{};
  // When set, a request under way ends once this flag is true (checked about once a second and
  // before the request starts), failing as Transport "the request was cancelled". The programs'
  // clients watch the process's stop request (common/stop_request.hpp) unless told otherwise.
  const std::atomic<bool>* stop = nullptr;
};

class Client {
 public:
  explicit Client(ClientOptions options = {});
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Sends one request and waits for its whole answer. Any status is a response; only a
  // failure to get one is an error.
  Result<Response, Error> send(const Request& request) const;

  const ClientOptions& options() const { return options_; }

 private:
  struct Pool;
  ClientOptions options_;
  std::unique_ptr<Pool> pool_;
};

// A client with this total time limit that follows no redirects; null when one cannot be made.
std::unique_ptr<Client> client_without_redirects(std::chrono::milliseconds timeout);

// Address rules for outside services. Everything goes over https://; plain http:// is
// accepted only for a loopback host (127.0.0.0/8, ::1, localhost), where tests run fakes.
enum class AddressPolicy { HttpsOnly, LoopbackHttpAllowed };
bool address_allowed(std::string_view url, AddressPolicy policy);
bool is_loopback_http(std::string_view url);

// The base address of an outside API: `override_value` when given (an address set for tests),
// else `default_address`. An override must be https:// or a loopback http:// address; any
// trailing "/" is dropped.
Result<std::string, Error> base_address(std::optional<std::string_view> override_value,
                                        std::string_view default_address);

// The parts of an absolute URL as libcurl's parser reads them; a part the URL does not carry
// is absent. `error` holds the parser's text when the URL does not parse.
struct UrlParts {
  std::string scheme{};
  std::optional<std::string> host{};
  std::optional<std::string> user{};
  std::optional<std::string> password{};
  std::optional<std::string> query{};
  std::optional<std::string> fragment{};
  std::string path{};  // percent-decoded
};
Result<UrlParts, Error> parse_url_parts(std::string_view text);

// Percent-encodes text as one path segment: everything but unreserved characters is escaped.
std::string encode_path_segment(std::string_view text);
// application/x-www-form-urlencoded form of one name or value: spaces as "+", everything but
// letters, digits and "-._*" escaped.
std::string encode_form_value(std::string_view text);

// True when text holds a byte below 0x20 or 0x7f (CR, LF, NUL and the other controls).
bool has_control_characters(std::string_view text);

// True when text holds only tabs and printable ASCII, as a header value that is read further.
bool visible_header_text(std::string_view text);

// ASCII comparison without regard to case, as header names and schemes compare.
bool equal_ignoring_case(std::string_view a, std::string_view b);

}  // namespace vd::platform::http
