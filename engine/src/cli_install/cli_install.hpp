#pragma once
// Registration of the shell command `zozovezor`: a symbolic link on the user's PATH that points
// to the command launcher inside the application bundle. Changes never destroy a command that
// belongs to something else: a link taken away for replacement is always replaced, moved back,
// or left at a reported place. The hidden `--internal-cli-registration` entry changes the
// system link; the doctor report describes the launcher and both candidate links.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace vd::cli_install {

inline constexpr std::string_view kLinkName = "zozovezor";
inline constexpr std::string_view kSystemLink = "/usr/local/bin/zozovezor";
inline constexpr std::string_view kUserLinkFolder = ".local/bin";
inline constexpr std::string_view kDefaultLauncher = "/Applications/Zozovezor.app/Contents/Resources/viduza-dazo-launcher";
inline constexpr std::string_view kLauncherName = "viduza-dazo-launcher";
inline constexpr std::string_view kParkingPrefix = ".viduza-dazo-registration-";

enum class RegistrationState { Missing, Registered, Stale, Conflict };

std::string_view state_name(RegistrationState state);

struct Registration {
  std::filesystem::path path;
  std::optional<std::filesystem::path> target;
  RegistrationState state = RegistrationState::Missing;
  bool can_remove = false;
};

struct InstallError {
  enum class Kind { InvalidInput, NotFound, AlreadyExists, Other, System };
  Kind kind = Kind::Other;
  int code = 0;  // errno for System
  std::string message;

  std::string text() const { return message; }
};

// Paths compared component by component: repeated separators, a trailing separator and "."
// make no difference; ".." is kept and no link is followed.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

// True when the path (following links) is a regular file with an execute bit set.
bool executable(const std::filesystem::path& path);

// An atomic rename that fails, changing nothing, when the destination exists.
Result<void, InstallError> rename_exclusive(const std::filesystem::path& from, const std::filesystem::path& to);

Registration inspect(const std::filesystem::path& path, const std::filesystem::path& launcher,
                     const std::optional<std::filesystem::path>& owned_target);

// Installs (or re-points, when the link's target is `previous_target`) or removes the link.
Result<void, InstallError> change(const std::filesystem::path& link, const std::filesystem::path& launcher,
                                  const std::optional<std::filesystem::path>& previous_target, bool remove);

// The registration lines of the doctor report; none when VIDUZA_DAZO_SKIP_CLI_CHECK is set.
std::optional<std::string> doctor_report();

// The hidden registration entry: none when the call is not for it, else the exit code. It
// changes the system link; tests name another link and another engine executable (the running
// one, with its links resolved, by default).
std::optional<int> registration_helper(const std::vector<std::string>& arguments,
                                       const std::filesystem::path& link = std::filesystem::path(kSystemLink),
                                       const std::optional<std::filesystem::path>& engine = std::nullopt);

}  // namespace vd::cli_install
