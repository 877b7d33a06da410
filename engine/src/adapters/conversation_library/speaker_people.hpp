#pragma once
// People the speaker library already knows: the calendar persons the desktop linked to speaker
// ids (<storage root>/speakers/calendar-identities.json, written by the desktop and only read
// here), and the set of person ids that must never be handed out again.

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "adapters/conversation_library/speaker_names.hpp"
#include "common/json.hpp"
#include "common/result.hpp"

namespace vd::adapters::speaker_people {

// An I/O or format failure; the message is the cause's display text.
struct IoError {
  std::string message;
  const std::string& text() const { return message; }
  bool operator==(const IoError&) const = default;
};

struct PersonDecision {
  std::optional<std::string> speaker_id;
  std::optional<std::vector<std::string>> deferred_runs;  // kept for the desktop; unused here
  bool operator==(const PersonDecision&) const = default;
};
const json::RecordDesc& json_describe(json::Tag<PersonDecision>);

// Calendar persons keyed by the desktop's opaque person key. Repeated keys are refused.
struct Identities {
  std::map<std::string, PersonDecision> by_person;
  bool operator==(const Identities&) const = default;
};
json::Status json_read(json::Deserializer& d, Identities& out);
void json_write(json::Writer& w, const Identities& v);

struct Registry {
  Identities identities;
  bool operator==(const Registry&) const = default;
};
const json::RecordDesc& json_describe(json::Tag<Registry>);

inline constexpr const char* kIdentitiesFile = "calendar-identities.json";

// A missing file is a registry without identities.
Result<Registry, IoError> load(const std::filesystem::path& speaker_dir);

// Every registry id, the stem of every "*.embedding.json" and "*.wav" entry of both folders (a
// missing folder is skipped), and every speaker id linked to a calendar person.
Result<std::set<std::string>, IoError> reserved_ids_in(const std::filesystem::path& speaker_dir,
                                                       const std::filesystem::path& sample_dir,
                                                       const SpeakerNames& names);

// `reserved_ids_in` over "speakers" under both roots, with names.json of the storage root.
// Takes no lock.
Result<std::set<std::string>, IoError> reserved_ids(const std::filesystem::path& storage_root,
                                                    const std::filesystem::path& audio_root);

}  // namespace vd::adapters::speaker_people
