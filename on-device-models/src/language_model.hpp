#pragma once
// Summary operations of the helper ("summarize" and the summary half of the status report)
// over a small language-model interface. This machine has no on-device language model:
// `NoLanguageModel` always reports itself unavailable.

#include <string>

#include "common/result.hpp"
#include "model_protocol.hpp"

namespace vd::ondevice {

struct ModelAvailability {
  enum class Reason { None, DeviceNotEligible, IntelligenceNotEnabled, ModelNotReady, Other };
  bool available = false;
  Reason reason = Reason::Other;
};

// What a model is asked: instructions, prompt and the two-field output schema.
struct SummaryPrompt {
  std::string instructions;
  std::string prompt;
};

class LanguageModel {
 public:
  virtual ~LanguageModel() = default;
  virtual ModelAvailability availability() const = 0;
  virtual bool supports_locale(const std::string& locale) const = 0;
  // Generates the "title" and "summary" strings at temperature 0, at most 512 tokens.
  virtual Result<SummaryOutput, ModelError> respond(const SummaryPrompt& prompt) = 0;
};

class NoLanguageModel final : public LanguageModel {
 public:
  ModelAvailability availability() const override;
  bool supports_locale(const std::string&) const override { return false; }
  Result<SummaryOutput, ModelError> respond(const SummaryPrompt&) override;
};

// The instructions and prompt for a transcript in `language` ("ja" gives Japanese, anything
// else English).
SummaryPrompt summary_prompt(const std::string& language, const std::string& text);

// "summarize" with `text` given: the bytes of the `SummaryOutput`, or the error.
Result<std::string, ModelError> run_summary(const Request& request, LanguageModel& model);

// The summary capability of the status report.
Capability summary_capability(const Request& request, const LanguageModel& model);

}  // namespace vd::ondevice
