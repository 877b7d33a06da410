// The XDG autostart entry that starts the login starter at login.

#include "platform/login_item/login_item.hpp"

#include <gtest/gtest.h>

#include "common/subprocess.hpp"
#include "support/temp_dir.hpp"

namespace {

using vd::platform::Environment;

// desktop-file-validate's verdict on an entry file: empty when it is accepted.
std::string validation(const std::filesystem::path& entry) {
  const vd::Subprocess check{.argv = {"/usr/bin/desktop-file-validate", entry.string()}, .env = {"PATH=/usr/bin:/bin"}};
  auto r = check.run();
  if (!r.ok()) return "could not run desktop-file-validate: " + r.error().text;
  return r->succeeded() ? std::string() : r->stdout_data + r->stderr_data;
}

// Every program path becomes one quoted Exec argument that the desktop reads back unchanged, or
// is refused; a written entry is accepted by desktop-file-validate and holds no other key.
TEST(LoginItem, EntryEscapesTheProgramPathOrRefusesIt) {
  const struct {
    const char* name;
    std::string program;
    const char* exec;  // the Exec line as written; null: refused
  } cases[] = {
      {"plain", "/A/Vezaravadi", R"(Exec="/A/Vezaravadi")"},
      {"space and Exec's reserved characters", "/home/u/Apps/Zo \"zo\" $x `y` 100%/V",
       R"(Exec="/home/u/Apps/Zo \\"zo\\" \\$x \\`y\\` 100%%/V")"},
      {"backslash", "/home/u/a\\b/V", R"(Exec="/home/u/a\\\\b/V")"},
      {"line feed cannot start a second key", "/home/u/a\nHidden=true/V", R"(Exec="/home/u/a\nHidden=true/V")"},
      {"tab and carriage return", "/home/u/a\tb\rc/V", R"(Exec="/home/u/a\tb\rc/V")"},
      {"other shell characters need no escape", "/home/u/a'b;c&d|e<f>g#h(i)*?~/V",
       R"(Exec="/home/u/a'b;c&d|e<f>g#h(i)*?~/V")"},
      {"non-ASCII text", "/home/ユーザー/V", R"(Exec="/home/ユーザー/V")"},
      {"another control character", std::string("/home/u/a\x01" "b/V"), nullptr},
      {"delete character", std::string("/home/u/a\x7f" "b/V"), nullptr},
      {"not UTF-8", std::string("/home/u/a\xff" "b/V"), nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    vd::test::TempDir dir;
    Environment env;
    env.set("HOME", dir.path().string());
    const auto registered = vd::platform::register_login_item(env, "org.example.login", c.program);
    const auto path = vd::platform::autostart_entry_path(env, "org.example.login");
    if (c.exec == nullptr) {
      EXPECT_FALSE(vd::platform::autostart_entry(c.program).has_value());
      EXPECT_FALSE(registered.ok());
      EXPECT_FALSE(vd::platform::login_item_registered(env, "org.example.login"));
      continue;
    }
    ASSERT_TRUE(registered.ok()) << registered.error().text;
    const std::string text = vd::read_file(path).value_or("");
    EXPECT_EQ(text, std::string("[Desktop Entry]\nType=Application\nName=Zozovezor\n") + c.exec +
                        "\nNoDisplay=true\nTerminal=false\nX-GNOME-Autostart-enabled=true\n");
    EXPECT_EQ(validation(path), "");
  }
}

TEST(LoginItem, RegisterAndUnregisterUnderTheConfigFolder) {
  vd::test::TempDir dir;
  Environment env;
  env.set("HOME", dir.path().string());
  env.set("XDG_CONFIG_HOME", "relative/ignored");
  const auto path = vd::platform::autostart_entry_path(env, "com.vidazir.zozovezor.prd.login");
  EXPECT_EQ(path, dir / ".config/autostart/com.vidazir.zozovezor.prd.login.desktop");
  EXPECT_FALSE(vd::platform::login_item_registered(env, "com.vidazir.zozovezor.prd.login"));
  ASSERT_TRUE(vd::platform::register_login_item(env, "com.vidazir.zozovezor.prd.login", "/A/Vezaravadi").ok());
  EXPECT_TRUE(vd::platform::login_item_registered(env, "com.vidazir.zozovezor.prd.login"));
  EXPECT_EQ(vd::read_file(path).value_or(""), vd::platform::autostart_entry("/A/Vezaravadi").value_or("none"));
  ASSERT_TRUE(vd::platform::unregister_login_item(env, "com.vidazir.zozovezor.prd.login").ok());
  EXPECT_FALSE(vd::platform::login_item_registered(env, "com.vidazir.zozovezor.prd.login"));
  EXPECT_TRUE(vd::platform::unregister_login_item(env, "com.vidazir.zozovezor.prd.login").ok());

  env.set("XDG_CONFIG_HOME", (dir / "cfg").string());
  EXPECT_EQ(vd::platform::autostart_entry_path(env, "x"), dir / "cfg/autostart/x.desktop");
}

}  // namespace
