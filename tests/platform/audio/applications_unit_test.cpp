// Desktop entries as applications: parsing, program lookup, install folders and the
// belongs-to rule, against desktop files in temporary XDG data folders.
#include "platform/audio/applications.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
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

// A login whose session scripts did not add Flatpak's exports to XDG_DATA_DIRS: a Flatpak
// application installed for the user is found all the same, after the user's own entries and
// before the session's folders, and one folder named by the session is looked in once.
TEST_F(Applications, FlatpaksExportsAreFoundWhateverTheSessionNamed) {
  const fs::path exports = data_home_ / "flatpak/exports/share";
  fs::create_directories(exports / "applications");
  write(exports / "applications" / "org.example.Boxed.desktop",
        "[Desktop Entry]\nType=Application\nName=Boxed\nX-Flatpak=org.example.Boxed\n"
        "Exec=/usr/bin/flatpak run --branch=stable --command=boxed org.example.Boxed @@u %U @@\n");
  const auto system_exports = [](const char* root) {
    return fs::is_directory(root) ? std::vector<std::string>{std::string(root) + "/applications"}
                                  : std::vector<std::string>{};
  };
  std::vector<std::string> expected = {(data_home_ / "applications").string(), (exports / "applications").string()};
  for (auto& d : system_exports(kSystemFlatpakExports)) expected.push_back(d);
  expected.push_back((data_dir_ / "applications").string());
  for (auto& d : system_exports(kSnapDesktopExports)) expected.push_back(d);
  EXPECT_EQ(application_dirs(), expected);
  const auto app = find_application("org.example.Boxed");
  ASSERT_TRUE(app);
  EXPECT_EQ(app->kind, ApplicationKind::Flatpak);
  EXPECT_EQ(app->sandbox_id, "org.example.Boxed");
  EXPECT_EQ(app->install_path, (data_home_ / "flatpak/app/org.example.Boxed").string());

  // A session that names the exports itself keeps its own order.
  ::setenv("XDG_DATA_DIRS", (data_dir_.string() + ":" + exports.string()).c_str(), 1);
  const auto dirs = application_dirs();
  EXPECT_EQ(std::count(dirs.begin(), dirs.end(), (exports / "applications").string()), 1);
  EXPECT_LT(std::find(dirs.begin(), dirs.end(), (data_dir_ / "applications").string()),
            std::find(dirs.begin(), dirs.end(), (exports / "applications").string()));
  EXPECT_TRUE(find_application("org.example.Boxed"));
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

// What an entry starts decides how its processes are told apart: a Flatpak application by its id
// (exported entries name it, or `flatpak run` does), a snap by its name and app (also behind
// `env`), programs of a shared launcher by their arguments, any other program by its folder.
TEST_F(Applications, EntriesAreToldApartByWhatTheyStart) {
  const fs::path launcher = dir_ / "home" / ".local" / "bin" / "browser";  // a shared folder
  fs::create_directories(launcher.parent_path());
  fs::copy_file(fs::canonical("/bin/sleep"), launcher);
  const fs::path script = launcher.parent_path() / "wrapper";
  std::ofstream(script) << "#!/bin/sh\nexec /opt/elsewhere/program\n";
  ::chmod(script.c_str(), 0755);
  ::setenv("HOME", (dir_ / "home").c_str(), 1);
  const fs::path exports = dir_ / "flatpak" / "exports" / "share" / "applications";
  fs::create_directories(exports);
  ::setenv("XDG_DATA_DIRS", (data_dir_.string() + ":" + exports.parent_path().string()).c_str(), 1);
  const struct {
    const char* id;
    std::string exec;
    std::string extra;
    ApplicationKind kind;
    std::string sandbox_id;
    std::string snap_app;
    std::vector<std::string> launch_arguments;
    std::string install_path;
  } cases[] = {
      {"org.example.Flat", "/usr/bin/flatpak run --branch=stable --arch=x86_64 --command=flat org.example.Flat @@u %U @@",
       "X-Flatpak=org.example.Flat\n", ApplicationKind::Flatpak, "org.example.Flat", "", {},
       (dir_ / "flatpak" / "app" / "org.example.Flat").string()},
      {"org.example.Run", "flatpak run org.example.Run", "", ApplicationKind::Flatpak, "org.example.Run", "", {},
       (dir_ / "flatpak" / "app" / "org.example.Run").string()},
      {"ex-snap_ex-snap",
       "env BAMF_DESKTOP_FILE_HINT=/var/lib/snapd/desktop/applications/ex-snap_ex-snap.desktop /snap/bin/ex-snap %U",
       "X-SnapInstanceName=ex-snap\n", ApplicationKind::Snap, "ex-snap", "ex-snap", {}, "/snap/ex-snap"},
      {"tools_tools-edit", "/snap/bin/tools.edit %F", "", ApplicationKind::Snap, "tools", "edit", {}, "/snap/tools"},
      {"web.one", "\"" + launcher.string() + "\" --profile-directory=Default --app-id=one %U", "",
       ApplicationKind::Launcher, "", "", {"--profile-directory=Default", "--app-id=one"}, fs::canonical(launcher).string()},
      {"browser", launcher.string() + " %U", "", ApplicationKind::Program, "", "", {}, fs::canonical(launcher).string()},
      {"meeting", "env LANG=C " + program_.string() + " --new %U", "", ApplicationKind::Program, "", "", {},
       fs::canonical(dir_ / "apps" / "Meeting").string()},
  };
  for (const auto& c : cases) {
    write((c.kind == ApplicationKind::Flatpak ? exports : data_dir_ / "applications") / (std::string(c.id) + ".desktop"),
          "[Desktop Entry]\nType=Application\nName=" + std::string(c.id) + "\nExec=" + c.exec + "\n" + c.extra);
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    const auto app = find_application(c.id);
    ASSERT_TRUE(app);
    EXPECT_EQ(app->kind, c.kind);
    EXPECT_EQ(app->sandbox_id, c.sandbox_id);
    EXPECT_EQ(app->snap_app, c.snap_app);
    EXPECT_EQ(app->launch_arguments, c.launch_arguments);
    EXPECT_EQ(app->install_path, c.install_path);
  }
  // Each is offered, as an application of its own; a script in a shared folder, which no process
  // ever runs as its program, is not.
  write(data_dir_ / "applications" / "wrapped.desktop",
        "[Desktop Entry]\nType=Application\nName=Wrapped\nExec=" + script.string() + " --x %U\n");
  ASSERT_TRUE(find_application("wrapped"));
  EXPECT_EQ(listed_applications().size(), std::size(cases));
}

// The sandbox a process runs in, as Flatpak and snapd mark it.
TEST(Processes, SandboxesAreReadFromTheirMarks) {
  const struct {
    const char* text;
    const char* flatpak;  // flatpak_id_of_cgroup
    const char* snap;     // snap_scope_of_cgroup
  } cgroups[] = {
      {"0::/user.slice/user-1000.slice/user@1000.service/app.slice/app-flatpak-org.example.App-4242.scope\n",
       "org.example.App", ""},
      {"1:name=systemd:/user.slice/app-flatpak-org.example.My_App-7.scope\n0::/\n", "org.example.My_App", ""},
      {"0::/user.slice/user@1000.service/app.slice/app-flatpak-org.example.App.scope\n", "", ""},
      {"0::/user.slice/user@1000.service/app.slice/snap.ex-snap.ex-snap-0c8d9d31-5d0a-4fe4-9ab8-7a8e2f2e8d11.scope\n",
       "", "ex-snap.ex-snap"},
      {"0::/user.slice/user@1000.service/app.slice/snap.tools.edit-1b4e28ba-2fa1-11d2-883f-0016d3cca427.scope\n", "",
       "tools.edit"},
      {"0::/system.slice/snap.lxd.daemon.service\n", "", "lxd.daemon"},
      {"0::/system.slice/snapd.service\n", "", ""},
      {"0::/user.slice/user@1000.service/app.slice/app-gnome-firefox-1234.scope\n", "", ""},
      {"", "", ""},
  };
  for (const auto& c : cgroups) {
    EXPECT_EQ(flatpak_id_of_cgroup(c.text), c.flatpak) << c.text;
    EXPECT_EQ(snap_scope_of_cgroup(c.text), c.snap) << c.text;
  }
  EXPECT_EQ(flatpak_id_of_info("[Application]\nname=org.example.App\nruntime=runtime/org.x/x86_64/1\n"
                               "[Instance]\nname=other\n"),
            "org.example.App");
  EXPECT_EQ(flatpak_id_of_info("[Runtime]\nname=org.example.Platform\n"), "");
  EXPECT_EQ(flatpak_id_of_info(""), "");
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

namespace vd::platform::audio {
namespace {

TEST(DesktopEntry, ShellCommandsThatRunOneProgram) {
  using Words = std::vector<std::string>;
  const struct {
    const char* command;
    std::optional<Words> words;
  } cases[] = {
      {"exec /opt/app/run --x", Words{"/opt/app/run", "--x"}},
      {"exec /opt/app/run \"$@\"", Words{"/opt/app/run"}},
      {"LANG=C exec '/opt/my app/run' \"a b\" c\\ d", Words{"/opt/my app/run", "a b", "c d"}},
      {"/usr/bin/env", Words{"/usr/bin/env"}},
      {"exec $HOME/run", std::nullopt},
      {"cd /opt/app && exec ./run", std::nullopt},
      {"run; other", std::nullopt},
      {"run | tee log", std::nullopt},
      {"exec run > /dev/null", std::nullopt},
      {"exec \"$(which run)\"", std::nullopt},
      {"exec /opt/*/run", std::nullopt},
      {"exec 'unterminated", std::nullopt},
      {"exec", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(simple_command_words(c.command), c.words) << c.command;
}

// An entry is followed to the program it really runs: through `sh -c "exec ..."`, and through a
// script of its own folder that hands over to a program elsewhere; one that cannot be followed is not
// offered.
TEST_F(Applications, WhatAnEntryReallyRunsIsFollowed) {
  const fs::path real = dir_ / "opt" / "Real" / "bin" / "real";
  fs::create_directories(real.parent_path());
  fs::copy_file("/bin/true", real);
  const fs::path script = dir_ / "wrappers" / "Wrapped" / "start";
  fs::create_directories(script.parent_path());
  write(script, "#!/bin/sh\n# starts the real program\nexport X=1\nexec " + real.string() + " --from-script \"$@\"\n");
  ::chmod(script.c_str(), 0755);
  const fs::path own = dir_ / "apps" / "Meeting" / "start";
  write(own, "#!/bin/sh\nexec " + program_.string() + " \"$@\"\n");
  ::chmod(own.c_str(), 0755);
  const auto entry = [&](const std::string& id, const std::string& exec) {
    write(data_dir_ / "applications" / (id + ".desktop"), "[Desktop Entry]\nType=Application\nName=" + id + "\nExec=" + exec + "\n");
  };
  entry("shell", "sh -c \"exec " + real.string() + " --flag \\\"$@\\\"\" sh %U");
  entry("script", script.string() + " %F");
  entry("own", own.string() + " %F");
  entry("complex", "sh -c \"cd /tmp && " + real.string() + "\"");

  const auto shell = find_application("shell");
  ASSERT_TRUE(shell);
  EXPECT_EQ(shell->program, fs::canonical(real).string());
  EXPECT_EQ(shell->install_path, fs::canonical(dir_ / "opt" / "Real").string());
  EXPECT_EQ(shell->kind, ApplicationKind::Program);
  EXPECT_TRUE(shell->shown);

  const auto wrapped = find_application("script");
  ASSERT_TRUE(wrapped);
  EXPECT_EQ(wrapped->program, fs::canonical(real).string());
  EXPECT_EQ(wrapped->install_path, fs::canonical(dir_ / "opt" / "Real").string());
  EXPECT_EQ(wrapped->arguments, "--from-script");

  // A script that hands over within its own folder keeps its folder.
  const auto kept = find_application("own");
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->program, fs::canonical(own).string());
  EXPECT_EQ(kept->install_path, fs::canonical(dir_ / "apps" / "Meeting").string());

  const auto complex = find_application("complex");
  ASSERT_TRUE(complex);
  EXPECT_FALSE(complex->shown);
  const auto listed = listed_applications();
  EXPECT_TRUE(std::none_of(listed.begin(), listed.end(), [](const DesktopApplication& a) { return a.id == "complex"; }));
}

}  // namespace
}  // namespace vd::platform::audio
