#pragma once
// The agent's configuration record (agent-config.json) and the profile operations that the
// agent, the login starter and the launcher share: which profile an application bundle uses,
// the isolated profile of a development build, the profile folder of a bundle, and the shared
// usage lock of a development profile.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "common/json.hpp"
#include "common/result.hpp"
#include "platform/bundle/info_plist.hpp"

namespace agent {

inline constexpr const char* kChildPath = "/usr/bin:/bin:/usr/sbin:/sbin";
inline constexpr const char* kProductionIdentifier = "com.vidazir.zozovezor.prd";
inline constexpr const char* kQaSlotPrefix = "com.vidazir.zozovezor.qa.slot";
inline constexpr const char* kDevelopmentPrefix = "com.vuradizozez.viduza-dazo.desktop.dev-";
inline constexpr const char* kLegacyDevelopmentIdentifier = "com.vuradizozez.viduza-dazo.desktop";

struct Configuration {
  std::int64_t schema_version = 0;
  std::string owner;
  std::string cli_path;
  std::string config_path;
  std::string recording_root;
  std::string state_directory;
  std::string parent_app;

  // schema 1 with absolute recording root and engine paths.
  bool usable() const;
  bool operator==(const Configuration&) const = default;

  struct Error {
    std::string text;
  };
  // Derives the record of `profile` served by the application bundle `parent`.
  static vd::Result<Configuration, Error> managed(const std::filesystem::path& profile,
                                                  const std::filesystem::path& parent);
};
const vd::json::RecordDesc& json_describe(vd::json::Tag<Configuration>);

// The owner identity of an installation serving one profile: the SHA-256 (lower-case hex) of
// the engine file's bytes, the settings path text and the agent program's bytes, in that order.
vd::Result<std::string, Configuration::Error> ownerIdentity(const std::filesystem::path& engine,
                                                            const std::string& configPath,
                                                            const std::filesystem::path& agentExecutable);

// A failed profile operation, with the text that describes it.
struct ProfileError {
  std::string text;
};

// The user's home directory: HOME when absolute, else the password database's entry.
std::filesystem::path homeDirectory();
// HOME and PATH, the whole environment of the engine commands run here.
std::vector<std::string> childEnvironment();

// "NAME=value" entries of the sound server's variables (vd::platform::kSoundServerVariables)
// that this process has, none empty: what the recorder needs to reach the session's sound server.
std::vector<std::string> soundServerEnvironment();

// "NAME=value" entries of XDG_DATA_HOME and XDG_DATA_DIRS that this process has, none empty: the
// data folders whose desktop entries (Flatpak's and snap's among them) name the applications the
// recorder and the application list know.
std::vector<std::string> applicationDataEnvironment();

std::optional<std::string> profileIdentifier(const std::optional<vd::platform::InfoPlist>& info);
vd::Result<std::optional<std::filesystem::path>, ProfileError> verificationProfile(
    const std::filesystem::path& parent, const std::string& identifier);
vd::Result<std::filesystem::path, ProfileError> managedProfile(const std::filesystem::path& parent,
                                                               const std::string& identifier);
// An open descriptor holding the shared usage lock, or -1 for an ordinary profile.
vd::Result<int, ProfileError> developmentUsageLock(const std::filesystem::path& profile);

// The bundle that contains a program at `<bundle>/Contents/MacOS/<name>` (or
// `Contents/Resources/<name>`): the executable's path with three components removed.
std::filesystem::path bundleOfExecutable(const std::filesystem::path& executable);
// The running program's own path with symbolic links resolved; empty when it cannot be read.
std::filesystem::path ownExecutable();

}  // namespace agent
