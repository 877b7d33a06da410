#pragma once
// The product cloud's person-summary endpoints: the generation policy ("speaker-summary/policy",
// fetched once per generator) and the generation itself ("speaker-summary"), with the signed-in
// session's bearer token. Answers map onto person-summary errors; rate limits and answers whose
// outcome is unknown carry the time after which a retry makes sense.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "application/usecase/speaker_summary.hpp"

namespace vd::adapters::speaker_summary {

inline constexpr const char* kLoginRequired = "person_summary_login_required";
inline constexpr const char* kUnavailable = "person_summary_unavailable";
inline constexpr const char* kPolicyUnavailable = "person_summary_policy_unavailable";
inline constexpr const char* kAccessDenied = "person_summary_access_or_budget_denied";
inline constexpr const char* kResultUnknown = "person_summary_result_unknown";

// "person_summary_result_unknown", to be retried 15 minutes from now.
usecase::speaker_summary::Error retry_unknown();

// The failure a 429 answer stands for: with "limit_scope":"daily" in the body, the daily limit
// until now + Retry-After (when positive) or the next UTC midnight; otherwise
// "person_summary_rate_limited" until now + max(Retry-After, 1) seconds, or a minute without one.
usecase::speaker_summary::Error rate_limit_error(std::string_view body, std::optional<std::uint64_t> retry_after_seconds,
                                                 std::uint64_t now_ms);

// A Retry-After value of tab and visible ASCII characters that reads as whole seconds.
std::optional<std::uint64_t> retry_after_seconds(const std::optional<std::string>& header);

class CloudGenerator final : public usecase::speaker_summary::Generator {
 public:
  // language: "ja" or "en", the language the summaries are written in.
  explicit CloudGenerator(std::string language) : language_(std::move(language)) {}

  Result<std::string, usecase::speaker_summary::Error> policy() override;
  Result<usecase::speaker_summary::Summary, usecase::speaker_summary::Error> generate(const std::string& input) override;

  const std::string& language() const { return language_; }

 private:
  std::string language_;
  std::optional<std::string> policy_;
};

}  // namespace vd::adapters::speaker_summary
