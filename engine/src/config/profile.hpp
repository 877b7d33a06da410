#pragma once
// The desktop profile folder: choosing it, creating it, its locks and the settings changes
// the engine makes. Folders are created 0700 and lock and settings files 0600, set
// explicitly whatever the umask.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/file_lock.hpp"
#include "common/result.hpp"
#include "config/settings.hpp"

namespace vd::config {

struct ProfileError {
  enum class Kind { Io, Settings, Invalid };
  Kind kind = Kind::Io;
  std::string io_text;
  SettingsError settings;
  std::string message;

  static ProfileError io(std::string text) { return {Kind::Io, std::move(text), {}, {}}; }
  static ProfileError from_settings(SettingsError e) { return {Kind::Settings, {}, std::move(e), {}}; }
  static ProfileError invalid(std::string m) { return {Kind::Invalid, {}, {}, std::move(m)}; }

  // The I/O text, the settings text, or "Invalid desktop profile: <message>".
  std::string text() const;
};

// The read-only view of a profile printed by the profile commands.
struct Profile {
  bool audio_compression_enabled = false;
  std::filesystem::path root;
  std::filesystem::path config_path;
  uint64_t retention_hours = 0;
  uint64_t max_gib = 0;

  // One compact JSON object; a path that is not UTF-8 fails with
  // "path contains invalid UTF-8 characters".
  Result<std::string, std::string> to_json() const;
};

// A held advisory lock on one lock file; released (and closed) when the guard ends.
using ProfileLock = FileLock;

// Converts an older settings.env of a profile root into settings.
using LegacySettingsReader =
    std::function<Result<Settings, SettingsError>(const std::filesystem::path& root, const std::filesystem::path& legacy)>;

namespace profile {

inline constexpr const char* kSettingsBusy = "another settings update is in progress";

std::filesystem::path resolve_root(const std::filesystem::path& support, std::string_view identifier);

// Creates or opens a profile. A settings.env (when settings.json is missing) is adopted
// through `legacy`, by default `Settings::from_legacy`.
Result<Profile, ProfileError> initialize(const std::filesystem::path& root, const LegacySettingsReader& legacy = {});
Result<Profile, ProfileError> read(const std::filesystem::path& root);

// Takes an exclusive lock without waiting; busy (or any failed attempt) is `Invalid` with
// `busy_message`.
Result<ProfileLock, ProfileError> lock(const std::filesystem::path& lock_path, std::string_view busy_message);

// Validates and atomically replaces <root>/settings.json. The caller holds the settings lock.
Result<void, ProfileError> write_settings(const std::filesystem::path& root, const Settings& settings);

Result<Profile, ProfileError> save_retention(const std::filesystem::path& root, uint64_t hours,
                                             std::optional<uint64_t> max_gib);
Result<Profile, ProfileError> save_audio_compression(const std::filesystem::path& root, bool enabled);
Result<void, ProfileError> save_processing_location(const std::filesystem::path& root, ProcessingDestination location);

// The shared lock of a development or verification profile (<...>/.dev/profile or
// <...>/.dev/empty); nothing for any other folder.
Result<std::optional<ProfileLock>, ProfileError> development_usage_lock(const std::filesystem::path& folder);

}  // namespace profile
}  // namespace vd::config
