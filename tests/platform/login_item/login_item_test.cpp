// The XDG autostart entry that starts the login starter at login.

#include "platform/login_item/login_item.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "common/subprocess.hpp"
#include "support/eventually.hpp"
#include "support/temp_dir.hpp"

namespace {

using vd::platform::Environment;
using vd::platform::LoginItemState;

// desktop-file-validate's verdict on an entry file: empty when it is accepted.
std::string validation(const std::filesystem::path& entry) {
  const vd::Subprocess check{.argv = {"/usr/bin/desktop-file-validate", entry.string()}, .env = {"PATH=/usr/bin:/bin"}};
  auto r = check.run();
  if (!r.ok()) return "could not run desktop-file-validate: " + r.error().text;
  return r->succeeded() ? std::string() : r->stdout_data + r->stderr_data;
}

// GLib's own start of an entry file (what a desktop does at login): empty when it started.
std::string glib_launch(const std::filesystem::path& entry) {
  const vd::Subprocess launch{.argv = {"/usr/bin/gio", "launch", entry.string()}, .env = {"PATH=/usr/bin:/bin"},
                              .time_limit = std::chrono::seconds(60)};
  auto r = launch.run();
  if (!r.ok()) return "could not run gio: " + r.error().text;
  return r->succeeded() ? std::string() : "gio launch: " + r->stdout_data + r->stderr_data;
}

// The menu entry as the install writes it (cmake/vd_desktop_entry.cmake from the packaged
// entry), starting `program`; empty when it was written.
std::string write_menu_entry(const std::filesystem::path& program, const std::filesystem::path& entry) {
  const vd::Subprocess write{.argv = {VD_CMAKE, "-DVD_ENTRY_TEMPLATE=" VD_SOURCE_DIR "/desktop/packaging/com.vidazir.zozovezor.prd.desktop",
                                      "-DVD_ENTRY_OUTPUT=" + entry.string(), "-DVD_BUNDLE_IDENTIFIER=org.example.menu",
                                      "-DVD_LINK_SCHEME=example-menu", "-DVD_DESKTOP_PROGRAM=" + program.string(), "-P",
                                      VD_SOURCE_DIR "/cmake/vd_desktop_entry.cmake"},
                             .env = {"PATH=/usr/bin:/bin"}};
  auto r = write.run();
  if (!r.ok()) return "could not run cmake: " + r.error().text;
  return r->succeeded() ? std::string() : r->stdout_data + r->stderr_data;
}

// The value of `key` in an entry's text as written.
std::string value_of(const std::string& text, const std::string& key) {
  const auto at = text.find("\n" + key + "=");
  if (at == std::string::npos) return {};
  const auto begin = at + key.size() + 2;
  return text.substr(begin, text.find('\n', begin) - begin);
}

// Every program path becomes one quoted Exec argument that the desktop starts unchanged, or is
// refused; the login entry and the installed menu entry write it alike, each is accepted by
// desktop-file-validate, and GLib starting each runs the program (a script at that very path
// that notes each start).
TEST(LoginItem, EntriesWriteTheProgramPathSoThatItStartsOrRefuseIt) {
  const char* const sh_exec = R"(/bin/sh -c "exec \\"\\$0\\" \\"\\$@\\"" )";
  const struct {
    const char* name;
    std::string program;  // under the case's temporary folder
    std::string exec;     // the login entry's Exec line as written, the folder written as "<dir>"; empty: refused
  } cases[] = {
      {"plain", "/A/Vezaravadi", R"(Exec="<dir>/A/Vezaravadi")"},
      {"space and Exec's reserved characters", "/Zo \"zo\" $x `y`/V", R"(Exec="<dir>/Zo \\"zo\\" \\$x \\`y\\`/V")"},
      {"backslash", "/a\\b/V", R"(Exec="<dir>/a\\\\b/V")"},
      {"line feed cannot start a second key", "/a\nHidden=true/V", R"(Exec="<dir>/a\nHidden=true/V")"},
      {"tab and carriage return", "/a\tb\rc/V", R"(Exec="<dir>/a\tb\rc/V")"},
      {"other shell characters need no escape", "/a'b;c&d|e<f>g#h(i)*?~/V", R"(Exec="<dir>/a'b;c&d|e<f>g#h(i)*?~/V")"},
      {"an equals sign", "/a=b/V", R"(Exec="<dir>/a=b/V")"},
      {"non-ASCII text", "/ユーザー/V", R"(Exec="<dir>/ユーザー/V")"},
      {"a percent sign, written as the field code of a literal one, started through the shell", "/100%/%%u %f/V",
       std::string("Exec=") + sh_exec + R"("<dir>/100%%/%%%%u %%f/V")"},
      {"a percent sign, an equals sign, a space and quotes", "/a%b=c \"d\" 'e'/V",
       std::string("Exec=") + sh_exec + R"("<dir>/a%%b=c \\"d\\" 'e'/V")"},
      {"another control character", std::string("/a\x01" "b/V"), ""},
      {"delete character", std::string("/a\x7f" "b/V"), ""},
      {"not UTF-8", std::string("/a\xff" "b/V"), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    vd::test::TempDir dir;
    Environment env;
    env.set("HOME", dir.path().string());
    const std::filesystem::path program = dir.path().string() + c.program;
    const std::filesystem::path ran = dir / "ran";
    std::filesystem::create_directories(program.parent_path());
    std::ofstream(program) << "#!/bin/sh\necho started >> '" << ran.string() << "'\n";
    ::chmod(program.c_str(), 0755);
    const auto registered = vd::platform::register_login_item(env, "org.example.login", program);
    const auto path = vd::platform::autostart_entry_path(env, "org.example.login");
    if (c.exec.empty()) {
      EXPECT_FALSE(vd::platform::autostart_entry(program).has_value());
      EXPECT_FALSE(vd::platform::desktop_exec_value(program, "%U").has_value());
      EXPECT_FALSE(registered.ok());
      EXPECT_EQ(vd::platform::login_item_state(env, "org.example.login", program), LoginItemState::Missing);
      continue;
    }
    ASSERT_TRUE(registered.ok()) << registered.error().text;
    std::string exec = c.exec;
    exec.replace(exec.find("<dir>"), 5, dir.path().string());
    const std::string text = vd::read_file(path).value_or("");
    EXPECT_EQ(text, "[Desktop Entry]\nType=Application\nName=Zozovezor\n" + exec +
                        "\nNoDisplay=true\nTerminal=false\nX-GNOME-Autostart-enabled=true\n");
    EXPECT_EQ(validation(path), "");
    EXPECT_EQ(vd::platform::login_item_state(env, "org.example.login", program), LoginItemState::Enabled);
    EXPECT_EQ(glib_launch(path), "");
    EXPECT_TRUE(vd::test::eventually([&] { return vd::read_file(ran).value_or("") == "started\n"; },
                                     std::chrono::seconds(30)));

    const std::filesystem::path menu = dir / "menu.desktop";
    ASSERT_EQ(write_menu_entry(program, menu), "");
    const std::string menu_text = vd::read_file(menu).value_or("");
    EXPECT_EQ(value_of(menu_text, "Exec"), exec.substr(5) + " %U");
    EXPECT_EQ(value_of(menu_text, "Exec"), vd::platform::desktop_exec_value(program, "%U").value_or(""));
    EXPECT_EQ(validation(menu), "");
    EXPECT_EQ(glib_launch(menu), "");
    EXPECT_TRUE(vd::test::eventually([&] { return vd::read_file(ran).value_or("") == "started\nstarted\n"; },
                                     std::chrono::seconds(30)));
  }
}

// "Enabled" means the entry starts this program and the desktop lets it run: an entry that
// names another program, a program that is gone, an entry the desktop turned off, or a file
// that is no entry, each say so.
TEST(LoginItem, StateSaysWhetherTheEntryStartsTheProgram) {
  vd::test::TempDir dir;
  Environment env;
  env.set("HOME", dir.path().string());
  const std::filesystem::path program = dir / "Zozovezor.app/Contents/Library/LoginItems/Vezaravadi";
  std::filesystem::create_directories(program.parent_path());
  std::ofstream(program) << "#!/bin/sh\n";
  ::chmod(program.c_str(), 0755);
  const std::string ours = vd::platform::autostart_entry(program).value_or("");
  const std::string moved = vd::platform::autostart_entry(dir / "Old.app/Vezaravadi").value_or("");
  const auto with = [&](std::string text, const std::string& line) { return text + line + "\n"; };
  const struct {
    const char* name;
    const char* entry;  // null: no file
    std::string text;
    LoginItemState state;
  } cases[] = {
      {"no entry", nullptr, "", LoginItemState::Missing},
      {"ours", "", ours, LoginItemState::Enabled},
      {"hidden", "", with(ours, "Hidden=true"), LoginItemState::Disabled},
      {"turned off in the session's settings", "",
       ours.substr(0, ours.find("X-GNOME-Autostart-enabled=true")) + "X-GNOME-Autostart-enabled=false\n",
       LoginItemState::Disabled},
      {"another program (a moved bundle)", "", moved, LoginItemState::Stale},
      {"not an entry", "", "Exec=" + program.string() + "\n", LoginItemState::Stale},
      {"a comment and another group do not count", "",
       "# note\n[Other]\nHidden=true\n" + ours, LoginItemState::Enabled},
  };
  const auto path = vd::platform::autostart_entry_path(env, "org.example.login");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(path);
    if (c.entry != nullptr) {
      std::filesystem::create_directories(path.parent_path());
      std::ofstream(path) << c.text;
    }
    EXPECT_EQ(vd::platform::login_item_state(env, "org.example.login", program), c.state);
  }
  // The program removed: the entry no longer starts anything.
  std::ofstream(path) << ours;
  std::filesystem::remove(program);
  EXPECT_EQ(vd::platform::login_item_state(env, "org.example.login", program), LoginItemState::Stale);
}

TEST(LoginItem, RegisterAndUnregisterUnderTheConfigFolder) {
  vd::test::TempDir dir;
  Environment env;
  env.set("HOME", dir.path().string());
  env.set("XDG_CONFIG_HOME", "relative/ignored");
  const auto path = vd::platform::autostart_entry_path(env, "com.vidazir.zozovezor.prd.login");
  EXPECT_EQ(path, dir / ".config/autostart/com.vidazir.zozovezor.prd.login.desktop");
  EXPECT_FALSE(std::filesystem::exists(path));
  ASSERT_TRUE(vd::platform::register_login_item(env, "com.vidazir.zozovezor.prd.login", "/A/Vezaravadi").ok());
  EXPECT_EQ(vd::read_file(path).value_or(""), vd::platform::autostart_entry("/A/Vezaravadi").value_or("none"));
  ASSERT_TRUE(vd::platform::unregister_login_item(env, "com.vidazir.zozovezor.prd.login").ok());
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_TRUE(vd::platform::unregister_login_item(env, "com.vidazir.zozovezor.prd.login").ok());

  env.set("XDG_CONFIG_HOME", (dir / "cfg").string());
  EXPECT_EQ(vd::platform::autostart_entry_path(env, "x"), dir / "cfg/autostart/x.desktop");
}

}  // namespace
