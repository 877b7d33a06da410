#pragma once
// Name proposals for a new speaker: the name generator splits the typed name into editable
// parts; the answer is checked against the input and turned into a free speaker identifier
// and English and Japanese display names. Nothing is saved.

#include <optional>

#include "application/ports/name_generator.hpp"
#include "application/usecase/person_proposal.hpp"
#include "domain/speaker_name.hpp"

namespace vd::usecase::speaker_name {

// Nothing for an invalid input, a failed or rejected generation, a Japanese name that is not
// part of the typed name, or an identifier that is too long or reads as an unidentified
// speaker's label. An "insufficient" answer comes back with empty names and identifier.
std::optional<domain::NameProposal> propose(const domain::NameInput& input, const ReservedIds& reserved,
                                            ports::NameGenerator& generator);

}  // namespace vd::usecase::speaker_name
