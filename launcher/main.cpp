// viduza-dazo-launcher: finds the application bundle it belongs to, resolves the managed
// profile, and replaces itself with the bundle's engine, with a fixed environment and the
// profile's settings file as --config in front of the user's arguments.

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "agent/core/configuration.hpp"
#include "common/files.hpp"
#include "common/json.hpp"
#include "platform/effects/effects.hpp"
#include "platform/bundle/info_plist.hpp"

namespace {

namespace fs = std::filesystem;

// `next_step`, when given, is a second line that says what the user can do about it.
[[noreturn]] void fail(int usageLock, const std::string& next_step = {}) {
  if (usageLock >= 0) ::close(usageLock);
  std::fputs("Zozovezor launcher could not use the managed app profile.\n", stderr);
  if (!next_step.empty()) std::fputs((next_step + "\n").c_str(), stderr);
  std::exit(1);
}

bool lowerHex64(const std::string& text) {
  if (text.size() != 64) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path executable = agent::ownExecutable();
  if (executable.empty()) fail(-1);
  const fs::path resources = executable.parent_path();
  const fs::path contents = resources.parent_path();
  const fs::path bundle = contents.parent_path();

  const auto info = vd::platform::read_info_plist(bundle);
  if (!info) fail(-1);
  const auto identifier = agent::profileIdentifier(info);
  if (!identifier) fail(-1);

  std::error_code ec;
  const fs::path releaseFile = resources / "runtime-release.json";
  const bool hasRelease = fs::exists(releaseFile, ec);
  if (!fs::exists(resources / "runtime" / "runtime-manifest.json", ec) && !hasRelease) fail(-1);

  auto profile = agent::managedProfile(bundle, *identifier);
  if (!profile.ok()) fail(-1);

  fs::path runtime = resources / "runtime";
  if (hasRelease) {
    auto bytes = vd::read_file(releaseFile);
    if (!bytes.ok()) fail(-1);
    auto parsed = vd::json::parse(*bytes);
    if (!parsed.ok()) fail(-1);
    const auto* sha = parsed->find("sha256");
    if (sha == nullptr || sha->as_string() == nullptr || !lowerHex64(*sha->as_string())) fail(-1);
    runtime = *profile / "local-assets" / *sha->as_string();
  }

  // Not closed before the engine replaces us: the engine holds the shared lock while it runs.
  auto usage = agent::developmentUsageLock(*profile);
  if (!usage.ok()) fail(-1);
  const int usageLock = *usage;
  if (usageLock >= 0) {
    // Kept across execve.
    const int flags = ::fcntl(usageLock, F_GETFD);
    if (flags >= 0) ::fcntl(usageLock, F_SETFD, flags & ~FD_CLOEXEC);
  }

  const std::vector<std::string> user(argv + 1, argv + argc);
  const fs::path settings = *profile / "settings.json";
  bool passConfig = true;
  if (user.size() == 1 && (user[0] == "--build-info" || user[0] == "--version" || user[0] == "-V")) {
    passConfig = false;
  } else if (!user.empty() && user[0] == "manual") {
  } else {
    bool help = false;
    for (const auto& a : user) help = help || a == "--help" || a == "-h" || a == "--version" || a == "-V";
    // A fresh installation: the desktop app creates the profile when it first starts.
    if (!help && !fs::exists(settings, ec))
      fail(usageLock, "Its settings file " + settings.string() +
                          " does not exist yet: open the Zozovezor desktop app once to create the profile, then run "
                          "the command again.");
  }

  std::vector<std::string> env{"HOME=" + agent::homeDirectory().string(), std::string("PATH=") + agent::kChildPath,
                               "VIDUZA_DAZO_RESOURCE_ROOT=" + resources.string(),
                               "VIDUZA_DAZO_BUNDLED_RUNTIME=" + runtime.string()};
  auto verification = agent::verificationProfile(bundle, *identifier);
  if (!verification.ok()) fail(usageLock);
  if (*verification) env.push_back("VIDUZA_DAZO_RUNTIME_LOCK_ROOT=" + (*profile / "runtime-locks").string());
  if (*identifier == agent::kLegacyDevelopmentIdentifier) env.push_back("VIDUZA_DAZO_CLI_LAUNCHER=" + executable.string());
  else env.push_back("VIDUZA_DAZO_SKIP_CLI_CHECK=1");
  // The user's XDG folders too: the engine's caches, logs and runtime locks are then the ones the
  // desktop's engine uses.
  for (const char* name : {"TMPDIR", "LANG", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
    if (const auto value = vd::platform::effects().env(name)) env.push_back(std::string(name) + "=" + *value);

  const fs::path engine = resources / "viduza-dazo";
  std::vector<std::string> args{engine.string()};
  if (passConfig) {
    args.push_back("--config");
    args.push_back(settings.string());
  }
  args.insert(args.end(), user.begin(), user.end());
  std::vector<char*> argvOut, envOut;
  for (auto& a : args) argvOut.push_back(a.data());
  argvOut.push_back(nullptr);
  for (auto& e : env) envOut.push_back(e.data());
  envOut.push_back(nullptr);
  ::execve(engine.c_str(), argvOut.data(), envOut.data());
  fail(usageLock);
}
