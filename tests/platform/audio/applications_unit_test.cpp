// Desktop entries as applications: parsing, program lookup, install folders and the
// belongs-to rule, against desktop files in temporary XDG data folders.
#include "platform/audio/applications.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "support/temp_dir.hpp"

namespace vd::platform::audio {
namespace {

namespace fs = std::filesystem;

TEST(DesktopEntry, ReadsTheMainGroupOnly) {
  const auto entry = parse_desktop_entry(
      "# comment\n[Desktop Entry]\nType=Application\nName=Meeting\nName[de]=Besprechung\n"
      "Exec=\"/opt/My App/bin/meet\" --new %U\nTryExec=meet\nHidden=false\n"
      "[Desktop Action New]\nName=Other\nExec=/bin/false\n");
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->type, "Application");
  EXPECT_EQ(entry->name, "Meeting");
  EXPECT_EQ(entry->exec, "\"/opt/My App/bin/meet\" --new %U");
  EXPECT_EQ(entry->try_exec, "meet");
  EXPECT_FALSE(entry->hidden);
  EXPECT_FALSE(parse_desktop_entry("[Other]\nName=x\n"));
  EXPECT_TRUE(parse_desktop_entry("[Desktop Entry]\nHidden=true\n")->hidden);
}

TEST(DesktopEntry, ProgramOfExecLine) {
  const struct {
    const char* exec;
    const char* program;
  } cases[] = {
      {"/usr/bin/app --flag %f", "/usr/bin/app"},
      {"app", "app"},
      {"  \"/opt/My App/run\" %U", "/opt/My App/run"},
      {"\"/opt/esc\\\"aped/x\"", "/opt/esc\"aped/x"},
      {"\"/unterminated", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(exec_program(c.exec), c.program) << c.exec;
}

TEST(DesktopEntry, InstallPathAndMembership) {
  EXPECT_EQ(install_path_of("/opt/meeting/meeting"), "/opt/meeting");
  EXPECT_EQ(install_path_of("/opt/meeting/bin/meeting"), "/opt/meeting");
  EXPECT_EQ(install_path_of("/usr/lib/firefox-esr/firefox-esr"), "/usr/lib/firefox-esr");
  // A program in a shared folder has no folder of its own.
  EXPECT_EQ(install_path_of("/usr/bin/gnome-calculator"), "/usr/bin/gnome-calculator");
  EXPECT_EQ(install_path_of("/usr/local/bin/tool"), "/usr/local/bin/tool");

  const struct {
    const char* path;
    const char* root;
    bool within;
  } cases[] = {
      {"/opt/meeting/meeting", "/opt/meeting", true},
      {"/opt/meeting/lib/helper", "/opt/meeting/", true},
      {"/opt/meeting", "/opt/meeting", true},
      {"/opt/meetingX/tool", "/opt/meeting", false},
      {"opt/meeting/tool", "/opt/meeting", false},
      {"/opt/meeting/tool", "opt/meeting", false},
      {"", "/opt/meeting", false},
      {"/usr/bin/gnome-calculator", "/usr/bin/gnome-calculator", true},
      {"/usr/bin/gnome-calculator-x", "/usr/bin/gnome-calculator", false},
  };
  for (const auto& c : cases) EXPECT_EQ(path_within(c.path, c.root), c.within) << c.path << " in " << c.root;
}

class Applications : public ::testing::Test {
 protected:
  void SetUp() override {
    data_home_ = dir_ / "data-home";
    data_dir_ = dir_ / "data-dir";
    fs::create_directories(data_home_ / "applications" / "org");
    fs::create_directories(data_dir_ / "applications");
    ::setenv("XDG_DATA_HOME", data_home_.c_str(), 1);
    ::setenv("XDG_DATA_DIRS", data_dir_.c_str(), 1);
    program_ = dir_ / "apps" / "Meeting" / "bin" / "meeting";
    fs::create_directories(program_.parent_path());
    std::ofstream(program_) << "#!/bin/sh\n";
    ::chmod(program_.c_str(), 0755);
  }

  static void write(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }

  test::TempDir dir_;
  fs::path data_home_;
  fs::path data_dir_;
  fs::path program_;
};

TEST_F(Applications, FindsEntriesByIdWithTheUserFolderFirst) {
  write(data_home_ / "applications" / "org" / "example.Meeting.desktop",
        "[Desktop Entry]\nType=Application\nName=Meeting\nExec=" + program_.string() + " %U\n");
  write(data_dir_ / "applications" / "org-example.Meeting.desktop",
        "[Desktop Entry]\nType=Application\nName=System Meeting\nExec=/bin/sh\n");
  write(data_dir_ / "applications" / "org.example.Hidden.desktop",
        "[Desktop Entry]\nType=Application\nName=H\nHidden=true\nExec=/bin/sh\n");
  write(data_dir_ / "applications" / "org.example.Link.desktop", "[Desktop Entry]\nType=Link\nName=L\n");
  write(data_dir_ / "applications" / "org.example.Missing.desktop",
        "[Desktop Entry]\nType=Application\nName=M\nExec=/nonexistent/program\n");

  const auto app = find_application("org-example.Meeting");
  ASSERT_TRUE(app);
  EXPECT_EQ(app->name, "Meeting");
  EXPECT_EQ(app->program, fs::canonical(program_).string());
  EXPECT_EQ(app->install_path, fs::canonical(dir_ / "apps" / "Meeting").string());
  for (const char* id : {"org.example.Hidden", "org.example.Link", "org.example.Missing", "org.example.None", ""}) {
    EXPECT_FALSE(find_application(id)) << id;
  }

  const auto all = installed_applications();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0], *app);

  // By path: the desktop file, or the install folder; any other folder names nothing.
  EXPECT_EQ(application_at((data_home_ / "applications" / "org" / "example.Meeting.desktop").string()), app);
  EXPECT_EQ(application_at((dir_ / "apps" / "Meeting").string()), app);
  EXPECT_FALSE(application_at((dir_ / "apps").string()));
  EXPECT_FALSE(application_at("relative/path"));
}

TEST_F(Applications, ProgramsAreFoundOnThePath) {
  ::setenv("PATH", program_.parent_path().c_str(), 1);
  write(data_dir_ / "applications" / "meet.desktop", "[Desktop Entry]\nType=Application\nExec=meeting --x\n");
  const auto app = find_application("meet");
  ASSERT_TRUE(app);
  EXPECT_EQ(app->name, "meet");  // no Name: the id
  EXPECT_EQ(app->program, fs::canonical(program_).string());
}

// The chooser's list: entries marked NoDisplay stay out (yet can still be followed by id), entries
// of one program in its own folder are one application, and applications that one shared launcher
// starts stay apart by their arguments.
TEST_F(Applications, ListsWhatAPersonMayChooseOncePerApplication) {
  ::setenv("PATH", "/usr/bin:/bin", 1);
  const auto entry = [](const std::string& name, const std::string& exec, const std::string& extra = "") {
    return "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=" + exec + "\n" + extra;
  };
  const std::string launcher = "/bin/sh";  // a program in a shared folder, like /usr/bin/flatpak
  write(data_dir_ / "applications" / "a.Meeting.desktop", entry("Meeting", program_.string() + " %U"));
  write(data_dir_ / "applications" / "b.MeetingAgain.desktop", entry("Meeting again", program_.string() + " --new"));
  write(data_dir_ / "applications" / "c.Handler.desktop", entry("Handler", program_.string() + " --open %u", "NoDisplay=true\n"));
  write(data_dir_ / "applications" / "org.one.App.desktop", entry("One", launcher + " run --branch=stable org.one.App @@u %U @@"));
  write(data_dir_ / "applications" / "org.two.App.desktop", entry("Two", launcher + " run --branch=stable org.two.App @@u %U @@"));
  write(data_dir_ / "applications" / "org.two.Copy.desktop", entry("Two copy", launcher + "  run --branch=stable org.two.App @@u %F @@"));

  std::vector<std::string> ids;
  for (const auto& app : listed_applications()) ids.push_back(app.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"a.Meeting", "org.one.App", "org.two.App"}));

  const auto handler = find_application("c.Handler");
  ASSERT_TRUE(handler);
  EXPECT_FALSE(handler->shown);
  EXPECT_EQ(installed_applications().size(), 6u);
  const auto one = find_application("org.one.App");
  ASSERT_TRUE(one);
  EXPECT_EQ(one->arguments, "run --branch=stable org.one.App @@u @@");
  EXPECT_NE(listing_key(*one), listing_key(*find_application("org.two.App")));
  EXPECT_EQ(listing_key(*handler), listing_key(*find_application("a.Meeting")));
}

TEST(Processes, OwnExecutableIsListed) {
  const auto self = process_executable(::getpid());
  EXPECT_EQ(self, fs::canonical("/proc/self/exe").string());
  const auto all = running_processes();
  EXPECT_TRUE(std::any_of(all.begin(), all.end(), [&](const ProcessInfo& p) { return p.pid == ::getpid(); }));
  EXPECT_EQ(process_executable(-1), "");
}

}  // namespace
}  // namespace vd::platform::audio
