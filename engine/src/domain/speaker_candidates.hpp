#pragma once
// Which registered speakers may be identified in one diarized source: all of them, or a
// named selection. `SpeakerCandidates` is what a user or a preset asked for;
// `ResolvedSpeakerCandidates` is what a run uses after the output filter's speakers are added.

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/json.hpp"

namespace vd::domain {

struct ResolvedSpeakerCandidates;

struct SpeakerCandidates {
  struct All {
    bool operator==(const All&) const = default;
  };
  struct Selected {
    // Names exactly as given: repeats, empty texts and the empty list are kept.
    std::vector<std::string> additional_speakers;
    bool operator==(const Selected&) const = default;
  };

  std::variant<All, Selected> value;

  static SpeakerCandidates all() { return SpeakerCandidates{All{}}; }
  static SpeakerCandidates selected(std::vector<std::string> names) {
    return SpeakerCandidates{Selected{std::move(names)}};
  }
  // An empty list means all registered speakers; any other list is a selection of it.
  static SpeakerCandidates from(std::vector<std::string> names);

  bool is_all() const { return std::holds_alternative<All>(value); }
  // The selected names, or null for all.
  const std::vector<std::string>* selected_names() const;

  // The further names first, then the own names, each kept at its first occurrence.
  ResolvedSpeakerCandidates resolve(const std::vector<std::string>& further) const;

  bool operator==(const SpeakerCandidates&) const = default;
};

struct ResolvedSpeakerCandidates {
  struct All {
    bool operator==(const All&) const = default;
  };
  struct Selected {
    std::vector<std::string> speakers;
    bool operator==(const Selected&) const = default;
  };

  std::variant<All, Selected> value;

  bool is_all() const { return std::holds_alternative<All>(value); }
  const std::vector<std::string>* selected_names() const;

  bool operator==(const ResolvedSpeakerCandidates&) const = default;
};

// Written as {"mode":"all"} or {"mode":"selected","additional_speakers":[...]}; read from that
// tagged form or from a bare list of names.
json::Status json_read(json::Deserializer& d, SpeakerCandidates& out);
void json_write(json::Writer& w, const SpeakerCandidates& v);

// Written as {"mode":"all"} or {"mode":"selected","speakers":[...]}.
const json::AdjacentDesc& json_describe(json::Tag<ResolvedSpeakerCandidates>);

}  // namespace vd::domain
