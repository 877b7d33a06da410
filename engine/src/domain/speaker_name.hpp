#pragma once
// Naming a new speaker: what is known of the person, the structured name that the name
// generator answers, and the proposal built from it.

#include <string>
#include <vector>

#include "common/json.hpp"

namespace vd::domain {

struct NameInput {
  std::string name;
  std::string email;

  // True when the input may go to the name generator: a name that is not blank, both texts
  // at most 512 bytes and free of control characters.
  bool valid() const;

  bool operator==(const NameInput&) const = default;
};

enum class NameStatus { Suggested, Insufficient };
enum class NameWarning { ReadingUnconfirmed, OrderUnconfirmed, IncompleteName };

struct NameComponents {
  NameStatus status = NameStatus::Suggested;
  std::string firstname;
  std::string lastname;
  std::string japanese_name;
  std::vector<NameWarning> warnings;

  // True when the components may be used for a proposal.
  bool valid() const;

  bool operator==(const NameComponents&) const = default;
};

struct NameProposal {
  NameComponents components;
  std::string display_name_ja;
  std::string display_name_en;
  std::string suggested_id;
  bool operator==(const NameProposal&) const = default;
};

const json::RecordDesc& json_describe(json::Tag<NameInput>);
const json::EnumDesc& json_describe(json::Tag<NameStatus>);
const json::EnumDesc& json_describe(json::Tag<NameWarning>);
const json::RecordDesc& json_describe(json::Tag<NameComponents>);
const json::RecordDesc& json_describe(json::Tag<NameProposal>);

}  // namespace vd::domain
