// The XDG autostart entry that starts the login starter at login.

#include "platform/login_item/login_item.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace {

using vd::platform::Environment;

TEST(LoginItem, EntryQuotesTheProgramForExec) {
  const auto entry = vd::platform::autostart_entry("/home/u/Apps/Zo \"zo\" $x 100%/Vezaravadi");
  EXPECT_NE(entry.find("\nExec=\"/home/u/Apps/Zo \\\"zo\\\" \\$x 100%%/Vezaravadi\"\n"), std::string::npos) << entry;
  EXPECT_TRUE(entry.starts_with("[Desktop Entry]\nType=Application\n"));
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
  EXPECT_EQ(vd::read_file(path).value_or(""), vd::platform::autostart_entry("/A/Vezaravadi"));
  ASSERT_TRUE(vd::platform::unregister_login_item(env, "com.vidazir.zozovezor.prd.login").ok());
  EXPECT_FALSE(vd::platform::login_item_registered(env, "com.vidazir.zozovezor.prd.login"));
  EXPECT_TRUE(vd::platform::unregister_login_item(env, "com.vidazir.zozovezor.prd.login").ok());

  env.set("XDG_CONFIG_HOME", (dir / "cfg").string());
  EXPECT_EQ(vd::platform::autostart_entry_path(env, "x"), dir / "cfg/autostart/x.desktop");
}

}  // namespace
