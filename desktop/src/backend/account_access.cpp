#include "backend/account_access.hpp"

#include <chrono>

#include "adapters/account_auth/account_auth.hpp"
#include "backend/account_session.hpp"
#include "platform/http/http.hpp"

namespace desktop::backend {

namespace {

namespace http = vd::platform::http;
namespace auth = vd::adapters::account_auth;
using vd::json::Value;

constexpr auto kSessionCheckLimit = std::chrono::seconds(20);

class CloudProcessingAccess final : public ProcessingAccess {
 public:
  CloudProcessingAccess(std::string base, std::optional<std::string> host, SessionTokenSource tokens)
      : base_(std::move(base)), host_(std::move(host)), tokens_(std::move(tokens)) {}

  Result<std::string> processing_access() override {
    auto token = tokens_ ? tokens_() : Result<std::optional<std::string>>(std::optional<std::string>());
    if (!token) return vd::fail(std::move(token).error());
    if (!*token || (*token)->empty()) return std::string("login_required");
    // A token that could break the header is not sent anywhere.
    if (!http::visible_header_text(**token)) return std::string("unavailable");
    auto client = auth::AccountAuthClient::configured(base_, host_);
    if (!client) return std::string("unavailable");
    http::Request request;
    request.url = client->base_url() + "/api/auth/get-session";
    request.headers.push_back({"Authorization", "Bearer " + **token});
    request.headers.push_back({"Accept", "application/json"});
    request.timeout = kSessionCheckLimit;
    request.max_body_bytes = 1 << 20;
    auto response = client->client().send(request);
    if (!response) return std::string("unavailable");
    if (response->status == 401) return std::string("login_required");
    if (!response->success()) return std::string("unavailable");
    auto body = vd::json::parse(response->body);
    if (!body) return std::string("unavailable");
    if (body->is_null()) return std::string("login_required");
    const Value* user = body->find("user");
    if (user == nullptr || !user->is_object()) return std::string("unavailable");
    return std::string("ready");
  }

 private:
  std::string base_;
  std::optional<std::string> host_;
  SessionTokenSource tokens_;
};

class NoAccount final : public ProcessingAccess {
 public:
  Result<std::string> processing_access() override { return std::string("login_required"); }
};

}  // namespace

std::shared_ptr<ProcessingAccess> cloud_processing_access(std::string api_base, std::optional<std::string> expected_host,
                                                          SessionTokenSource tokens) {
  return std::make_shared<CloudProcessingAccess>(std::move(api_base), std::move(expected_host), std::move(tokens));
}

std::shared_ptr<ProcessingAccess> system_account_access(const Context& ctx) {
  std::string base = auth::kProductApiBase;
  std::optional<std::string> host = std::string(auth::kProductApiHost);
  if (auto override_base = ctx.env(auth::kApiBaseOverrideVariable)) {
    base = *override_base;
    host.reset();
  }
  // The session the account commands stored in the keyring.
  auto account = account_context(ctx);
  std::string service = account ? account->keyring_service : std::string();
  return cloud_processing_access(std::move(base), std::move(host),
                                 [service]() -> Result<std::optional<std::string>> {
                                   if (service.empty()) return std::optional<std::string>();
                                   return stored_session(service);
                                 });
}

Result<std::string> processing_access(const Context& ctx) {
  if (!ctx.account) return NoAccount().processing_access();
  return ctx.account->processing_access();
}

}  // namespace desktop::backend
