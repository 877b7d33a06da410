#pragma once
// Registration defaults for a person seen in the outside world (a calendar invitee): a clean
// display name, a free speaker identifier and, on request, the registered speaker that the
// classifier matches to the person. Nothing is saved.

#include <set>
#include <string>
#include <vector>

#include "application/ports/candidate_classifier.hpp"
#include "common/result.hpp"
#include "domain/candidate_settings.hpp"
#include "domain/person_proposal.hpp"

namespace vd::usecase {

// Identifiers already taken in the speaker library; compared without regard to ASCII case.
using ReservedIds = std::set<std::string>;

// `base`, or `base` followed by "_2", "_3", ... : the first that no reserved identifier
// equals once ASCII capitals are lowered.
std::string free_identifier(const std::string& base, const ReservedIds& reserved);

namespace person_proposal {

// The cleaned display name, a free identifier from the name (else the e-mail address's local
// part, else "person"), and "confirmed" with the confirmed id or "manual". Never fails.
domain::PersonProposal defaults(const domain::PersonProposalInput& input, const ReservedIds& reserved);

// `defaults`, and when a match is asked for and none is confirmed, the classifier's match of
// the person among the registered speakers: "suggested" with that id when its name is not
// shared by another registered speaker, else "unresolved".
Result<domain::PersonProposal, ports::CandidateClassificationError> suggest(
    const domain::PersonProposalInput& input, const ReservedIds& reserved,
    std::vector<domain::CandidateSpeaker> registered, ports::CandidateClassifier& classifier);

}  // namespace person_proposal

}  // namespace vd::usecase
