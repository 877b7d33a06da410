#include "platform/http/http.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <utility>

namespace vd::platform::http {

namespace {

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

Error invalid(std::string message) { return {Error::Kind::InvalidRequest, std::move(message)}; }

bool is_token(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s) {
    if (c <= 0x20 || c >= 0x7f || std::strchr("()<>@,;:\\\"/[]?={}", c) != nullptr) return false;
  }
  return true;
}

// Curl's own texts for a code name no address; its error buffer can, so it is never used.
Error transport_error(CURLcode code) {
  Error::Kind kind = Error::Kind::Transport;
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT: kind = Error::Kind::Connect; break;
    case CURLE_OPERATION_TIMEDOUT: kind = Error::Kind::Timeout; break;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS: kind = Error::Kind::Tls; break;
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT: kind = Error::Kind::InvalidRequest; break;
    case CURLE_FILESIZE_EXCEEDED: kind = Error::Kind::TooLarge; break;
    default: break;
  }
  return {kind, curl_easy_strerror(code)};
}

constexpr const char* kCancelled = "the request was cancelled";

// Ends the transfer once the client's stop flag is set.
int on_progress(void* stop, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const std::atomic<bool>*>(stop)->load() ? 1 : 0;
}

struct Url {
  std::string scheme{};
  std::string host{};
};

std::optional<Url> parse_url(std::string_view text) {
  if (has_control_characters(text)) return std::nullopt;
  CURLU* u = curl_url();
  if (u == nullptr) return std::nullopt;
  std::optional<Url> out;
  if (curl_url_set(u, CURLUPART_URL, std::string(text).c_str(), 0) == CURLUE_OK) {
    char* scheme = nullptr;
    char* host = nullptr;
    if (curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK) {
      out = Url{scheme, host};
    }
    curl_free(scheme);
    curl_free(host);
  }
  curl_url_cleanup(u);
  return out;
}

std::optional<std::string> url_part(CURLU* u, CURLUPart part, unsigned flags = 0) {
  char* value = nullptr;
  if (curl_url_get(u, part, &value, flags) != CURLUE_OK || value == nullptr) return std::nullopt;
  std::string out(value);
  curl_free(value);
  return out;
}

}  // namespace

Result<UrlParts, Error> parse_url_parts(std::string_view text) {
  if (has_control_characters(text)) return fail(Error{Error::Kind::InvalidRequest, "URL holds a control character"});
  CURLU* u = curl_url();
  if (u == nullptr) return fail(Error{Error::Kind::InvalidRequest, "out of memory"});
  const CURLUcode code = curl_url_set(u, CURLUPART_URL, std::string(text).c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (code != CURLUE_OK) {
    curl_url_cleanup(u);
    return fail(Error{Error::Kind::InvalidRequest, curl_url_strerror(code)});
  }
  UrlParts parts;
  parts.scheme = url_part(u, CURLUPART_SCHEME).value_or("");
  parts.host = url_part(u, CURLUPART_HOST);
  if (parts.host && parts.host->empty()) parts.host.reset();
  parts.user = url_part(u, CURLUPART_USER);
  parts.password = url_part(u, CURLUPART_PASSWORD);
  parts.query = url_part(u, CURLUPART_QUERY);
  parts.fragment = url_part(u, CURLUPART_FRAGMENT);
  parts.path = url_part(u, CURLUPART_PATH, CURLU_URLDECODE).value_or("");
  curl_url_cleanup(u);
  return parts;
}

namespace {

bool loopback_host(std::string host) {
  if (equal_ignoring_case(host, "localhost")) return true;
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  return false;
}

// State of one transfer, reached from curl's callbacks.
struct Transfer {
  Response response{};
  const std::function<bool(std::string_view)>* sink = nullptr;
  const std::function<bool(const std::vector<Header>&)>* head_check = nullptr;
  std::FILE* upload = nullptr;
  bool upload_failed = false;
  std::optional<std::size_t> max_body{};
  std::size_t received = 0;  // body bytes taken so far
  bool body_too_large = false;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  if (t->max_body && n > *t->max_body - t->received) {
    t->body_too_large = true;
    return 0;  // curl ends the transfer with a write error
  }
  if (t->head_check != nullptr) {
    const auto* check = std::exchange(t->head_check, nullptr);
    if (!(*check)(t->response.headers)) return 0;
  }
  t->received += n;
  if (t->sink != nullptr) return (*t->sink)(std::string_view(data, n)) ? n : 0;
  t->response.body.append(data, n);
  return n;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    t->response.headers.clear();  // a new response begins (after 100 Continue or a redirect)
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    t->response.headers.push_back({std::string(line.substr(0, colon)), std::string(value)});
  }
  return size * count;
}

std::size_t on_upload(char* buffer, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t n = std::fread(buffer, 1, size * count, t->upload);
  if (n == 0 && std::ferror(t->upload)) {
    t->upload_failed = true;
    return CURL_READFUNC_ABORT;
  }
  return n;
}

// A form part held in memory is read straight from the request, without a copy.
struct PartReader {
  std::string_view data{};
  std::size_t offset = 0;
};

std::size_t on_part_read(char* buffer, std::size_t size, std::size_t count, void* user) {
  auto* r = static_cast<PartReader*>(user);
  std::size_t n = std::min(size * count, r->data.size() - r->offset);
  std::memcpy(buffer, r->data.data() + r->offset, n);
  r->offset += n;
  return n;
}

int on_part_seek(void* user, curl_off_t offset, int origin) {
  auto* r = static_cast<PartReader*>(user);
  if (origin != SEEK_SET || offset < 0 || static_cast<std::size_t>(offset) > r->data.size()) {
    return CURL_SEEKFUNC_CANTSEEK;
  }
  r->offset = static_cast<std::size_t>(offset);
  return CURL_SEEKFUNC_OK;
}

void on_part_free(void* user) { delete static_cast<PartReader*>(user); }

struct Cleanup {
  curl_slist* headers = nullptr;
  curl_mime* mime = nullptr;
  std::FILE* file = nullptr;
  ~Cleanup() {
    curl_slist_free_all(headers);
    curl_mime_free(mime);
    if (file != nullptr) std::fclose(file);
  }
};

bool safe_form_text(const std::optional<std::string>& s) { return !s || !has_control_characters(*s); }

}  // namespace

bool is_loopback_http(std::string_view url) {
  auto u = parse_url(url);
  return u && equal_ignoring_case(u->scheme, "http") && loopback_host(u->host);
}

bool address_allowed(std::string_view url, AddressPolicy policy) {
  auto u = parse_url(url);
  if (!u) return false;
  if (equal_ignoring_case(u->scheme, "https")) return true;
  return policy == AddressPolicy::LoopbackHttpAllowed && equal_ignoring_case(u->scheme, "http") &&
         loopback_host(u->host);
}

Result<std::string, Error> base_address(std::optional<std::string_view> override_value,
                                        std::string_view default_address) {
  std::string address(override_value ? *override_value : default_address);
  if (!address_allowed(address, AddressPolicy::LoopbackHttpAllowed)) {
    return fail(invalid("a service address must be https:// or a loopback http:// address"));
  }
  while (address.ends_with('/')) address.pop_back();
  return address;
}

// Idle transfer handles; each keeps its own connection cache between requests.
struct Client::Pool {
  std::mutex mutex;
  std::vector<CURL*> idle;

  CURL* take() {
    {
      std::lock_guard lock(mutex);
      if (!idle.empty()) {
        CURL* h = idle.back();
        idle.pop_back();
        return h;
      }
    }
    return curl_easy_init();
  }
  void give_back(CURL* h) {
    curl_easy_reset(h);
    std::lock_guard lock(mutex);
    idle.push_back(h);
  }
  ~Pool() {
    for (CURL* h : idle) curl_easy_cleanup(h);
  }
};

Client::Client(ClientOptions options) : options_(std::move(options)), pool_(std::make_unique<Pool>()) {
  global_init();
}

Client::~Client() = default;

Result<Response, Error> Client::send(const Request& request) const {
  if (!is_token(request.method)) return fail(invalid("invalid request method"));
  auto url = parse_url(request.url);
  if (!url) return fail(invalid("invalid request address"));
  if (!equal_ignoring_case(url->scheme, "https") && !equal_ignoring_case(url->scheme, "http")) {
    return fail(invalid("request address must be http:// or https://"));
  }
  if (options_.https_only && !equal_ignoring_case(url->scheme, "https")) {
    return fail(invalid("request address must be https://"));
  }
  Cleanup cleanup;
  for (const auto& h : request.headers) {
    // A value with CR or LF could add headers of its own; the value itself is never shown.
    if (!is_token(h.name)) return fail(invalid("invalid header name"));
    if (has_control_characters(h.value)) return fail(invalid("header " + h.name + " holds control characters"));
    std::string line = h.value.empty() ? h.name + ";" : h.name + ": " + h.value;
    curl_slist* next = curl_slist_append(cleanup.headers, line.c_str());
    if (next == nullptr) return fail(Error{Error::Kind::Transport, "out of memory"});
    cleanup.headers = next;
  }
  // Curl would otherwise wait for "100 Continue" before sending a larger body.
  if (curl_slist* next = curl_slist_append(cleanup.headers, "Expect:")) cleanup.headers = next;

  CURL* h = pool_->take();
  if (h == nullptr) return fail(Error{Error::Kind::Transport, "could not create a transfer"});
  struct GiveBack {
    Pool* pool;
    CURL* h;
    bool keep;
    ~GiveBack() {
      if (keep) {
        pool->give_back(h);
      } else {
        curl_easy_cleanup(h);
      }
    }
  } give_back{pool_.get(), h, options_.keep_connections};

  Transfer t;
  t.max_body = request.max_body_bytes;
  const bool follow = request.follow_redirects.value_or(options_.follow_redirects);
  const auto timeout = request.timeout.value_or(options_.timeout);

  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  const char* protocols = options_.https_only ? "https" : "http,https";
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, protocols);
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
  if (options_.ca_file) {
    curl_easy_setopt(h, CURLOPT_CAINFO, options_.ca_file->c_str());
    curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
  }
  if (t.max_body) {
    // An answer that declares a longer body is refused before any of it is read.
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(*t.max_body));
  }
  if (request.body_sink) {
    t.sink = &request.body_sink;
    if (request.head_check) t.head_check = &request.head_check;
    curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L);
  }
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, follow ? 1L : 0L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, options_.max_redirects);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.connect_timeout.count()));
  curl_easy_setopt(h, CURLOPT_USERAGENT, options_.user_agent.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, cleanup.headers);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  if (!options_.keep_connections) {
    curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
  }

  const std::string& method = request.method;
  const std::string_view body = request.borrowed_body ? *request.borrowed_body : std::string_view(request.body);
  if (!request.form.empty()) {
    cleanup.mime = curl_mime_init(h);
    for (const auto& p : request.form) {
      if (has_control_characters(p.name) || !safe_form_text(p.file_name) || !safe_form_text(p.content_type)) {
        return fail(invalid("form part " + (has_control_characters(p.name) ? std::string() : p.name) +
                            " holds control characters"));
      }
      curl_mimepart* part = curl_mime_addpart(cleanup.mime);
      curl_mime_name(part, p.name.c_str());
      if (!p.file.empty()) {
        if (curl_mime_filedata(part, p.file.c_str()) != CURLE_OK) return fail(invalid("unreadable form file"));
      } else {
        const std::string_view data = p.borrowed_data ? *p.borrowed_data : std::string_view(p.data);
        auto* reader = new PartReader{data, 0};
        curl_mime_data_cb(part, static_cast<curl_off_t>(data.size()), on_part_read, on_part_seek, on_part_free,
                          reader);
      }
      // curl_mime_filedata names the part after the file; an explicit name (or none) wins.
      curl_mime_filename(part, p.file_name ? p.file_name->c_str() : nullptr);
      if (p.content_type) curl_mime_type(part, p.content_type->c_str());
    }
    curl_easy_setopt(h, CURLOPT_MIMEPOST, cleanup.mime);
    if (method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
  } else if (request.body_file) {
    cleanup.file = std::fopen(request.body_file->c_str(), "rbe");
    if (cleanup.file == nullptr) return fail(invalid("unreadable request body file"));
    std::error_code ec;
    auto size = std::filesystem::file_size(*request.body_file, ec);
    if (ec) return fail(invalid("unreadable request body file"));
    t.upload = cleanup.file;
    curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(h, CURLOPT_READFUNCTION, on_upload);
    curl_easy_setopt(h, CURLOPT_READDATA, &t);
    curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(size));
    if (method != "PUT") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
  } else if (method == "GET") {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (method == "DELETE" && body.empty()) {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, "DELETE");
  } else {
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    if (method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
  }

  if (options_.stop != nullptr) {
    if (options_.stop->load()) return fail(Error{Error::Kind::Transport, kCancelled});
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(options_.stop));
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  }

  CURLcode code = curl_easy_perform(h);
  if (code == CURLE_ABORTED_BY_CALLBACK && options_.stop != nullptr && options_.stop->load()) {
    return fail(Error{Error::Kind::Transport, kCancelled});
  }
  if (t.upload_failed) return fail(Error{Error::Kind::Transport, "reading the request body file failed"});
  if (t.body_too_large || code == CURLE_FILESIZE_EXCEEDED) return fail(Error{Error::Kind::TooLarge, "the response body is over the size limit"});
  if (code != CURLE_OK) {
    Error error = transport_error(code);
    if (code == CURLE_HTTP_RETURNED_ERROR) {
      long refused = 0;
      curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &refused);
      error.status = static_cast<int>(refused);
    }
    return fail(std::move(error));
  }
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  t.response.status = static_cast<int>(status);
  return std::move(t.response);
}

}  // namespace vd::platform::http
