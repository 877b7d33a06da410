#pragma once
// The helper's file protocol: the request record, every result record, and the error that
// becomes a `Failure` result.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/json.hpp"

namespace vd::ondevice {

struct Request {
  std::string mode;
  std::string language;
  std::optional<std::string> generation_language{};
  std::optional<std::string> progress_path{};
  std::optional<bool> fine_grained{};
  std::optional<std::string> audio_path{};
  std::optional<std::string> text{};

  bool operator==(const Request&) const = default;
};

struct Capability {
  std::string state;
  std::optional<std::string> reason{};

  bool operator==(const Capability&) const = default;
};

struct Availability {
  Capability speech;
  Capability summary;

  bool operator==(const Availability&) const = default;
};

struct Segment {
  uint64_t start_ms = 0;
  uint64_t end_ms = 0;
  std::string text;

  bool operator==(const Segment&) const = default;
};

struct Transcript {
  std::string text;
  std::vector<Segment> segments;

  bool operator==(const Transcript&) const = default;
};

struct SummaryOutput {
  std::string title;
  std::string summary;

  bool operator==(const SummaryOutput&) const = default;
};

struct Failure {
  std::string error;
  std::string error_code;

  bool operator==(const Failure&) const = default;
};

struct Progress {
  double fraction = 0;

  bool operator==(const Progress&) const = default;
};

const json::RecordDesc& json_describe(json::Tag<Request>);
const json::RecordDesc& json_describe(json::Tag<Capability>);
const json::RecordDesc& json_describe(json::Tag<Availability>);
const json::RecordDesc& json_describe(json::Tag<Segment>);
const json::RecordDesc& json_describe(json::Tag<Transcript>);
const json::RecordDesc& json_describe(json::Tag<SummaryOutput>);
const json::RecordDesc& json_describe(json::Tag<Failure>);
const json::RecordDesc& json_describe(json::Tag<Progress>);

// An operation's failure. `code` is "model_unavailable" or "model_not_ready" for the
// helper's own errors, "model_failed" for errors of files, decoding, audio or the models,
// whose `message` is that error's own description.
struct ModelError {
  std::string message;
  std::string code;

  static ModelError unavailable(std::string message) { return {std::move(message), "model_unavailable"}; }
  static ModelError not_ready(std::string message) { return {std::move(message), "model_not_ready"}; }
  static ModelError failed(std::string message) { return {std::move(message), "model_failed"}; }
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
