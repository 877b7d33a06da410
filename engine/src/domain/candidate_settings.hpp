#pragma once
// The candidate-settings exchange: the question the desktop puts for a chosen conversation
// candidate, the classifier's batches and answers, and the engine's proposal. `Invitee`,
// `CandidateContext` and `ConversationCandidate` are declared with the calendar records.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "domain/calendar.hpp"
#include "domain/transcription_preset.hpp"

namespace vd::domain {

struct CandidateSettingsInput {
  ConversationCandidate candidate;
  PresetSettings settings;
  std::optional<std::string> own_speaker_id;
  bool operator==(const CandidateSettingsInput&) const = default;
};

// A registered speaker offered to the classifier.
struct CandidateSpeaker {
  std::string id;
  std::string name;
  bool operator==(const CandidateSpeaker&) const = default;
};

// One classification request: up to ten consecutive attendees with the candidate's details.
struct CandidateBatch {
  std::string title;
  std::string location;
  bool online_meeting = false;
  std::vector<std::string> applications;
  std::vector<Invitee> attendees;
  std::vector<CandidateSpeaker> speakers;
  bool operator==(const CandidateBatch&) const = default;
};

// The classifier's answer to one batch (no JSON form).
struct CandidateDecisions {
  std::vector<std::optional<std::string>> speaker_ids;
  std::optional<std::string> scene;
  bool operator==(const CandidateDecisions&) const = default;
};

struct CandidateSettingsProposal {
  PresetSettings settings;
  std::vector<std::string> matched_speakers;
  uint64_t unresolved = 0;
  bool applied = false;
  bool operator==(const CandidateSettingsProposal&) const = default;
};

const json::RecordDesc& json_describe(json::Tag<CandidateSettingsInput>);
const json::RecordDesc& json_describe(json::Tag<CandidateSpeaker>);
const json::RecordDesc& json_describe(json::Tag<CandidateBatch>);
const json::RecordDesc& json_describe(json::Tag<CandidateSettingsProposal>);

}  // namespace vd::domain
