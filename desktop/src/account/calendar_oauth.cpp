#include "account/calendar_oauth.hpp"

#include "account/keyring.hpp"
#include "account/loopback.hpp"
#include "common/base64.hpp"
#include "common/file_lock.hpp"
#include "common/hash.hpp"
#include "common/json.hpp"
#include "common/text.hpp"
#include "platform/http/http.hpp"

namespace desktop::account::calendar {

namespace {

namespace http = vd::platform::http;
namespace json = vd::json;
namespace fs = std::filesystem;
namespace cal = vd::adapters::calendar;

constexpr auto kRequestLimit = std::chrono::seconds(30);
constexpr std::size_t kTokenAnswerLimit = 64 * 1024;

std::string form(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string out;
  for (const auto& [name, value] : pairs) {
    if (!out.empty()) out.push_back('&');
    out += vd::platform::http::encode_form_value(name) + "=" + vd::platform::http::encode_form_value(value);
  }
  return out;
}

// A loopback http:// origin from the environment, else none: the seam never points elsewhere.
std::optional<std::string> loopback_origin(const std::function<std::optional<std::string>(std::string_view)>& env,
                                           const char* variable) {
  if (!env) return std::nullopt;
  auto value = env(variable);
  if (!value || value->empty() || !http::is_loopback_http(*value)) return std::nullopt;
  std::string origin = *value;
  while (origin.ends_with('/')) origin.pop_back();
  return origin;
}

CalResult<std::string> random_text() {
  auto text = random_b64url(32);
  if (!text) return vd::fail(CalendarError::storage("random bytes could not be read"));
  return std::move(text).value();
}

// Runs `operation` while holding the credential lock shared.
template <class F>
auto with_credential_lock(const fs::path& directory, F&& operation) -> decltype(operation()) {
  VD_TRY(cal::make_directory(directory));
  auto lock = vd::FileLock::open(directory / cal::kCredentialLockFile);
  if (!lock) return vd::fail(CalendarError::storage(lock.error().text));
  if (auto locked = lock->lock_shared(); !locked) return vd::fail(CalendarError::storage(locked.error().text));
  return operation();
}

const char kAccepted[] =
    "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\nReturn to Zozovezor to "
    "check the connection.";
const char kRefused[] = "HTTP/1.1 400 Bad Request\r\nConnection: close\r\n\r\nInvalid request";

// The token endpoint's answer as the calendar sync reads Google's answers.
CalResult<json::Value> token_answer(const http::Response& answer) {
  if (!answer.success()) {
    auto parsed = json::parse(answer.body);
    const json::Value* error = parsed ? parsed->find("error") : nullptr;
    const bool invalid_grant = error != nullptr && error->is_string() && *error->as_string() == "invalid_grant";
    if (answer.status == 401 || invalid_grant) return vd::fail(CalendarError::reconnect());
    return vd::fail(CalendarError::http_status(answer.status));
  }
  auto body = json::parse(answer.body);
  if (!body) return vd::fail(CalendarError::message("Invalid Google response"));
  return std::move(body).value();
}

}  // namespace

Endpoints Endpoints::from(const std::function<std::optional<std::string>(std::string_view)>& env) {
  Endpoints e;
  if (auto origin = loopback_origin(env, kAuthorizationBaseVariable)) e.authorization = *origin + "/o/oauth2/v2/auth";
  if (auto origin = loopback_origin(env, kTokenBaseVariable)) e.token = *origin + "/token";
  return e;
}

std::optional<OAuthClient> installed_client(std::string_view description) {
  auto document = json::parse(description);
  if (!document) return std::nullopt;
  const json::Value* installed = document->find("installed");
  if (installed == nullptr || !installed->is_object()) return std::nullopt;
  const json::Value* id = installed->find("client_id");
  const json::Value* secret = installed->find("client_secret");
  if (id == nullptr || !id->is_string() || id->as_string()->empty() || secret == nullptr || !secret->is_string()) {
    return std::nullopt;
  }
  return OAuthClient{*id->as_string(), *secret->as_string()};
}

CalResult<void> connect(std::string_view service, const fs::path& directory, const OAuthClient& client,
                        const BrowserOpener& open, const Endpoints& endpoints) {
  auto listener = LoopbackListener::open();
  if (!listener) return vd::fail(CalendarError::storage(listener.error()));
  const std::string redirect = listener->redirect_uri();
  VD_TRY_ASSIGN(state, random_text());
  VD_TRY_ASSIGN(verifier, random_text());
  const std::string challenge = vd::base64url_encode(vd::sha256(verifier));
  const std::string scope = std::string(kCalendarListScope) + " " + kEventsScope;
  const std::string url = endpoints.authorization + "?" +
                          form({{"client_id", client.client_id},
                                {"redirect_uri", redirect},
                                {"response_type", "code"},
                                {"scope", scope},
                                {"state", state},
                                {"code_challenge", challenge},
                                {"code_challenge_method", "S256"},
                                {"access_type", "offline"},
                                {"prompt", "consent"}});
  if (auto opened = open(url); !opened) return vd::fail(CalendarError::storage("Could not open browser"));

  CallbackAnswers answers{[](const CallbackParams&) { return std::string(kAccepted); }, kRefused};
  auto params = listener->wait(state, nullptr, endpoints.limit, answers);
  if (!params) {
    if (params.error().end == WaitEnd::Failed) return vd::fail(CalendarError::storage(params.error().detail));
    return vd::fail(CalendarError::message("Calendar sign-in timed out; try again"));
  }
  const auto code = params->find("code");
  if (code == params->end()) return vd::fail(CalendarError::message("Calendar access was not granted"));

  auto http_client = http::client_without_redirects(kRequestLimit);
  if (!http_client) return vd::fail(CalendarError::message("Calendar network unavailable"));
  http::Request request;
  request.method = "POST";
  request.url = endpoints.token;
  request.headers.push_back({"Content-Type", "application/x-www-form-urlencoded"});
  request.headers.push_back({"Accept", "application/json"});
  request.max_body_bytes = kTokenAnswerLimit;
  request.body = form({{"client_id", client.client_id},
                       {"client_secret", client.client_secret},
                       {"code", code->second},
                       {"code_verifier", verifier},
                       {"redirect_uri", redirect},
                       {"grant_type", "authorization_code"}});
  auto sent = http_client->send(request);
  if (!sent) {
    if (sent.error().kind == http::Error::Kind::TooLarge) return vd::fail(CalendarError::message("Invalid Google response"));
    return vd::fail(CalendarError::message("Calendar network unavailable; try again"));
  }
  VD_TRY_ASSIGN(body, token_answer(*sent));

  std::string granted;
  if (const json::Value* s = body.find("scope"); s != nullptr && s->is_string()) granted = *s->as_string();
  bool list_granted = false;
  bool events_granted = false;
  for (std::string_view part : vd::split_at(granted, ' ')) {
    part = vd::trim_white_space(part);
    list_granted = list_granted || part == kCalendarListScope;
    events_granted = events_granted || part == kEventsScope;
  }
  if (!list_granted || !events_granted) {
    return vd::fail(CalendarError::message("Grant both Calendar read permissions and reconnect"));
  }
  const json::Value* refresh = body.find("refresh_token");
  if (refresh == nullptr || !refresh->is_string()) {
    return vd::fail(CalendarError::message("No refresh token; reconnect Calendar"));
  }
  // The access token of the answer is not kept.
  const std::string credentials = json::to_compact(cal::Credentials{client, *refresh->as_string()});
  return with_credential_lock(directory, [&]() -> CalResult<void> {
    if (!keyring::store(service, cal::kCredentialAccount, credentials)) {
      return vd::fail(CalendarError::message("Calendar keyring unavailable"));
    }
    return {};
  });
}

CalResult<void> disconnect(std::string_view service, const fs::path& directory) {
  return with_credential_lock(directory, [&]() -> CalResult<void> {
    if (!keyring::remove(service, cal::kCredentialAccount)) {
      return vd::fail(CalendarError::message("Calendar keyring unavailable"));
    }
    return {};
  });
}

}  // namespace desktop::account::calendar
