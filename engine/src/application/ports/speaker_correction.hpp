#pragma once
// Correcting the speaker of one utterance of a saved conversation, and asking which registered
// voices an utterance resembles: the request records, the error, and the store interface.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"

namespace vd::ports {

// One utterance of a run's final transcript: its source key, bounds as stored there and its
// current speaker.
struct SpeakerMatchTarget {
  std::string source;  // "microphone", "file" or "application:" + bundle id
  std::uint64_t start_ms = 0;
  std::uint64_t end_ms = 0;
  std::string previous_speaker_id;
  bool operator==(const SpeakerMatchTarget&) const = default;
};

// The utterance and the registered speaker it is to get.
struct SpeakerCorrection {
  std::string source;
  std::uint64_t start_ms = 0;
  std::uint64_t end_ms = 0;
  std::string previous_speaker_id;
  std::string speaker_id;
  bool operator==(const SpeakerCorrection&) const = default;

  SpeakerMatchTarget target() const { return {source, start_ms, end_ms, previous_speaker_id}; }
};

// Every key required, others refused; also read in array form, in declaration order.
const json::RecordDesc& json_describe(json::Tag<SpeakerMatchTarget>);
const json::RecordDesc& json_describe(json::Tag<SpeakerCorrection>);

struct SpeakerCorrectionError {
  enum class Kind { ConversationActive, UtteranceChanged, SpeakerNotRegistered, Failed, SummaryRefresh };
  Kind kind = Kind::Failed;
  std::string detail{};  // the speaker id, or the failure's message

  static SpeakerCorrectionError active() { return {Kind::ConversationActive, {}}; }
  static SpeakerCorrectionError changed() { return {Kind::UtteranceChanged, {}}; }
  static SpeakerCorrectionError not_registered(std::string id) { return {Kind::SpeakerNotRegistered, std::move(id)}; }
  static SpeakerCorrectionError failed(std::string message) { return {Kind::Failed, std::move(message)}; }
  // The correction was saved; only summary.md could not follow it.
  static SpeakerCorrectionError summary_refresh(std::string message) {
    return {Kind::SummaryRefresh, std::move(message)};
  }

  std::string text() const;
  bool operator==(const SpeakerCorrectionError&) const = default;
};

// Registered speaker ids with their similarity to a voice, best first.
using VoiceCandidates = std::vector<std::pair<std::string, float>>;

class SpeakerCorrectionStore {
 public:
  virtual ~SpeakerCorrectionStore() = default;
  // Gives exactly one saved utterance the registered speaker, then refreshes summary.md.
  virtual Result<void, SpeakerCorrectionError> correct_speaker(const std::string& run_id,
                                                               const SpeakerCorrection& correction) = 0;
};

}  // namespace vd::ports
