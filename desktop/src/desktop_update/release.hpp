#pragma once
// Release targets, the signed release envelope and the release record it carries.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop_api/desktop_api.hpp"
#include "common/json.hpp"
#include "common/result.hpp"

namespace desktop::desktop_update {

using Code = std::string;  // an updater error code such as "update_invalid_release"

struct Target {
  std::string bundle_id;
  std::string environment;   // "prd" or "stg"
  std::string app_name;      // application bundle folder inside the archive
  std::string archive_name;
  std::string base_url;      // origin of the download host, no trailing slash
  std::string signing_key;   // base64 of a 44-byte Ed25519 SubjectPublicKeyInfo
  std::string team_id;       // developer team the release and bundle must name
  std::string architecture;  // release architecture name, also the executables' ELF machine

  // The target of a bundle identifier with this build's update host and keys: "update_unavailable"
  // for another identifier, and in a build without an update host or keys (build settings).
  static vd::Result<Target, Code> for_id(std::string_view bundle_id);
  // The target of a bundle identifier with the given host and release-signing key.
  static vd::Result<Target, Code> with(std::string_view bundle_id, std::string base_url, std::string signing_key);
};

// The update host and keys a build without its own may be pointed at, for tests and development:
// the variables below, taken only when the host is http on 127.0.0.1 with a port and nothing
// else, both keys are given, and this build has no update host of its own. Nothing otherwise.
inline constexpr const char* kUpdateBaseVariable = "VIDUZA_DAZO_UPDATE_BASE";
inline constexpr const char* kUpdateReleaseKeyVariable = "VIDUZA_DAZO_UPDATE_RELEASE_KEY";
inline constexpr const char* kUpdateBundleKeyVariable = "VIDUZA_DAZO_UPDATE_BUNDLE_KEY";
struct LoopbackUpdates {
  Target target;
  std::string bundle_key;
};
std::optional<LoopbackUpdates> loopback_updates(std::string_view bundle_id, const std::vector<std::string>& environment);

struct Artifact {
  std::string url;
  std::string sha256;
  uint64_t bytes = 0;
  std::string format;
};

struct Runtime {
  std::string sha256;
  uint64_t bytes = 0;
};

struct Release {
  uint32_t schema_version = 0;
  std::string environment, app_id, version, build, revision, minimum_system_version, architecture, published_at,
      notes, legal_version, team_id;
  Artifact artifact;
  Runtime runtime;
  std::optional<vd::build_info::Verification> verification;
  std::optional<vd::build_info::Identity> identity;

  vd::build_info::BuildInfo build_info() const;
};

struct Envelope {
  std::string payload;
  std::string signature;
};

const vd::json::RecordDesc& json_describe(vd::json::Tag<Artifact>);
const vd::json::RecordDesc& json_describe(vd::json::Tag<Runtime>);
const vd::json::RecordDesc& json_describe(vd::json::Tag<Release>);
const vd::json::RecordDesc& json_describe(vd::json::Tag<Envelope>);

namespace release {

inline constexpr std::size_t kMaxEnvelopeBytes = 32768;
inline constexpr std::size_t kMaxPayloadBytes = 24000;

// Checks the envelope's signature with the target's key before reading anything of the payload,
// then reads and validates the release.
vd::Result<Release, Code> verify(std::string_view envelope, const Target& target);
vd::Result<void, Code> validate(const Release& release, const Target& target);
// A system version of two or three numbers (the glibc version here); a missing third is 0.
vd::Result<std::array<uint64_t, 3>, Code> os_version(std::string_view text);
Code invalid();
// Platform folder of the download URLs ("linux-x86_64" for example).
std::string_view platform_path();

}  // namespace release

// Ed25519 check of a signature over bytes with a base64 SubjectPublicKeyInfo key:
// "update_invalid_release" for an unusable key, "update_invalid_signature" for a mismatch.
vd::Result<void, Code> verify_ed25519(std::string_view key_b64, std::string_view message, std::string_view signature);

}  // namespace desktop::desktop_update
