#include "adapters/speaker_summary/cloud_generator.hpp"

#include <chrono>
#include <memory>

#include "adapters/account_auth/account_auth.hpp"
#include "common/json.hpp"
#include "common/time.hpp"
#include "platform/effects/effects.hpp"
#include "platform/http/http.hpp"

namespace vd::adapters::speaker_summary {

namespace http = platform::http;
namespace core = usecase::speaker_summary;
using core::Error;

namespace {

constexpr std::uint64_t kUnknownOutcomeRetryMs = 900000;
constexpr std::uint64_t kDayMs = 86400000;
constexpr std::uint64_t kDefaultRateLimitWaitMs = 60000;
// The largest answers read: the policy is one digest; a generated summary is at most 30 short
// items.
constexpr std::size_t kMaxPolicyAnswerBytes = 64 * 1024;
constexpr std::size_t kMaxSummaryAnswerBytes = 1024 * 1024;

// The endpoint and token of one operation, or "person_summary_login_required".
Result<cloud_api::Credentials, Error> target(std::string_view operation) {
  auto credentials = cloud_api::credentials_with_progress(nullptr, operation);
  if (!credentials || http::has_control_characters(credentials->token)) {
    return fail(Error::failed(kLoginRequired));
  }
  return std::move(*credentials);
}

Result<std::unique_ptr<http::Client>, Error> client(std::chrono::seconds timeout) {
  auto made = http::client_without_redirects(timeout);
  if (!made) return fail(Error::failed(kUnavailable));
  return made;
}

bool is_policy(const std::string& text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

std::uint64_t seconds_to_ms(std::uint64_t seconds) {
  return seconds > UINT64_MAX / 1000 ? UINT64_MAX : seconds * 1000;
}

}  // namespace

Error retry_unknown() { return Error::retry_later(kResultUnknown, saturating_add_ms(platform::effects().wall_ms(), kUnknownOutcomeRetryMs)); }

std::optional<std::uint64_t> retry_after_seconds(const std::optional<std::string>& header) {
  if (!header || !http::visible_header_text(*header)) return std::nullopt;
  std::string_view digits = *header;
  while (!digits.empty() && (digits.front() == ' ' || digits.front() == '\t')) digits.remove_prefix(1);
  while (!digits.empty() && (digits.back() == ' ' || digits.back() == '\t')) digits.remove_suffix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t seconds = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (seconds > (UINT64_MAX - digit) / 10) return std::nullopt;
    seconds = seconds * 10 + digit;
  }
  return seconds;
}

Error rate_limit_error(std::string_view body, std::optional<std::uint64_t> retry_after, std::uint64_t now_ms) {
  auto parsed = json::parse(body);
  const json::Value* scope = parsed ? parsed->find("limit_scope") : nullptr;
  if (scope && scope->as_string() && *scope->as_string() == "daily") {
    if (retry_after && *retry_after > 0) return Error::daily_limit(saturating_add_ms(now_ms, seconds_to_ms(*retry_after)));
    return Error::daily_limit(saturating_add_ms(now_ms - now_ms % kDayMs, kDayMs));
  }
  const std::uint64_t wait =
      retry_after ? seconds_to_ms(std::max<std::uint64_t>(*retry_after, 1)) : kDefaultRateLimitWaitMs;
  return Error::retry_later(core::kRateLimited, saturating_add_ms(now_ms, wait));
}

Result<std::string, Error> CloudGenerator::policy() {
  if (policy_) return *policy_;
  auto endpoint = target("speaker-summary/policy");
  if (!endpoint) return fail(std::move(endpoint).error());
  auto http_client = client(std::chrono::seconds(30));
  if (!http_client) return fail(std::move(http_client).error());

  http::Request req;
  req.method = "GET";
  req.url = endpoint->endpoint;
  req.headers = {{"Authorization", "Bearer " + endpoint->token}};
  req.max_body_bytes = kMaxPolicyAnswerBytes;
  auto sent = (*http_client)->send(req);
  if (!sent || (sent->status >= 500 && sent->status <= 599)) return fail(retry_unknown());
  if (!sent->success()) return fail(Error::failed(kPolicyUnavailable));
  auto answer = json::parse(sent->body);
  if (!answer) return fail(retry_unknown());
  const json::Value* policy = answer->find("policy");
  if (!policy || !policy->as_string() || !is_policy(*policy->as_string())) {
    return fail(Error::failed(kPolicyUnavailable));
  }
  policy_ = *policy->as_string();
  return *policy_;
}

Result<core::Summary, Error> CloudGenerator::generate(const std::string& input) {
  auto endpoint = target("speaker-summary");
  if (!endpoint) return fail(std::move(endpoint).error());
  auto http_client = client(std::chrono::seconds(130));
  if (!http_client) return fail(std::move(http_client).error());
  auto generation_policy = policy();
  if (!generation_policy) return fail(std::move(generation_policy).error());

  http::Request req;
  req.method = "POST";
  req.url = endpoint->endpoint;
  req.headers = {{"Authorization", "Bearer " + endpoint->token}, {"Content-Type", "application/json"}};
  req.body = json::Value(json::Object{{"request_id", json::Value(platform::process_time_id("person"))},
                                      {"input", json::Value(input)},
                                      {"language", json::Value(language_)},
                                      {"policy", json::Value(*generation_policy)}})
                 .to_compact();
  req.max_body_bytes = kMaxSummaryAnswerBytes;
  auto sent = (*http_client)->send(req);
  // An answer too large to read is as unusable as one that does not parse.
  if (!sent && sent.error().kind == http::Error::Kind::TooLarge) return fail(Error::failed(core::kInvalidOutput));
  if (!sent) return fail(retry_unknown());
  const int status = sent->status;
  if (sent->success()) {
    auto answer = json::parse(sent->body);
    if (!answer) return fail(Error::failed(core::kInvalidOutput));
    const json::Value* result = answer->find("result");
    if (!result) return fail(Error::failed(core::kInvalidData));
    auto summary = json::from_value<core::Summary>(*result);
    if (!summary) return fail(Error::failed(core::kInvalidData));
    return std::move(*summary);
  }
  switch (status) {
    case 401: return fail(Error::failed(kLoginRequired));
    case 403: return fail(Error::failed(kAccessDenied));
    case 409:
    case 502:
    case 503:
    case 504: return fail(retry_unknown());
    case 413: return fail(Error::failed(core::kInputTooLarge));
    case 429: return fail(rate_limit_error(sent->body, retry_after_seconds(sent->header("retry-after")), platform::effects().wall_ms()));
    default: return fail(Error::failed(kUnavailable));
  }
}

}  // namespace vd::adapters::speaker_summary
