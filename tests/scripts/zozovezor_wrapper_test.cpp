// The ./zozovezor wrapper in a copy of the repository root, with a stand-in for scripts/build
// that notes each call and writes an engine that prints its arguments: the wrapper builds when
// the engine is missing or an input changed in any way since the last build, and otherwise
// starts the engine without building.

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

std::string log_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class Wrapper : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root() / "scripts");
    fs::create_directories(root() / "engine" / "src");
    fs::copy_file(fs::path(VD_SOURCE_DIR) / "zozovezor", root() / "zozovezor");
    std::ofstream(root() / "CMakeLists.txt") << "project(x)\n";
    std::ofstream(root() / "engine" / "src" / "a.cpp") << "int a;\n";
    // Fails while the file "fail" exists; otherwise writes an engine that prints its arguments.
    std::ofstream(root() / "scripts" / "build")
        << "#!/bin/bash\nset -e\necho \"build $*\" >> '" << (dir_ / "calls").string() << "'\n"
        << "[[ ! -e '" << (dir_ / "fail").string() << "' ]]\n"
        << "mkdir -p \"$VD_BUILD_DIR/engine\"\n"
        << "printf '#!/bin/bash\\necho \"engine $*\"\\n' > \"$VD_BUILD_DIR/engine/viduza-dazo\"\n"
        << "chmod +x \"$VD_BUILD_DIR/engine/viduza-dazo\"\n";
    fs::permissions(root() / "scripts" / "build", fs::perms::owner_all);
  }

  fs::path root() const { return dir_ / "repo"; }
  fs::path source() const { return root() / "engine" / "src" / "a.cpp"; }

  // Runs the wrapper; returns how many builds it started, and checks that the engine ran.
  int call(bool engine_runs = true) {
    const std::string before = log_text(dir_ / "calls");
    vd::Subprocess p{.argv = {"/bin/bash", (root() / "zozovezor").string(), "transcript", "list"},
                     .env = {"PATH=/usr/bin:/bin", "HOME=" + dir_.path().string()},
                     .time_limit = std::chrono::seconds(60)};
    auto r = p.run();
    EXPECT_TRUE(r.ok());
    if (!r.ok()) return -1;
    if (engine_runs) {
      EXPECT_EQ(r->exit_code, 0) << r->stderr_data;
      EXPECT_EQ(r->stdout_data, "engine transcript list\n");
    } else {
      EXPECT_NE(r->exit_code, 0);
      EXPECT_EQ(r->stdout_data, "");
    }
    const std::string added = log_text(dir_ / "calls").substr(before.size());
    int builds = 0;
    for (size_t at = added.find("build viduza-dazo\n"); at != std::string::npos;
         at = added.find("build viduza-dazo\n", at + 1))
      ++builds;
    return builds;
  }
  void set_time(const fs::path& p, std::chrono::hours shift) {
    fs::last_write_time(p, fs::file_time_type::clock::now() + shift);
  }

  vd::test::TempDir dir_;
};

TEST_F(Wrapper, BuildsOnlyWhenTheEngineIsMissingOrAnInputChanged) {
  EXPECT_EQ(call(), 1) << "no engine yet";
  EXPECT_EQ(call(), 0);
  EXPECT_EQ(call(), 0);

  std::ofstream(source(), std::ios::app) << "int b;\n";
  EXPECT_EQ(call(), 1) << "an edited source";
  EXPECT_EQ(call(), 0);

  set_time(source(), std::chrono::hours(2));
  EXPECT_EQ(call(), 1) << "a source dated in the future";
  EXPECT_EQ(call(), 0) << "is built once, not at every call";

  set_time(source(), std::chrono::hours(-48));
  EXPECT_EQ(call(), 1) << "a source whose time went back (a restored copy)";
  EXPECT_EQ(call(), 0);

  std::ofstream(root() / "engine" / "src" / "new.cpp") << "int c;\n";
  EXPECT_EQ(call(), 1) << "an added source";
  fs::rename(root() / "engine" / "src" / "new.cpp", root() / "engine" / "src" / "renamed.cpp");
  EXPECT_EQ(call(), 1) << "a renamed source";
  fs::remove(root() / "engine" / "src" / "renamed.cpp");
  EXPECT_EQ(call(), 1) << "a removed source";
  std::ofstream(root() / "CMakeLists.txt", std::ios::app) << "# more\n";
  EXPECT_EQ(call(), 1) << "a changed build file";
  std::ofstream(root() / "README.md") << "not an input\n";
  EXPECT_EQ(call(), 0);

  fs::remove(root() / "build" / "engine" / "viduza-dazo");
  EXPECT_EQ(call(), 1) << "the engine was removed";
  EXPECT_EQ(call(), 0);
}

TEST_F(Wrapper, AFailedBuildRunsNoEngineAndIsTriedAgain) {
  EXPECT_EQ(call(), 1);
  std::ofstream(source(), std::ios::app) << "broken\n";
  std::ofstream(dir_ / "fail") << "";
  EXPECT_EQ(call(false), 1);
  EXPECT_EQ(call(false), 1) << "nothing changed since, but the last build failed";
  fs::remove(dir_ / "fail");
  EXPECT_EQ(call(), 1);
  EXPECT_EQ(call(), 0);
}

}  // namespace
