#pragma once
// The stand-in for the on-device helper's LanguageModel: available and its locales as the test
// sets them; it keeps the prompt it was asked and answers it with a fixed summary.

#include <algorithm>
#include <string>
#include <vector>

#include "language_model.hpp"

namespace vd::test {

class FakeLanguageModel final : public ondevice::LanguageModel {
 public:
  ondevice::ModelAvailability state{true, ondevice::ModelAvailability::Reason::None};
  std::vector<std::string> locales{"en"};
  ondevice::SummaryPrompt asked;

  ondevice::ModelAvailability availability() const override { return state; }
  bool supports_locale(const std::string& l) const override {
    return std::find(locales.begin(), locales.end(), l) != locales.end();
  }
  Result<ondevice::SummaryOutput, ondevice::ModelError> respond(const ondevice::SummaryPrompt& p) override {
    asked = p;
    return ondevice::SummaryOutput{" T ", "S"};
  }
};

}  // namespace vd::test
