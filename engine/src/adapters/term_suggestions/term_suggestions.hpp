#pragma once
// Terminology suggestions: a language model names at most five terms of a transcript that
// speech recognition likely got wrong, each with a plausible correction, for a person to
// review. Nothing is saved or corrected. With the user's own key the OpenAI Responses API is
// asked; otherwise the product cloud's "term-suggestions" operation with the session.

#include <string>
#include <vector>

#include "common/json.hpp"
#include "common/error.hpp"
#include "common/result.hpp"

namespace vd::adapters::term_suggestions {

struct TermInput {
  std::string transcript;
  std::string request_id;

  // A transcript that is not blank, at most 60000 bytes and free of control characters other
  // than tab, line feed and carriage return; an identifier of 1 to 128 ASCII letters, digits,
  // '-' and '_'.
  bool valid() const;
  bool operator==(const TermInput&) const = default;
};

struct TermCandidate {
  std::string original;
  std::string suggestion;
  bool operator==(const TermCandidate&) const = default;
};

struct TermResult {
  std::vector<TermCandidate> candidates;

  // At most five candidates, each `original` an exact substring of `transcript`, not blank,
  // at most 256 bytes and free of control characters, and not repeated; each `suggestion` at
  // most 256 bytes and free of control characters.
  bool valid(std::string_view transcript) const;
  bool operator==(const TermResult&) const = default;
};

const json::RecordDesc& json_describe(json::Tag<TermInput>);
const json::RecordDesc& json_describe(json::Tag<TermCandidate>);
const json::RecordDesc& json_describe(json::Tag<TermResult>);

inline constexpr const char* kInvalidInput = "Invalid term suggestion input.";
inline constexpr const char* kUnconfirmed =
    "Term suggestions could not be confirmed. A retry may incur another charge. Continue manually or explicitly "
    "retry.";

// The Responses API request body for `input`.
std::string provider_input(const TermInput& input);

// One request, never retried. `byok` selects the user's own key; `api_key` is the configured
// key text, possibly empty (the keyring is asked then).
Result<TermResult, Error> suggest(const TermInput& input, bool byok, const std::string& api_key);

}  // namespace vd::adapters::term_suggestions
