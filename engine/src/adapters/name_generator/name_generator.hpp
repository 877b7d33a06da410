#pragma once
// Name proposals from a language model: the OpenAI Responses API with the user's own key, or
// the product cloud's "name-proposal" operation with the signed-in session. A proposal is only
// a suggestion, so every failure is silent and yields nothing.

#include <optional>
#include <string>

#include "application/ports/name_generator.hpp"
#include "common/json.hpp"

namespace vd::adapters::name_generator {

class ConfiguredNameGenerator final : public ports::NameGenerator {
 public:
  // `api_key` is the configured OpenAI key text, possibly empty (the keyring is asked then);
  // `byok` selects the user's own key over the product cloud.
  ConfiguredNameGenerator(std::string api_key, bool byok) : api_key_(std::move(api_key)), byok_(byok) {}

  // One request, never retried.
  std::optional<domain::NameComponents> generate(const domain::NameInput& input) override;

 private:
  std::string api_key_;
  bool byok_ = false;
};

// The Responses API request body for `input`.
std::string provider_input(const domain::NameInput& input);

// The components of an answer when they read and are valid: a Responses answer
// (`responses_shape`) or the cloud's, whose `version` must be the contract's.
std::optional<domain::NameComponents> parse(const json::Value& answer, bool responses_shape);

}  // namespace vd::adapters::name_generator
