#pragma once
// A proposed speaker identity for a calendar invitee.

#include <optional>
#include <string>

#include "common/json.hpp"
#include "domain/calendar.hpp"

namespace vd::domain {

struct PersonProposalInput {
  Invitee person;
  std::optional<std::string> confirmed_speaker_id;
  bool match_existing = false;
  bool operator==(const PersonProposalInput&) const = default;
};

enum class PersonMatch { Manual, Confirmed, Suggested, Unresolved };

struct PersonProposal {
  std::string display_name;
  std::string suggested_id;
  PersonMatch match_status = PersonMatch::Manual;
  // Present with `Confirmed` and `Suggested`.
  std::optional<std::string> speaker_id;
  bool operator==(const PersonProposal&) const = default;
};

const json::RecordDesc& json_describe(json::Tag<PersonProposalInput>);
const json::EnumDesc& json_describe(json::Tag<PersonMatch>);
const json::RecordDesc& json_describe(json::Tag<PersonProposal>);

}  // namespace vd::domain
