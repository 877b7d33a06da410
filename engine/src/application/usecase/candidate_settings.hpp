#pragma once
// Settings proposal for a conversation candidate the user picked: the classifier matches the
// calendar invitees to registered speakers and judges the scene, and the current settings are
// adjusted from that (speakers to identify, or a completed situation). Nothing is saved.

#include <vector>

#include "application/ports/candidate_classifier.hpp"
#include "common/result.hpp"
#include "domain/candidate_settings.hpp"

namespace vd::usecase::candidate_settings {

// Attendees go to the classifier in chunks of up to ten, halved while a chunk does not fit.
// Every failure is the classification error; no partial proposal is returned.
Result<domain::CandidateSettingsProposal, ports::CandidateClassificationError> propose(
    const domain::CandidateSettingsInput& input, std::vector<domain::CandidateSpeaker> registered,
    ports::CandidateClassifier& classifier);

}  // namespace vd::usecase::candidate_settings
