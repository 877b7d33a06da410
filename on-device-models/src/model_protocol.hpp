#pragma once
// The helper's side of its file protocol: the wire records (shared with the engine), the error
// that becomes a `Failure` result, and the helper's own texts.

#include <string>

#include "adapters/on_device_protocol/wire_records.hpp"

namespace vd::ondevice {

// The wire records, shared with the engine.
using adapters::on_device_protocol::Availability;
using adapters::on_device_protocol::Capability;
using adapters::on_device_protocol::Failure;
using adapters::on_device_protocol::Progress;
using adapters::on_device_protocol::Request;
using adapters::on_device_protocol::Segment;
using adapters::on_device_protocol::SummaryOutput;
using adapters::on_device_protocol::Transcript;

// An operation's failure. `code` is "model_unavailable" or "model_not_ready" for the
// helper's own errors, "model_failed" for errors of files, decoding, audio or the models,
// whose `message` is that error's own description.
struct ModelError {
  std::string message;
  std::string code;

  static ModelError unavailable(std::string message) {
    return {std::move(message), adapters::on_device_protocol::kModelUnavailable};
  }
  static ModelError not_ready(std::string message) {
    return {std::move(message), adapters::on_device_protocol::kModelNotReady};
  }
  static ModelError failed(std::string message) { return {std::move(message), adapters::on_device_protocol::kModelFailed}; }
};

inline constexpr const char* kInvalidRequest = "Invalid model request.";
inline constexpr const char* kSpeechUnavailable = "On-device speech recognition is unavailable on this computer.";
// On this computer the recognizer is PocketSphinx with its English model: "auto" and every other
// language are refused with the roads that do work.
inline constexpr const char* kExplicitLanguage =
    "On-device speech recognition needs an explicit language, and on this computer it recognizes English only. "
    "Select English instead of Automatic, or use your own API key or Zozovezor cloud processing.";
inline constexpr const char* kLanguageUnsupported =
    "On-device speech recognition on this computer supports English only. Select English, or transcribe this "
    "language with your own API key or Zozovezor cloud processing.";
inline constexpr const char* kAudioPathMissing = "Audio path is missing.";
inline constexpr const char* kInvalidTimestamps = "Invalid speech timestamps.";
inline constexpr const char* kFineTimestampsUnavailable = "Fine speech timestamps are unavailable.";
inline constexpr const char* kGenerationLanguageUnsupported =
    "The on-device language model does not support the selected generation language.";

// Why no summary is made on the device, in the user's terms, naming the roads that do work:
// `not_here` when this computer has no on-device language model at all, else the model is
// not ready yet.
std::string intelligence_unavailable_message(bool not_here);

// The exact bytes of a successful "prepare_speech".
inline constexpr const char* kReadyBytes = "{\"ready\":true}";

}  // namespace vd::ondevice
