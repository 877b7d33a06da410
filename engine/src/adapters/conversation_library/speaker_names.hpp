#pragma once
// The speaker name registry, <storage root>/speakers/names.json: every speaker id the voice
// library has held, with its display name and, for speakers registered from a conversation,
// the sample they came from. Also the speaker-names lock that serialises changes to the
// speaker folder across processes, and the speaker id and display-name rules.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "application/ports/speaker_store.hpp"
#include "common/file_lock.hpp"
#include "common/json.hpp"
#include "common/result.hpp"

namespace vd::adapters {

// Where a registered speaker's sample was taken from.
struct RegistrationOrigin {
  std::string run_id{};
  std::string source{};  // transcript source key
  std::uint64_t sample_start_in_run_ms = 0;
  std::uint64_t sample_duration_ms = 0;

  bool operator==(const RegistrationOrigin&) const = default;
};
const json::RecordDesc& json_describe(json::Tag<RegistrationOrigin>);

struct SpeakerName {
  std::string display_name{};
  std::optional<RegistrationOrigin> origin{};

  bool operator==(const SpeakerName&) const = default;
};
const json::RecordDesc& json_describe(json::Tag<SpeakerName>);

class SpeakerNames {
 public:
  using Error = ports::SpeakerStoreError;

  // A missing names.json is an empty registry.
  static Result<SpeakerNames, Error> load(const std::filesystem::path& speaker_dir);
  // Replaces names.json through names.json.tmp (synced, then renamed).
  Result<void, Error> save(const std::filesystem::path& speaker_dir) const;

  // Sets the display name; an existing entry keeps its origin. The caller validates.
  void rename(const std::string& id, std::string display_name);
  // Replaces the origin of an existing entry; no entry, no change.
  void set_origin(const std::string& id, std::optional<RegistrationOrigin> origin);
  // The registered display name, or the id itself.
  const std::string& display_name(const std::string& id) const;
  // The first id, in id order, registered from exactly this origin.
  std::optional<std::string> registration_for(const RegistrationOrigin& origin) const;

  const std::map<std::string, SpeakerName>& entries() const { return entries_; }

  bool operator==(const SpeakerNames&) const = default;

 private:
  std::map<std::string, SpeakerName> entries_;
};

namespace speaker_names {

// "invalid speaker display name: <name>" unless the name is trimmed, not empty and free of
// control characters.
Result<void, ports::SpeakerStoreError> validate_display_name(std::string_view name);
// "invalid speaker ID: <id>" for ids that cannot name a registered speaker.
Result<void, ports::SpeakerStoreError> validate_speaker_id(std::string_view id);

// Creates the speaker folder, then takes the exclusive speaker-names lock of it (waiting).
Result<FileLock, ports::SpeakerStoreError> lock(const std::filesystem::path& speaker_dir);

}  // namespace speaker_names

}  // namespace vd::adapters
