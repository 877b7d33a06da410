#pragma once
// The build identity embedded in every engine build: version, build number, source
// revision, and optionally the verification and build-candidate blocks.

#include <cstdint>
#include <optional>
#include <string>

#include "common/json.hpp"

namespace vd::build_info {

struct Verification {
  std::optional<uint64_t> issue;
  uint32_t build = 0;
  bool operator==(const Verification&) const = default;
};

struct Identity {
  uint32_t schema_version = 1;
  std::string candidate_id;
  std::string inputs_sha256;
  std::string kind;
  bool operator==(const Identity&) const = default;
};

struct BuildInfo {
  std::string version;
  std::string build;
  std::string revision;
  std::optional<Verification> verification;
  std::optional<Identity> identity;

  // "0.6.0"; with verification "0.6.0.<issue or dev>-<build>".
  std::string display_version() const;

  bool operator==(const BuildInfo&) const = default;
};

const json::RecordDesc& json_describe(json::Tag<Verification>);
const json::RecordDesc& json_describe(json::Tag<Identity>);
const json::RecordDesc& json_describe(json::Tag<BuildInfo>);

// Parses the identity embedded at build time (checked when it was embedded).
BuildInfo current();

// The embedded text itself: one line of compact JSON, keys in alphabetical order.
const char* embedded_json();

}  // namespace vd::build_info
