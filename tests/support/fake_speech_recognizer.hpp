#pragma once
// The stand-in for the on-device helper's SpeechRecognizer: answers as the test sets it (English
// and Japanese are supported as "<language>-X"), reports the progress it was given while
// preparing, and delivers the results it was given.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "speech.hpp"

namespace vd::test {

class FakeSpeechRecognizer final : public ondevice::SpeechRecognizer {
 public:
  bool is_available = true;
  ondevice::AssetStatus status = ondevice::AssetStatus::Installed;
  std::vector<std::pair<double, int64_t>> progress_reports;
  std::vector<ondevice::RecognizedResult> results;
  int prepared = 0;

  bool available() const override { return is_available; }
  std::optional<std::string> supported_locale(const std::string& language) const override {
    if (language == "en" || language == "ja") return language + "-X";
    return std::nullopt;
  }
  ondevice::AssetStatus asset_status(const std::string&) const override { return status; }
  Result<void, ondevice::ModelError> prepare_assets(const std::string&,
                                          const std::function<void(double, int64_t)>& progress) override {
    ++prepared;
    for (const auto& [f, t] : progress_reports) progress(f, t);
    return {};
  }
  Result<void, ondevice::ModelError> recognize(
      const std::string&, const std::filesystem::path&,
      const std::function<Result<void, ondevice::ModelError>(const ondevice::RecognizedResult&)>& on_result) override {
    for (const auto& r : results) VD_TRY(on_result(r));
    return {};
  }
};

}  // namespace vd::test
