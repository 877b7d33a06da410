#pragma once
// A program run in a bubblewrap sandbox as Flatpak runs an application: a pid namespace of its own
// (bubblewrap is pid 1 there and the program pid 2), the host's /usr and /etc read-only, and a
// `.flatpak-info` naming the application at its root. The given folders are bound in at their own
// paths. The sandbox ends with the process that started it (SIGKILL it to end it sooner).

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/subprocess.hpp"

namespace vd::test {

// Whether bubblewrap can make a pid namespace here (root, or user namespaces).
inline bool bubblewrap_works() {
  const vd::Subprocess probe{.argv = {"/usr/bin/bwrap", "--unshare-pid", "--ro-bind", "/", "/", "/bin/true"},
                             .env = {"PATH=/usr/bin:/bin"}};
  auto r = probe.run();
  return r.ok() && r->succeeded();
}

// The argv that runs `program` in a sandbox of `app_id`; its `.flatpak-info` is written into
// `info_dir`, a folder the sandbox need not see.
inline std::vector<std::string> bubblewrap_sandbox_argv(const std::filesystem::path& info_dir, const std::string& app_id,
                                                        const std::vector<std::filesystem::path>& binds,
                                                        const std::vector<std::string>& program) {
  const std::filesystem::path info = info_dir / (app_id + ".flatpak-info");
  std::ofstream(info) << "[Application]\nname=" << app_id << "\nruntime=runtime/org.example.Platform/x86_64/1\n";
  std::vector<std::string> argv = {"/usr/bin/bwrap", "--unshare-pid", "--die-with-parent",
                                   "--ro-bind", "/usr", "/usr", "--ro-bind", "/etc", "/etc",
                                   "--symlink", "usr/lib", "/lib", "--symlink", "usr/lib64", "/lib64",
                                   "--symlink", "usr/bin", "/bin", "--symlink", "usr/sbin", "/sbin",
                                   "--proc", "/proc", "--dev", "/dev",
                                   "--ro-bind", info.string(), "/.flatpak-info"};
  for (const auto& b : binds) argv.insert(argv.end(), {"--bind", b.string(), b.string()});
  argv.push_back("--");
  argv.insert(argv.end(), program.begin(), program.end());
  return argv;
}

}  // namespace vd::test
