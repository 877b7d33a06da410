#pragma once
// The managed speaker runtime: the release description among the application's resources,
// the inventory of the unpacked runtime, the identity cache that spares re-hashing unchanged
// files, the receipt tying a runtime to its archive and host, and the checks run before any
// program of the runtime starts.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "adapters/runtime_assets/error.hpp"
#include "common/json.hpp"
#include "common/result.hpp"
#include "platform/paths/environment.hpp"

namespace vd::adapters::runtime_assets {

inline constexpr const char* kResourceRootVariable = "VIDUZA_DAZO_RESOURCE_ROOT";
inline constexpr const char* kBundledRuntimeVariable = "VIDUZA_DAZO_BUNDLED_RUNTIME";

inline constexpr const char* kUnsupportedRelease = "Unsupported or invalid runtime release. Update the app.";
inline constexpr const char* kRuntimePathMissing = "Managed runtime path is missing";
inline constexpr const char* kNeedsCompatibilityCheck = "Runtime needs a compatibility check. Run preparation again.";
inline constexpr const char* kRelativeLocation = "Runtime location must be an absolute path";
inline constexpr const char* kInventoryMismatch = "Runtime inventory checksum mismatch";

// runtime-release.json.
struct Release {
  uint32_t schema_version = 0;
  std::string platform{};
  std::string format{};
  std::string url{};
  uint64_t bytes = 0;
  std::string sha256{};
  std::string inventory_sha256{};
};

// One file of asset-inventory.json.
struct Asset {
  std::string sha256{};
  uint64_t bytes = 0;
  uint32_t mode = 0;
};

// What a verified file looked like when it was last hashed.
struct Identity {
  uint64_t dev = 0;
  uint64_t ino = 0;
  uint64_t size = 0;
  int64_t mtime = 0;
  int64_t mtime_ns = 0;
  int64_t ctime = 0;
  int64_t ctime_ns = 0;
  uint32_t mode = 0;

  bool operator==(const Identity&) const = default;
};

const json::RecordDesc& json_describe(json::Tag<Release>);
const json::RecordDesc& json_describe(json::Tag<Asset>);
const json::RecordDesc& json_describe(json::Tag<Identity>);

// The Python module the speaker workers share, laid out beside them, and the key of its SHA-256
// in a shipped runtime's runtime-manifest.json.
inline constexpr const char* kSharedWorkerModule = "speaker_audio.py";
inline constexpr const char* kSharedWorkerModuleChecksumKey = "speaker_audio_sha256";

// Where the host's build is read for the receipt; tests point it at a file of their own.
inline constexpr const char* kOsReleasePath = "/etc/os-release";

// Reads <resource root>/runtime-release.json: nothing when it does not exist.
Result<std::optional<Release>, Error> release(const std::filesystem::path& resource_root);
Result<void, Error> validate_release(const Release& release);

// The resource root and its valid release, or nothing when no resource root is set or it holds
// no release.
Result<std::optional<std::pair<std::filesystem::path, Release>>, Error> configured_release(
    const platform::Environment& env);

// The check before any program of the runtime starts.
Result<void, Error> validate_configured(const platform::Environment& env,
                                        const std::filesystem::path& os_release = kOsReleasePath);

Result<void, Error> ready(const std::filesystem::path& runtime, const Release& release,
                          const std::filesystem::path& os_release = kOsReleasePath);
Result<void, Error> verify(const std::filesystem::path& runtime, const Release& release);
Result<json::Value, Error> receipt(const std::string& sha256, const std::filesystem::path& os_release = kOsReleasePath);
Result<std::string, Error> hash_file(const std::filesystem::path& path);

// One model of a shipped runtime: its manifest key, folder, worker script, the manifest key of
// the script's checksum and the file names the manifest must list.
struct ModelRow {
  const char* manifest_key;
  const char* directory;
  const char* worker;
  const char* worker_checksum_key;
  std::vector<const char*> required;
};
const ModelRow& diarization_model();
const ModelRow& identification_model();

Result<void, Error> bundled_model(const std::filesystem::path& runtime, const json::Value& manifest,
                                  const ModelRow& row);
Result<void, Error> checked_file(const std::filesystem::path& runtime, const std::string& relative,
                                 const std::string& expected_sha256);

// A runtime shipped with the app (no release description) is checked against its manifest
// before anything in it runs: the interpreter and both models with their worker scripts.
Result<void, Error> validate_shipped(const std::filesystem::path& runtime);

// <runtime>.verified.json beside the runtime directory.
std::filesystem::path identity_cache_path(const std::filesystem::path& runtime);

// Compact JSON through a private sibling temporary file renamed over `path`.
Result<void, Error> atomic_json(const std::filesystem::path& path, const json::Value& value);

// Writes {"phase", "received_bytes", "total_bytes"} when a progress path is given.
Result<void, Error> progress(const std::optional<std::filesystem::path>& path, const std::string& phase,
                             std::optional<uint64_t> received, uint64_t total);

}  // namespace vd::adapters::runtime_assets
