// Entries that start one program of a shared folder, told apart by their arguments, against real
// processes of that program.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>

#include "platform/audio/applications.hpp"
#include "support/eventually.hpp"
#include "support/fake_application.hpp"
#include "support/temp_dir.hpp"

namespace vd::platform::audio {
namespace {

namespace fs = std::filesystem;

TEST(ApplicationProcesses, EntriesOfOneSharedProgramEachTakeTheProcessesOfTheirArguments) {
  test::TempDir dir;
  const fs::path home = dir.path() / "home";
  const fs::path launcher = home / ".local/bin/launcher";  // ~/.local/bin is a shared folder
  fs::create_directories(launcher.parent_path());
  fs::copy_file(fs::canonical("/bin/sleep"), launcher);
  fs::create_directories(dir.path() / "data/applications");
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_DATA_HOME", (dir.path() / "data").c_str(), 1);
  ::setenv("XDG_DATA_DIRS", (dir.path() / "none").c_str(), 1);
  const std::map<std::string, std::string> entries = {
      {"plain", launcher.string() + " %U"},
      {"one", launcher.string() + " 301 %U"},
      {"two", "\"" + launcher.string() + "\" 302"},
  };
  for (const auto& [id, exec] : entries) {
    std::ofstream(dir.path() / "data/applications" / (id + ".desktop"))
        << "[Desktop Entry]\nType=Application\nName=" << id << "\nExec=" << exec << "\n";
  }
  std::map<std::string, std::unique_ptr<test::BackgroundProgram>> running;
  for (const char* seconds : {"301", "302", "303"}) {
    running[seconds] = std::make_unique<test::BackgroundProgram>(std::vector<std::string>{launcher.string(), seconds},
                                                                 std::vector<std::string>{});
    ASSERT_TRUE(test::eventually([&] {
      return running[seconds]->pid() > 0 && process_executable(running[seconds]->pid()) == fs::canonical(launcher);
    }));
  }

  const struct {
    const char* id;
    const char* owns;  // the one process (by its argument) that belongs to it
  } cases[] = {{"one", "301"}, {"two", "302"}, {"plain", "303"}};
  for (const auto& c : cases) {
    const auto app = find_application(c.id);
    ASSERT_TRUE(app) << c.id;
    for (const auto& [seconds, program] : running) {
      ProcessFacts facts({program->pid(), process_executable(program->pid())});
      EXPECT_EQ(process_belongs(*app, facts), seconds == c.owns) << c.id << " and the process of " << seconds;
    }
  }
  EXPECT_EQ(listed_applications().size(), 3u);
}

}  // namespace
}  // namespace vd::platform::audio
