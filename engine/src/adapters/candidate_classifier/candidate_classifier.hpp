#pragma once
// Matching calendar attendees to registered speakers, and judging the scene, through a
// classification model that answers each multiple-choice question with a probability per
// option. Only confident, internally consistent answers are taken; the rest stay undecided.
// With the user's own key the classification service is asked directly (RIVIREZO_API_KEY);
// otherwise the product cloud's "candidate-settings" operation with the signed-in session.
// Audio is never sent.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "application/ports/candidate_classifier.hpp"
#include "common/json.hpp"
#include "common/result.hpp"
#include "platform/http/http.hpp"

namespace vd::adapters::candidate_classifier {

// Where the classification service is reached: this variable when set (tests point it at a
// loopback fake; https:// or loopback http:// only), else the service's public address.
inline constexpr std::string_view kBaseVariable = "VIDUZA_DAZO_RIVIREZO_BASE_URL";
inline constexpr std::string_view kDefaultBase = "https://api.rivirezo.com";

class ConfiguredCandidateClassifier final : public ports::CandidateClassifier {
 public:
  // Nothing when the HTTP client cannot be built. `byok` selects the user's own key;
  // `api_key` is the configured key text, possibly empty (the keyring is asked then).
  static std::unique_ptr<ConfiguredCandidateClassifier> create(bool byok, std::string api_key);

  bool fits(const domain::CandidateBatch& batch) const override;
  Result<domain::CandidateDecisions, ports::CandidateClassificationError> classify(
      const domain::CandidateBatch& batch) override;

 private:
  ConfiguredCandidateClassifier(bool byok, std::string api_key, std::unique_ptr<platform::http::Client> client)
      : byok_(byok), api_key_(std::move(api_key)), client_(std::move(client)) {}

  bool byok_ = false;
  std::string api_key_;
  std::unique_ptr<platform::http::Client> client_;
};

// What the classification service is asked: the batch's state and one question per attendee
// ("a0", "a1", ...) plus "scene".
json::Value provider_input(const domain::CandidateBatch& batch);

// Within the byte and count limits of one request.
bool fits(const domain::CandidateBatch& batch);

// The decisions of a service answer, or the error when anything in it is inconsistent.
Result<domain::CandidateDecisions, ports::CandidateClassificationError> parse(const json::Value& answer,
                                                                              const domain::CandidateBatch& batch);

}  // namespace vd::adapters::candidate_classifier
