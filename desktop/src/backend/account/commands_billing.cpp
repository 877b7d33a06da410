// The cloud service's reference rates, which the price estimate of a new transcription uses:
// asked for with the signed-in account's session, answered as the service gives them.

#include <chrono>

#include "backend/account/account_session.hpp"
#include "backend/core/table.hpp"
#include "platform/http/http.hpp"

namespace desktop::backend {

namespace {

namespace http = vd::platform::http;
namespace json = vd::json;

constexpr const char* kLoginRequired = "billing_login_required";
constexpr const char* kUnavailable = "billing_unavailable";
constexpr auto kTimeLimit = std::chrono::seconds(20);

Result<Answer> billing_reference_rates(Context& ctx, const json::Value&) {
  VD_TRY_ASSIGN(account, account_context(ctx));
  VD_TRY_ASSIGN(token, stored_session(account.keyring_service));
  if (!token || (token)->empty()) return vd::fail(Error::invalid(kLoginRequired));
  // A token that could break the header is never sent.
  if (!http::visible_header_text(*token)) return vd::fail(Error::invalid(kUnavailable));
  const auto& service = account.client.service();
  http::Request request;
  request.url = service.base_url() + "/api/reference-rates";
  request.headers.push_back({"Authorization", "Bearer " + *token});
  request.headers.push_back({"Accept", "application/json"});
  request.timeout = kTimeLimit;
  request.max_body_bytes = 1 << 20;
  auto response = service.client().send(request);
  if (!response) return vd::fail(Error::invalid(kUnavailable));
  if (response->status == 401) return vd::fail(Error::invalid(kLoginRequired));
  if (!response->success()) return vd::fail(Error::invalid(kUnavailable));
  auto rates = json::parse(response->body);
  if (!rates) return vd::fail(Error::invalid(kUnavailable));
  return Answer(std::move(rates).value());
}

constexpr Command kBillingCommands[] = {
    in_process({"billing_reference_rates", billing_reference_rates}),
};

}  // namespace

std::span<const Command> billing_commands() { return kBillingCommands; }

}  // namespace desktop::backend
