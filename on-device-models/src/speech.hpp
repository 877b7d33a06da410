#pragma once
// Speech operations of the helper ("prepare_speech", "transcribe" and the speech half of the
// status report) over a small recognizer interface, so that the recognizer behind it can be
// replaced without touching the file protocol.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "model_protocol.hpp"

namespace vd::ondevice {

// A stretch of recognized text, with its time range in seconds when the recognizer gives one.
struct RecognizedPiece {
  std::string text{};
  std::optional<double> start_s{};
  std::optional<double> duration_s{};
};

// One finished phrase: its time range, its whole text and that text divided into pieces.
struct RecognizedResult {
  double start_s = 0;
  double duration_s = 0;
  std::string text{};
  std::vector<RecognizedPiece> pieces{};
};

enum class AssetStatus { Unsupported, Supported, Downloading, Installed, Other };

class SpeechRecognizer {
 public:
  virtual ~SpeechRecognizer() = default;

  // False when this machine cannot recognize speech at all.
  virtual bool available() const = 0;
  // The supported locale equivalent to `language`, or none.
  virtual std::optional<std::string> supported_locale(const std::string& language) const = 0;
  virtual AssetStatus asset_status(const std::string& locale) const = 0;
  // Makes the locale's assets ready. `progress` may be called (fraction completed, total
  // units) from any thread while that runs. Nothing is reported when the assets are there.
  virtual Result<void, ModelError> prepare_assets(const std::string& locale,
                                                  const std::function<void(double, int64_t)>& progress) = 0;
  // Recognizes the audio file and hands each finished phrase, in order, to `on_result`; an
  // error from `on_result` stops the recognition and is returned.
  virtual Result<void, ModelError> recognize(
      const std::string& locale, const std::filesystem::path& audio,
      const std::function<Result<void, ModelError>(const RecognizedResult&)>& on_result) = 0;
};

// "prepare_speech" and "transcribe": the bytes of the success record, or the error.
Result<std::string, ModelError> run_speech(const Request& request, SpeechRecognizer& recognizer);

// The speech capability of the status report for `request.language`.
Capability speech_capability(const Request& request, const SpeechRecognizer& recognizer);

// Writes the progress file for one progress report, when the request names one and the
// report is meaningful; write errors are ignored.
void write_progress(const Request& request, double fraction, int64_t total_units);

// Appends the segments of one phrase (phrase or fine-grained mode).
Result<void, ModelError> append_segments(const RecognizedResult& result, bool fine_grained,
                                         std::vector<Segment>& segments);

}  // namespace vd::ondevice
