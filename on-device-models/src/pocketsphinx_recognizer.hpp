#pragma once
// Speech recognizer on PocketSphinx with its US English model. The audio is cut at pauses into
// segments that several decoders recognise side by side, one decoder per worker; in a segment,
// each stretch of speech the voice detector finds is one phrase, and its pieces are the words
// with the times of the samples they were read from. The results keep the audio's order.

#include <filesystem>

#include "pause_cutter.hpp"
#include "speech.hpp"

namespace vd::ondevice {

inline constexpr const char* kPocketSphinxModelDir = "/usr/share/pocketsphinx/model/en-us";

class PocketSphinxRecognizer final : public SpeechRecognizer {
 public:
  // `workers` 0: one per processor this process may run on (its affinity mask), at most six.
  explicit PocketSphinxRecognizer(std::filesystem::path model_dir = kPocketSphinxModelDir, size_t workers = 0,
                                  PauseCutter::Limits limits = {});

  bool available() const override { return true; }
  std::optional<std::string> supported_locale(const std::string& language) const override;
  AssetStatus asset_status(const std::string& locale) const override;
  Result<void, ModelError> prepare_assets(const std::string& locale,
                                          const std::function<void(double, int64_t)>& progress) override;
  Result<void, ModelError> recognize(
      const std::string& locale, const std::filesystem::path& audio,
      const std::function<Result<void, ModelError>(const RecognizedResult&)>& on_result) override;

 private:
  std::filesystem::path model_dir_;
  size_t workers_;
  PauseCutter::Limits limits_;
};

}  // namespace vd::ondevice
