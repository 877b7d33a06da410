// scripts/build and scripts/test in a copy of the repository's scripts, with stand-ins for install-deps, cmake,
// ctest and nproc (six cores) that note their arguments: both build with one job a core unless
// CMAKE_BUILD_PARALLEL_LEVEL names the number of jobs, and the suite runs in twice as many CTest slots unless
// CTEST_PARALLEL_LEVEL names them.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/subprocess.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

std::string text_of(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_program(const fs::path& p, const std::string& body) {
  std::ofstream(p) << "#!/bin/bash\n" << body;
  fs::permissions(p, fs::perms::owner_all);
}

class BuildJobs : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_ / "repo" / "scripts");
    fs::create_directories(dir_ / "bin");
    for (const char* script : {"build", "test"})
      fs::copy_file(fs::path(VD_SOURCE_DIR) / "scripts" / script, dir_ / "repo" / "scripts" / script);
    write_program(dir_ / "repo" / "scripts" / "install-deps", "exit 0\n");
    const std::string calls = (dir_ / "calls").string();
    // cmake makes the folder it configures or builds, as the real one does.
    write_program(dir_ / "bin" / "cmake", "echo \"cmake $*\" >> '" + calls + "'\n" +
                                              "while (($#)); do case $1 in -B|--build) mkdir -p \"$2\";; esac; "
                                              "shift; done\n");
    write_program(dir_ / "bin" / "ctest", "echo \"ctest $*\" >> '" + calls + "'\n");
    write_program(dir_ / "bin" / "nproc", "echo 6\n");
  }

  struct Ran {
    int exit_code = -1;
    std::string calls;
    std::string errors;
  };

  Ran run(const std::string& script, std::vector<std::string> extra_env) {
    fs::remove(dir_ / "calls");
    std::vector<std::string> env = {"PATH=" + (dir_ / "bin").string() + ":/usr/bin:/bin",
                                    "HOME=" + dir_.path().string(), "VD_BUILD_DIR=" + (dir_ / "build").string()};
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    vd::Subprocess p{.argv = {"/bin/bash", (dir_ / "repo" / "scripts" / script).string()},
                     .env = env,
                     .time_limit = std::chrono::seconds(60)};
    auto r = p.run();
    EXPECT_TRUE(r.ok());
    if (!r.ok()) return {};
    return {r->exit_code, text_of(dir_ / "calls"), r->stderr_data};
  }

  vd::test::TempDir dir_;
};

TEST_F(BuildJobs, OneJobACoreUnlessTheJobsAreNamed) {
  const std::string build = (dir_ / "build").string();
  struct Case {
    std::vector<std::string> env;
    std::string build_jobs;
    std::string test_slots;
  };
  const std::vector<Case> cases = {
      {{}, "6", "12"},
      {{"CMAKE_BUILD_PARALLEL_LEVEL=3"}, "3", "6"},
      {{"CMAKE_BUILD_PARALLEL_LEVEL=3", "CTEST_PARALLEL_LEVEL=5"}, "3", "5"},
      {{"CTEST_PARALLEL_LEVEL=20"}, "6", "20"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.env.empty() ? "no setting" : c.env.front());
    const Ran built = run("build", c.env);
    EXPECT_EQ(built.exit_code, 0) << built.errors;
    EXPECT_NE(built.calls.find("cmake --build " + build + " --parallel " + c.build_jobs + "\n"), std::string::npos)
        << built.calls;
    const Ran tested = run("test", c.env);
    EXPECT_EQ(tested.exit_code, 0) << tested.errors;
    EXPECT_NE(tested.calls.find("cmake --build " + build + " --parallel " + c.build_jobs + "\n"), std::string::npos)
        << tested.calls;
    EXPECT_NE(tested.calls.find("ctest --output-on-failure --parallel " + c.test_slots + " "), std::string::npos)
        << tested.calls;
  }
}

TEST_F(BuildJobs, ANumberOfJobsThatIsNoNumberStopsBeforeAnything) {
  for (const std::string setting : {"CMAKE_BUILD_PARALLEL_LEVEL=four", "CMAKE_BUILD_PARALLEL_LEVEL=0",
                                    "CTEST_PARALLEL_LEVEL=-2"}) {
    SCOPED_TRACE(setting);
    for (const char* script : {"build", "test"}) {
      if (setting.starts_with("CTEST") && std::string(script) == "build") continue;
      const Ran r = run(script, {setting});
      EXPECT_EQ(r.exit_code, 2);
      EXPECT_EQ(r.calls, "");
      EXPECT_NE(r.errors.find("must be a positive number"), std::string::npos) << r.errors;
    }
  }
}

}  // namespace
