// scripts/install-deps with fakes of dpkg-query, apt-get and sudo first on PATH: it asks
// dpkg-query once for every listed package, and installs exactly those that are not fully
// installed, in the order of the list.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/subprocess.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

std::string file_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_tool(const fs::path& path, const std::string& body) {
  std::ofstream(path) << "#!/bin/bash\n" << body;
  fs::permissions(path, fs::perms::owner_all);
}

struct InstallCase {
  const char* name;
  std::string known;  // what the fake dpkg-query knows: "<package>\t<status>" lines
  std::string apt_calls;
};

TEST(InstallDeps, QueriesAllPackagesAtOnceAndInstallsOnlyTheMissingOnes) {
  const std::vector<InstallCase> cases = {
      {"everything installed",
       "cmake\tinstall ok installed\nlibfoo-dev\tinstall ok installed\nsox\tinstall ok installed\n", ""},
      {"one unknown to dpkg, one removed with its configuration kept",
       "cmake\tinstall ok installed\nlibfoo-dev\tdeinstall ok config-files\n",
       "update -qq\ninstall -y -qq --no-install-recommends libfoo-dev sox\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    vd::test::TempDir dir;
    const fs::path scripts = dir / "scripts";
    const fs::path bin = dir / "bin";
    fs::create_directories(scripts);
    fs::create_directories(bin);
    fs::copy_file(fs::path(VD_SOURCE_DIR) / "scripts" / "install-deps", scripts / "install-deps");
    std::ofstream(scripts / "debian-packages.txt") << "# build\ncmake\n\nlibfoo-dev   # headers\nsox\n";
    std::ofstream(dir / "known") << c.known;
    const std::string log = (dir / "dpkg-calls").string();
    // Prints the line of each package it knows, an error for each other, and fails then.
    write_tool(bin / "dpkg-query",
               "echo \"$*\" >> '" + log + "'\n"
               "shift 2\nrc=0\n"
               "for p in \"$@\"; do\n"
               "  line=$(grep -P \"^$p\\t\" '" + (dir / "known").string() + "')\n"
               "  if [[ -n \"$line\" ]]; then echo \"$line\"; else echo \"no packages found matching $p\" >&2; rc=1; fi\n"
               "done\nexit $rc\n");
    write_tool(bin / "apt-get", "echo \"$*\" >> '" + (dir / "apt-calls").string() + "'\n");
    write_tool(bin / "sudo", "exec \"$@\"\n");
    write_tool(bin / "node", "");
    write_tool(bin / "npm", "");

    vd::Subprocess p{.argv = {"/bin/bash", (scripts / "install-deps").string()},
                     .env = {"PATH=" + bin.string() + ":/usr/bin:/bin", "HOME=" + dir.path().string()},
                     .time_limit = std::chrono::seconds(60)};
    auto r = p.run();
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->exit_code, 0) << r->stderr_data;
    EXPECT_EQ(file_text(log), "-W -f=${Package}\\t${Status}\\n cmake libfoo-dev sox\n");
    EXPECT_EQ(file_text(dir / "apt-calls"), c.apt_calls);
  }
}

}  // namespace
