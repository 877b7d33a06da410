#include "cli_install/cli_install.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/files.hpp"
#include "common/text.hpp"
#include "platform/effects/effects.hpp"

namespace vd::cli_install {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kConflict = "CLI registration conflicts with an existing command; it was preserved.";

InstallError system_error(int code) { return InstallError{InstallError::Kind::System, code, errno_text(code)}; }
InstallError error(InstallError::Kind kind, std::string_view text) { return InstallError{kind, 0, std::string(text)}; }

std::vector<std::string> components(const fs::path& p) {
  std::vector<std::string> out;
  const std::string& text = p.native();
  if (text.starts_with('/')) out.emplace_back("/");
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t slash = text.find('/', start);
    const std::string piece = text.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (!piece.empty() && piece != ".") out.push_back(piece);
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return out;
}

std::optional<fs::path> read_link(const fs::path& path) {
  std::string buffer(4096, '\0');
  const ssize_t n = ::readlink(path.c_str(), buffer.data(), buffer.size());
  if (n < 0 || static_cast<std::size_t>(n) >= buffer.size()) return std::nullopt;
  buffer.resize(static_cast<std::size_t>(n));
  return fs::path(buffer);
}

// Moves the parked link back; a failure keeps it where it is and says so.
InstallError restore(const fs::path& parked, const fs::path& folder, const fs::path& link, InstallError first) {
  auto back = rename_exclusive(parked, link);
  if (back) {
    ::rmdir(folder.c_str());
    return first;
  }
  return error(InstallError::Kind::Other, first.text() + "; registration changed concurrently. Preserved original at " +
                                              parked.string() + ": " + back.error().text());
}

bool has_nul(const fs::path& p) { return p.native().find('\0') != std::string::npos; }

}  // namespace

std::string_view state_name(RegistrationState state) {
  switch (state) {
    case RegistrationState::Missing: return "missing";
    case RegistrationState::Registered: return "registered";
    case RegistrationState::Stale: return "stale";
    case RegistrationState::Conflict: return "conflict";
  }
  return "conflict";
}

bool same_path(const fs::path& a, const fs::path& b) { return components(a) == components(b); }

bool executable(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  return S_ISREG(st.st_mode) && (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
}

Result<void, InstallError> rename_exclusive(const fs::path& from, const fs::path& to) {
  if (has_nul(from) || has_nul(to)) return fail(error(InstallError::Kind::InvalidInput, "path contains a NUL byte"));
  if (const int code = platform::rename_without_replacing(from, to); code != 0) return fail(system_error(code));
  return {};
}

Registration inspect(const fs::path& path, const fs::path& launcher, const std::optional<fs::path>& owned_target) {
  Registration r;
  r.path = path;
  r.target = read_link(path);
  r.can_remove = owned_target && r.target && same_path(*r.target, *owned_target);
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT) {
    r.state = RegistrationState::Missing;
    return r;
  }
  r.state = r.can_remove ? RegistrationState::Stale : RegistrationState::Conflict;
  if (r.target && same_path(*r.target, launcher) && executable(launcher)) r.state = RegistrationState::Registered;
  return r;
}

Result<void, InstallError> change(const fs::path& link, const fs::path& launcher,
                                  const std::optional<fs::path>& previous_target, bool remove) {
  if (!link.is_absolute() || !launcher.is_absolute() || link.filename().empty())
    return fail(error(InstallError::Kind::InvalidInput, "Registration paths must be absolute"));
  if (!remove && !executable(launcher))
    return fail(error(InstallError::Kind::NotFound, "Bundled CLI launcher is unavailable"));

  struct stat st {};
  if (::lstat(link.c_str(), &st) != 0) {
    if (errno != ENOENT) return fail(system_error(errno));
    if (remove) return {};
    std::error_code ec;
    fs::create_directories(link.parent_path(), ec);
    if (ec) return fail(system_error(ec.value()));
    if (::symlink(launcher.c_str(), link.c_str()) != 0) return fail(system_error(errno));
    return {};
  }
  if (!S_ISLNK(st.st_mode)) return fail(error(InstallError::Kind::AlreadyExists, kConflict));
  const std::optional<fs::path> target = read_link(link);
  if (!remove && target && same_path(*target, launcher)) return {};
  if (!previous_target || !target || !same_path(*target, *previous_target))
    return fail(error(InstallError::Kind::AlreadyExists, kConflict));

  std::string pattern = (link.parent_path() / (std::string(kParkingPrefix) + "XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) return fail(system_error(errno));
  const fs::path folder(pattern);
  const fs::path parked = folder / "command";
  if (auto moved = rename_exclusive(link, parked); !moved) {
    ::rmdir(folder.c_str());
    return fail(std::move(moved).error());
  }
  const std::optional<fs::path> parked_target = read_link(parked);
  if (!parked_target || !same_path(*parked_target, *previous_target))
    return fail(restore(parked, folder, link, error(InstallError::Kind::AlreadyExists, kConflict)));
  if (!remove && ::symlink(launcher.c_str(), link.c_str()) != 0)
    return fail(restore(parked, folder, link, system_error(errno)));
  const int unlinked = ::unlink(parked.c_str());
  const int unlink_errno = errno;
  ::rmdir(folder.c_str());
  if (unlinked != 0) return fail(system_error(unlink_errno));
  return {};
}

std::optional<std::string> doctor_report() {
  auto& effects = platform::effects();
  if (effects.env("VIDUZA_DAZO_SKIP_CLI_CHECK")) return std::nullopt;
  const auto configured = effects.env("VIDUZA_DAZO_CLI_LAUNCHER");
  // The bundle's launcher lies beside the engine (as the registration entry requires), wherever
  // the bundle was built or installed.
  std::error_code ec;
  const fs::path engine = fs::canonical("/proc/self/exe", ec);
  const fs::path launcher = configured ? fs::path(*configured)
                            : ec       ? fs::path(kDefaultLauncher)
                                       : engine.parent_path() / kLauncherName;
  std::string report = std::string("[") + (executable(launcher) ? "ok" : "warn") + "] cli_bundle: " +
                       to_valid_utf8(launcher.string()) + "\n";
  std::vector<fs::path> candidates{fs::path(kSystemLink)};
  if (const auto home = effects.env("HOME")) candidates.push_back(fs::path(*home) / kUserLinkFolder / kLinkName);
  for (const fs::path& candidate : candidates) {
    const Registration r = inspect(candidate, launcher, std::nullopt);
    const char* level = r.state == RegistrationState::Registered ? "ok" : "info";
    const char* text = r.state == RegistrationState::Registered ? "registered"
                       : r.state == RegistrationState::Missing  ? "not installed (optional)"
                                                                : "existing command; not managed by this installation";
    report += std::string("[") + level + "] cli_registration: " + to_valid_utf8(candidate.string()) + ": " + text + "\n";
  }
  return report;
}

std::optional<int> registration_helper(const std::vector<std::string>& arguments, const fs::path& link,
                                       const std::optional<fs::path>& engine) {
  if (arguments.size() < 2 || arguments[1] != "--internal-cli-registration") return std::nullopt;
  auto run = [&]() -> Result<void, InstallError> {
    if (arguments.size() != 5 || !is_valid_utf8(arguments[2]) ||
        (arguments[2] != "install" && arguments[2] != "remove"))
      return fail(error(InstallError::Kind::InvalidInput, "Invalid registration operation"));
    fs::path exe;
    if (engine) {
      exe = *engine;
    } else {
      std::error_code ec;
      exe = fs::canonical("/proc/self/exe", ec);
      if (ec) return fail(system_error(ec.value()));
    }
    const fs::path folder = exe.parent_path();
    if (folder.empty()) return fail(error(InstallError::Kind::Other, "Missing resources"));
    const fs::path launcher(arguments[3]);
    struct stat st {};
    const bool marker = (::stat((folder / "runtime" / "runtime-manifest.json").c_str(), &st) == 0 && S_ISREG(st.st_mode)) ||
                        (::stat((folder / "runtime-release.json").c_str(), &st) == 0 && S_ISREG(st.st_mode));
    if (!same_path(launcher, folder / kLauncherName) || !marker)
      return fail(error(InstallError::Kind::InvalidInput, "Registration requires this app's bundled launcher"));
    std::optional<fs::path> previous;
    if (!arguments[4].empty()) previous = fs::path(arguments[4]);
    return change(link, launcher, previous, arguments[2] == "remove");
  };
  auto done = run();
  if (done) return 0;
  const std::string line = done.error().text() + "\n";
  (void)!::write(STDERR_FILENO, line.data(), line.size());
  return 1;
}

}  // namespace vd::cli_install
