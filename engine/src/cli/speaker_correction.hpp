#pragma once
// The saved utterance named by `transcript speaker-matches --target-json` and the speaker
// correction of `transcript correct-speaker --correction-json`.

#include <cstdint>
#include <string>

#include "common/json.hpp"

namespace vd::cli {

struct SpeakerMatchTarget {
  std::string source;  // "microphone", "file" or "application:" + bundle id
  uint64_t start_ms = 0;
  uint64_t end_ms = 0;
  std::string previous_speaker_id;
  bool operator==(const SpeakerMatchTarget&) const = default;
};

struct SpeakerCorrection {
  std::string source;
  uint64_t start_ms = 0;
  uint64_t end_ms = 0;
  std::string previous_speaker_id;
  std::string speaker_id;
  bool operator==(const SpeakerCorrection&) const = default;
};

const json::RecordDesc& json_describe(json::Tag<SpeakerMatchTarget>);
const json::RecordDesc& json_describe(json::Tag<SpeakerCorrection>);

}  // namespace vd::cli
