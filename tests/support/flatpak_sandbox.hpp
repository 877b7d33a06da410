#pragma once
// A program run the way Flatpak runs an application: in mount and pid namespaces of its own
// (it is pid 1 there, and /proc shows only the sandbox), chrooted into a root that holds a
// `.flatpak-info` naming the application, with /usr, /etc and /dev and the given folders bound
// in from the host. The sound library inside reports the sandbox's pid, as in a real Flatpak.
// unshare passes no signal on but SIGKILL (through --kill-child): that is how a sandbox is ended.

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/subprocess.hpp"

namespace vd::test {

// Whether this machine lets the tests make such a sandbox (root, or user namespaces).
inline bool flatpak_sandboxes_work() {
  const vd::Subprocess probe{.argv = {"/usr/bin/unshare", "--mount", "--pid", "--fork", "/bin/true"},
                             .env = {"PATH=/usr/bin:/bin"}};
  auto r = probe.run();
  return r.ok() && r->succeeded();
}

// The argv that runs `program` in a sandbox of `app_id`, its root made below `roots` (a folder
// the sandbox does not see), `binds` (absolute folders) visible inside at their own paths.
inline std::vector<std::string> flatpak_sandbox_argv(const std::filesystem::path& roots, const std::string& app_id,
                                                     const std::vector<std::filesystem::path>& binds,
                                                     const std::vector<std::string>& program) {
  static int made = 0;
  const std::filesystem::path root = roots / (app_id + "-" + std::to_string(++made));
  std::filesystem::create_directories(root);
  const std::filesystem::path info = roots / (app_id + "-" + std::to_string(made) + ".flatpak-info");
  std::ofstream(info) << "[Application]\nname=" << app_id << "\nruntime=runtime/org.example.Platform/x86_64/1\n";
  std::vector<std::string> argv = {
      "/usr/bin/unshare", "--mount", "--pid", "--fork", "--kill-child", "--propagation", "private", "/bin/sh", "-c",
      "set -e; root=$1; info=$2; shift 2\n"
      "/usr/bin/mount -t tmpfs tmpfs \"$root\"\n"
      "for d in usr etc dev; do mkdir \"$root/$d\"; /usr/bin/mount --rbind \"/$d\" \"$root/$d\"; done\n"
      "mkdir \"$root/proc\"; /usr/bin/mount -t proc proc \"$root/proc\"\n"
      "for l in bin lib lib64 sbin; do ln -s \"usr/$l\" \"$root/$l\"; done\n"
      "while [ \"$1\" != -- ]; do mkdir -p \"$root$1\"; /usr/bin/mount --rbind \"$1\" \"$root$1\"; shift; done; shift\n"
      "cp \"$info\" \"$root/.flatpak-info\"\n"
      "exec /usr/sbin/chroot \"$root\" \"$@\"",
      "sh", root.string(), info.string()};
  for (const auto& b : binds) argv.push_back(b.string());
  argv.push_back("--");
  argv.insert(argv.end(), program.begin(), program.end());
  return argv;
}

}  // namespace vd::test
