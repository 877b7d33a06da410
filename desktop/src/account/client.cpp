#include "account/client.hpp"

#include <cstdint>
#include <span>

#include "account/loopback.hpp"
#include "desktop_api/desktop_api.hpp"
#include "common/base64.hpp"
#include "common/hash.hpp"
#include "common/json.hpp"
#include "platform/effects/effects.hpp"

namespace desktop::account {

namespace {

namespace http = vd::platform::http;
namespace json = vd::json;

constexpr const char* kUnavailable = "auth_unavailable";
constexpr const char* kInvalidResponse = "auth_invalid_response";
constexpr std::size_t kAnswerLimit = 1 << 20;

// The pairs of API host and passkey page host this build is made with; empty pairs are none.
constexpr std::pair<std::string_view, std::string_view> kPageHosts[] = {
    {VD_ACCOUNT_API_HOST, VD_ACCOUNT_PAGE_HOST},
    {VD_ACCOUNT_STAGING_API_HOST, VD_ACCOUNT_STAGING_PAGE_HOST},
};

std::string fail_code(const char* code) { return code; }

// 400/401, 403, 429 and every other status.
std::string plain_status(int status) {
  if (status == 400 || status == 401) return "auth_invalid_code";
  if (status == 403) return "auth_access_denied";
  if (status == 429) return "auth_rate_limited";
  return kUnavailable;
}

// The passkey endpoints' mapping: the service's "code" refines 403 and 409.
std::string passkey_status(int status, const std::string& body) {
  auto parsed = json::parse(body);
  const std::string* code = nullptr;
  if (parsed && parsed->is_object()) {
    if (const json::Value* c = parsed->find("code")) code = c->as_string();
  }
  if (status == 400 || status == 401) return "auth_invalid_code";
  if (status == 404) return "auth_passkey_unsupported";
  if (status == 429) return "auth_rate_limited";
  if (status == 403) {
    if (code != nullptr && *code == "reauth_failed") return "auth_reauth_failed";
    if (code != nullptr && *code == "REAUTH_REQUIRED") return "auth_reauth_required";
    if (code != nullptr && *code == "DEVELOPMENT_PASSKEY_DISABLED") return "auth_passkey_development_disabled";
    return "auth_access_denied";
  }
  if (status == 409 && code != nullptr && *code == "PASSKEY_LIMIT_REACHED") return "auth_passkey_limit_reached";
  return kUnavailable;
}

enum class Mapping { Plain, Passkey };

// A call may leave out every member that has its own initializer.
struct Call {
  std::string method = "GET";
  std::string path;
  std::optional<std::string> bearer{};
  std::optional<json::Object> body{};  // std::map: keys written in lexicographic order
  std::vector<http::Header> headers{};
};

Auth<http::Response> send(const vd::adapters::account_auth::AccountAuthClient& auth, const Call& call, Mapping mapping) {
  http::Request request;
  request.method = call.method;
  request.url = auth.base_url() + call.path;
  request.follow_redirects = false;
  request.max_body_bytes = kAnswerLimit;
  request.headers.push_back({"Accept", "application/json"});
  if (call.bearer) {
    // A token that could split the header is never sent.
    if (!http::visible_header_text(*call.bearer)) return vd::fail(fail_code(kUnavailable));
    request.headers.push_back({"Authorization", "Bearer " + *call.bearer});
  }
  for (const auto& h : call.headers) request.headers.push_back(h);
  if (call.body) {
    request.headers.push_back({"Content-Type", "application/json"});
    request.body = json::Value(*call.body).to_compact();
  }
  auto response = auth.client().send(request);
  if (!response) return vd::fail(fail_code(kUnavailable));
  if (!response->success()) {
    return vd::fail(mapping == Mapping::Plain ? plain_status(response->status)
                                              : passkey_status(response->status, response->body));
  }
  return std::move(response).value();
}

std::optional<std::string> text_of(const json::Value& object, std::string_view key) {
  const json::Value* v = object.find(key);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return *v->as_string();
}

// An optional text: absent or null is none; any other kind fails.
bool optional_text(const json::Value& object, std::string_view key, std::optional<std::string>& out) {
  const json::Value* v = object.find(key);
  if (v == nullptr || v->is_null()) return true;
  if (!v->is_string()) return false;
  out = *v->as_string();
  return true;
}

std::optional<AccountUser> user_of(const json::Value& body) {
  if (!body.is_object()) return std::nullopt;
  const json::Value* user = body.find("user");
  if (user == nullptr || !user->is_object()) return std::nullopt;
  auto id = text_of(*user, "id");
  auto email = text_of(*user, "email");
  if (!id || !email) return std::nullopt;
  return AccountUser{*id, *email};
}

// The signed-in session of a 2xx answer: the token header first, then the body.
Auth<AccountSession> authenticated(const http::Response& response) {
  auto token = response.header("set-auth-token");
  if (!token || token->empty() || !http::visible_header_text(*token)) return vd::fail(fail_code(kInvalidResponse));
  auto body = json::parse(response.body);
  if (!body) return vd::fail(fail_code(kInvalidResponse));
  auto user = user_of(*body);
  if (!user) return vd::fail(fail_code(kInvalidResponse));
  return AccountSession{std::move(*user), std::move(*token)};
}

struct StartAnswer {
  std::string url;
  std::string handoff_id;
  std::optional<std::string> expected_user_id;
};

Auth<StartAnswer> start_answer(const http::Response& response, bool registration) {
  auto body = json::parse(response.body);
  if (!body || !body->is_object()) return vd::fail(fail_code(kInvalidResponse));
  auto url = text_of(*body, "url");
  auto id = text_of(*body, "handoff_id");
  if (!url || !id) return vd::fail(fail_code(kInvalidResponse));
  StartAnswer out{*url, *id, std::nullopt};
  if (registration) {
    out.expected_user_id = text_of(*body, "expected_user_id");
    if (!out.expected_user_id) return vd::fail(fail_code(kInvalidResponse));
  }
  return out;
}

std::string html_answer(const std::string& message) {
  const std::string body =
      "<!doctype html><html lang=\"ja\"><head><meta charset=\"utf-8\"><title>Zozovezor</title><style>"
      "body{font-family:-apple-system,sans-serif;display:grid;place-items:center;min-height:100vh;margin:0;"
      "background:#f5f5f7;color:#1d1d1f}main{background:#fff;padding:24px 28px;border-radius:14px;border:1px solid "
      "#e5e5ea;max-width:420px;text-align:center}</style></head><body><main><p>" +
      message + "</p></main></body></html>";
  return "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nCache-Control: no-store\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

CallbackAnswers handoff_answers(const char* message) {
  std::string done = message;
  return CallbackAnswers{
      [done](const CallbackParams& params) {
        const auto error = params.find("error");
        if (error != params.end() && error->second == "cancelled") {
          return html_answer("操作をキャンセルしました。このタブを閉じて Zozovezor に戻ってください。");
        }
        return html_answer(done);
      },
      "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\nInvalid "
      "callback request."};
}

std::string wait_code(const WaitError& e) {
  switch (e.end) {
    case WaitEnd::TimedOut: return "auth_passkey_timed_out";
    case WaitEnd::Cancelled: return "auth_passkey_cancelled";
    case WaitEnd::Failed: return kUnavailable;
  }
  return kUnavailable;
}

bool cancelled_by_user(const CallbackParams& params) {
  const auto error = params.find("error");
  return error != params.end() && error->second == "cancelled";
}

// The port of a parsed URL, or the scheme's default.
std::optional<int> port_of(std::string_view url, const std::string& scheme) {
  // libcurl's parts carry no port; read it from the authority.
  const std::size_t start = url.find("://");
  if (start == std::string_view::npos) return std::nullopt;
  std::string_view rest = url.substr(start + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (const std::size_t at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
  const std::size_t colon = rest.rfind(':');
  if (colon == std::string_view::npos || rest.ends_with(']')) return scheme == "https" ? 443 : 80;
  const std::string digits(rest.substr(colon + 1));
  if (digits.empty()) return scheme == "https" ? 443 : 80;
  if (digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  return std::stoi(digits);
}

}  // namespace

Auth<std::string> random_b64url(std::size_t n) {
  std::string bytes(n, '\0');
  const std::span out(reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size());
  if (!vd::platform::effects().random_bytes(out)) return vd::fail(fail_code(kUnavailable));
  return vd::base64url_encode(bytes);
}

std::optional<std::string> passkey_page_host(std::string_view api_host) {
  for (const auto& [api, page] : kPageHosts) {
    if (!api.empty() && !page.empty() && api_host == api) return std::string(page);
  }
  return std::nullopt;
}

Auth<Client> Client::configured(std::string_view base_url, std::optional<std::string_view> expected_host,
                                std::optional<std::string> page_host) {
  auto auth = vd::adapters::account_auth::AccountAuthClient::configured(base_url, expected_host);
  if (!auth) return vd::fail(auth.error().code);
  Client client(std::move(auth).value());
  client.page_host_ = std::move(page_host);
  return client;
}

Auth<std::optional<SessionAnswer>> Client::session(const std::string& token) const {
  VD_TRY_ASSIGN(response, send(auth_, {.method = "GET", .path = "/api/auth/get-session", .bearer = token}, Mapping::Plain));
  auto body = json::parse(response.body);
  if (!body) return vd::fail(fail_code(kInvalidResponse));
  if (body->is_null()) return std::optional<SessionAnswer>();
  auto user = user_of(*body);
  if (!user) return vd::fail(fail_code(kInvalidResponse));
  SessionAnswer answer{std::move(*user), std::nullopt};
  if (auto header = response.header("set-auth-token"); header && !header->empty() && http::visible_header_text(*header)) {
    answer.refreshed = std::move(*header);
  }
  return std::optional<SessionAnswer>(std::move(answer));
}

Auth<void> Client::send_code(const std::string& email) const {
  json::Object body{{"email", json::Value(email)}, {"type", json::Value("sign-in")}};
  auto response =
      send(auth_, {.method = "POST", .path = "/api/auth/email-otp/send-verification-otp", .body = body}, Mapping::Plain);
  if (!response) return vd::fail(std::move(response).error());
  return {};
}

Auth<AccountSession> Client::sign_in(const std::string& email, const std::string& otp) const {
  json::Object body{{"email", json::Value(email)}, {"otp", json::Value(otp)}};
  VD_TRY_ASSIGN(response, send(auth_, {.method = "POST", .path = "/api/auth/sign-in/email-otp", .body = body}, Mapping::Plain));
  return authenticated(response);
}

Auth<void> Client::sign_out(const std::string& token) const {
  auto response =
      send(auth_, {.method = "POST", .path = "/api/auth/sign-out", .bearer = token, .body = json::Object{}},
           Mapping::Plain);
  if (!response) return vd::fail(std::move(response).error());
  return {};
}

Auth<std::vector<PasskeySummary>> Client::list_passkeys(const std::string& token) const {
  VD_TRY_ASSIGN(response, send(auth_, {.method = "GET", .path = "/api/passkeys", .bearer = token}, Mapping::Passkey));
  auto body = json::parse(response.body);
  if (!body || !body->is_object()) return vd::fail(fail_code(kInvalidResponse));
  const json::Value* list = body->find("passkeys");
  if (list == nullptr || !list->is_array()) return vd::fail(fail_code(kInvalidResponse));
  std::vector<PasskeySummary> out;
  for (const json::Value& entry : *list->as_array()) {
    if (!entry.is_object()) return vd::fail(fail_code(kInvalidResponse));
    PasskeySummary p;
    auto id = text_of(entry, "id");
    auto name = text_of(entry, "name");
    auto device = text_of(entry, "device_type");
    const json::Value* backed = entry.find("backed_up");
    if (!id || !name || !device || backed == nullptr || !backed->is_bool() ||
        !optional_text(entry, "provider_name", p.provider_name) || !optional_text(entry, "created_at", p.created_at)) {
      return vd::fail(fail_code(kInvalidResponse));
    }
    p.id = *id;
    p.name = *name;
    p.device_type = *device;
    p.backed_up = *backed->as_bool();
    out.push_back(std::move(p));
  }
  return out;
}

Auth<void> Client::delete_passkey(const std::string& token, const std::string& id) const {
  // The identifier becomes one path segment: it cannot reach another endpoint.
  VD_TRY(send(auth_, {.method = "DELETE", .path = "/api/passkeys/" + http::encode_path_segment(id), .bearer = token},
                       Mapping::Passkey));
  return {};
}

Auth<void> Client::record_service_terms(const std::string& token, const std::string& version,
                                        std::uint64_t accepted_at) const {
  const vd::build_info::BuildInfo build = vd::build_info::current();
  json::Object body{{"acceptedAt", json::Value(accepted_at)}, {"version", json::Value(version)}};
  auto response = send(auth_,
                       {.method = "POST",
                        .path = "/api/legal/acceptance",
                        .bearer = token,
                        .body = body,
                        .headers = {{"x-zozovezor-app-version", build.display_version()},
                                    {"x-zozovezor-app-build", build.build}}},
                       Mapping::Plain);
  if (!response) return vd::fail(fail_code("auth_terms_recording_failed"));
  auto answer = json::parse(response->body);
  if (!answer || !answer->is_object() || text_of(*answer, "version") != version) {
    return vd::fail(fail_code("auth_terms_recording_failed"));
  }
  return {};
}

Auth<AccountSession> Client::exchange_passkey_sign_in(const PasskeySignIn& handoff) const {
  json::Object body{{"client_kind", json::Value("desktop")},
                    {"code", json::Value(handoff.code)},
                    {"code_verifier", json::Value(handoff.code_verifier)},
                    {"redirect_uri", json::Value(handoff.redirect_uri)}};
  VD_TRY_ASSIGN(response, send(auth_, {.method = "POST", .path = "/api/auth/handoff/exchange", .body = body}, Mapping::Passkey));
  return authenticated(response);
}

Auth<bool> Client::cancel_handoff(const std::string& handoff_id, const std::optional<std::string>& token,
                                  const std::optional<std::string>& code_verifier) const {
  json::Object body{{"code_verifier", code_verifier ? json::Value(*code_verifier) : json::Value(nullptr)},
                    {"handoff_id", json::Value(handoff_id)}};
  auto response =
      send(auth_, {.method = "POST", .path = "/api/auth/handoff/cancel", .bearer = token, .body = body}, Mapping::Passkey);
  if (!response) return vd::fail(std::move(response).error());
  auto answer = json::parse(response->body);
  if (!answer || !answer->is_object()) return vd::fail(fail_code(kInvalidResponse));
  const auto status = text_of(*answer, "status");
  if (status == "committed") return true;
  if (status == "cancelled") return false;
  return vd::fail(fail_code(kInvalidResponse));
}

Auth<void> Client::confirm_reauthentication(const std::string& token, const std::string& proof) const {
  json::Object body{{"proof", json::Value(proof)}};
  auto response =
      send(auth_, {.method = "POST", .path = "/api/auth/handoff/reauth", .bearer = token, .body = body}, Mapping::Passkey);
  if (!response) return vd::fail(std::move(response).error());
  return {};
}

Auth<void> Client::validate_passkey_page_url(std::string_view page_url, std::string_view expected_path) const {
  auto page = http::parse_url_parts(page_url);
  if (!page) return vd::fail(fail_code(kInvalidResponse));
  auto base = http::parse_url_parts(base_url());
  if (!base || !base->host) return vd::fail(fail_code("auth_not_configured"));
  if (page->user || page->password || page->path != expected_path || !page->host) {
    return vd::fail(fail_code(kInvalidResponse));
  }
  const auto page_port = port_of(page_url, page->scheme);
  const auto base_port = port_of(base_url(), base->scheme);
  if (base->scheme == "http") {
    if (page->scheme != "http" || *page->host != "localhost" || !page_port || page_port != base_port) {
      return vd::fail(fail_code(kInvalidResponse));
    }
    return {};
  }
  const auto paired = page_host_ ? page_host_ : passkey_page_host(*base->host);
  if (page->scheme != "https" || page_port != 443 || !paired || *page->host != *paired) {
    return vd::fail(fail_code(kInvalidResponse));
  }
  return {};
}

Auth<PasskeySignIn> Client::begin_passkey_sign_in(const std::atomic<bool>& cancel, const BrowserOpener& open) const {
  auto listener = LoopbackListener::open();
  if (!listener) return vd::fail(fail_code(kUnavailable));
  const std::string redirect = listener->redirect_uri();
  VD_TRY_ASSIGN(state, random_b64url(24));
  VD_TRY_ASSIGN(verifier, random_b64url(48));
  const std::string challenge = vd::base64url_encode(vd::sha256(verifier));
  json::Object body{{"client_kind", json::Value("desktop")},
                    {"code_challenge", json::Value(challenge)},
                    {"code_challenge_method", json::Value("S256")},
                    {"redirect_uri", json::Value(redirect)},
                    {"state", json::Value(state)}};
  VD_TRY_ASSIGN(response, send(auth_, {.method = "POST", .path = "/api/auth/handoff/passkey/sign-in/start", .body = body},
                       Mapping::Passkey));
  VD_TRY_ASSIGN(start, start_answer(response, false));
  VD_TRY(validate_passkey_page_url(start.url, "/auth/handoff/sign-in"));
  if (!open(start.url)) return vd::fail(fail_code(kUnavailable));
  auto params = listener->wait(state, &cancel, handoff_limit_,
                               handoff_answers("認証が完了しました。このタブを閉じて Zozovezor に戻ってください。"));
  if (!params) {
    (void)cancel_handoff(start.handoff_id, std::nullopt, verifier);
    return vd::fail(wait_code(params.error()));
  }
  if (cancelled_by_user(*params)) return vd::fail(fail_code("auth_passkey_cancelled"));
  const auto code = params->find("code");
  if (code == params->end() || code->second.empty()) return vd::fail(fail_code(kInvalidResponse));
  return PasskeySignIn{code->second, verifier, redirect};
}

Auth<void> Client::register_passkey(const std::string& token, const std::atomic<bool>& cancel,
                                    const BrowserOpener& open) const {
  auto listener = LoopbackListener::open();
  if (!listener) return vd::fail(fail_code(kUnavailable));
  const std::string redirect = listener->redirect_uri();
  VD_TRY_ASSIGN(state, random_b64url(24));
  json::Object body{{"client_kind", json::Value("desktop")},
                    {"redirect_uri", json::Value(redirect)},
                    {"state", json::Value(state)}};
  VD_TRY_ASSIGN(response, send(auth_, {.method = "POST", .path = "/api/auth/handoff/passkey/register/start", .bearer = token,
                               .body = body},
                       Mapping::Passkey));
  VD_TRY_ASSIGN(start, start_answer(response, true));
  VD_TRY(validate_passkey_page_url(start.url, "/auth/handoff/register"));
  if (!open(start.url)) return vd::fail(fail_code(kUnavailable));
  auto params = listener->wait(
      state, &cancel, handoff_limit_,
      handoff_answers("パスキーの登録が完了しました。このタブを閉じて Zozovezor に戻ってください。"));
  if (!params) {
    // The registration may have completed just before the wait ended.
    auto committed = cancel_handoff(start.handoff_id, token, std::nullopt);
    if (committed && *committed) return {};
    return vd::fail(wait_code(params.error()));
  }
  if (cancelled_by_user(*params)) return vd::fail(fail_code("auth_passkey_cancelled"));
  const auto status = params->find("status");
  const auto user = params->find("user_id");
  if (status == params->end() || status->second != "registered" || user == params->end() ||
      user->second != *start.expected_user_id) {
    return vd::fail(fail_code(kInvalidResponse));
  }
  return {};
}

}  // namespace desktop::account
