#pragma once
// Name generation port: a language model that splits a person's name into editable parts.

#include <optional>
#include <string_view>

#include "domain/speaker_name.hpp"

namespace vd::ports {

// The one error a name proposal reports; it carries nothing.
struct NameGenerationError {
  std::string_view text() const { return "Could not suggest a name. Continue manually or try again."; }
  bool operator==(const NameGenerationError&) const = default;
};

class NameGenerator {
 public:
  virtual ~NameGenerator() = default;
  // One blocking request. Nothing on any failure: a proposal is only ever a suggestion.
  virtual std::optional<domain::NameComponents> generate(const domain::NameInput& input) = 0;
};

}  // namespace vd::ports
