#pragma once
// Calendar people: the invitees of the conversations made from calendar events, one person per
// e-mail address (or per event and position for an invitee without one), which the user links
// to a registered speaker or puts aside. The decisions live in
// <storage root>/speakers/calendar-identities.json, written only here; the engine reads it to
// keep linked speaker ids reserved.

#include <filesystem>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "desktop_api/desktop_api.hpp"
#include "backend/core/context.hpp"
#include "backend/core/table.hpp"

namespace desktop::speakers {

template <class T>
using Result = desktop::backend::Result<T>;

// One saved conversation as the engine's transcript list gives it.
struct PersonSource {
  std::string run_id;
  std::optional<vd::domain::CalendarEventOrigin> calendar_event;
  bool operator==(const PersonSource&) const = default;
};
const vd::json::RecordDesc& json_describe(vd::json::Tag<PersonSource>);

// A decision as the interface and the file see it: deferred runs as an ordered set.
struct Decision {
  std::optional<std::string> speaker_id;
  std::set<std::string> deferred_runs;
  bool operator==(const Decision&) const = default;
};

struct PersonCandidate {
  std::string key;
  std::string name;
  std::string email;
  std::set<std::string> run_ids;
  Decision decision;
  bool deferred = false;
};
vd::json::Value to_value(const PersonCandidate& candidate);

// The request of `update_speaker_person`.
struct PersonUpdate {
  std::string key;
  vd::adapters::speaker_people::PersonDecision expected;
  std::optional<std::string> speaker_id;
  bool defer = false;
};
const vd::json::RecordDesc& json_describe(vd::json::Tag<PersonUpdate>);

struct PeopleContext {
  std::filesystem::path storage_root;
  std::vector<PersonSource> sources;
};

// ["email", lower-cased email] or ["occurrence", event key, position], compact.
std::string person_key(const vd::domain::Invitee& invitee, const std::string& event_key, std::size_t position);

// The people of `sources`, in ascending key order.
std::vector<PersonCandidate> candidates(const std::vector<PersonSource>& sources,
                                        const vd::adapters::speaker_people::Registry& registry);
vd::Result<std::vector<PersonCandidate>, vd::adapters::speaker_people::IoError> list(
    const std::filesystem::path& storage_root, const std::vector<PersonSource>& sources);
// Stores a new decision for one person under the speaker-names lock, when the stored one is
// still the one the interface showed.
vd::Result<void, vd::adapters::speaker_people::IoError> update(const std::filesystem::path& storage_root,
                                                              const std::vector<PersonSource>& sources,
                                                              const PersonUpdate& request);

// The storage root and every saved conversation, with the calendar events of the desktop's
// jobs filling in what the conversations' own records lack.
Result<PeopleContext> people_context(const desktop::backend::Context& ctx);

// speaker_people and update_speaker_person.
std::span<const desktop::backend::Command> people_commands();

}  // namespace desktop::speakers
