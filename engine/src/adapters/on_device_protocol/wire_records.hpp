#pragma once
// The records the engine and the on-device helper `viduza-dazo-apple-models` exchange: the
// request file the engine writes, and every result file the helper writes back (availability,
// transcript, summary, failure, progress). Both programs read and write them through the
// descriptions here, so the two ends cannot drift apart.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/json.hpp"

namespace vd::adapters::on_device_protocol {

// The request. `mode` is "status", "prepare_speech", "transcribe" or "summarize". Written
// without the optional keys it does not use; a key given as null reads as absent.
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

// The answer of "status".
struct Availability {
  Capability speech;
  Capability summary;

  bool operator==(const Availability&) const = default;
};

struct Segment {
  uint64_t start_ms = 0;  // from the start of the audio
  uint64_t end_ms = 0;
  std::string text;

  bool operator==(const Segment&) const = default;
};

// The answer of "transcribe".
struct Transcript {
  std::string text;
  std::vector<Segment> segments;

  bool operator==(const Transcript&) const = default;
};

// The answer of "summarize".
struct SummaryOutput {
  std::string title;
  std::string summary;

  bool operator==(const SummaryOutput&) const = default;
};

// The answer of a failed request; `error_code` is one of the codes below.
struct Failure {
  std::string error;
  std::string error_code;

  bool operator==(const Failure&) const = default;
};

// The failure codes: the helper's own refusals, and the failures of files, decoding, audio or
// the models.
inline constexpr const char* kModelUnavailable = "model_unavailable";
inline constexpr const char* kModelNotReady = "model_not_ready";
inline constexpr const char* kModelFailed = "model_failed";

// The progress file of "prepare_speech" and "transcribe", replaced as the work goes on.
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

}  // namespace vd::adapters::on_device_protocol
