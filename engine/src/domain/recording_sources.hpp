#pragma once
// The sources the continuous recorder keeps recording, as the user registered them: a
// versioned, revisioned list of sources with display names and on/off flags.

#include <cstdint>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"
#include "domain/source.hpp"

namespace vd::domain {

struct RegisteredRecordingSource {
  RecordingSource source;
  std::string display_name;
  bool enabled = false;
  bool operator==(const RegisteredRecordingSource&) const = default;
};
const json::RecordDesc& json_describe(json::Tag<RegisteredRecordingSource>);

struct RecordingSourcesError {
  enum class Kind { UnsupportedVersion, InvalidBundleId, EmptyDisplayName, DuplicateSource };
  Kind kind = Kind::UnsupportedVersion;
  uint32_t version = 0;  // the version read, for UnsupportedVersion
  std::string text() const;
  bool operator==(const RecordingSourcesError&) const = default;
};

struct RecordingSources {
  static constexpr uint32_t kVersion = 1;

  uint32_t version = kVersion;
  uint64_t revision = 0;
  uint64_t saved_at_unix_ms = 0;
  std::vector<RegisteredRecordingSource> sources;

  // The first problem found: an unsupported version, else per entry in list order an invalid
  // application bundle id, a blank display name, or a source registered earlier in the list.
  Result<void, RecordingSourcesError> validate() const;
  bool operator==(const RecordingSources&) const = default;
};
const json::RecordDesc& json_describe(json::Tag<RecordingSources>);

}  // namespace vd::domain
