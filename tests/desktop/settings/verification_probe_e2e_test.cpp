// A verification build through the headless probe run from inside its application folder: the
// profile its resources name holds the engine profile and the desktop state, whatever the
// environment says, and a profile whose storage leaves it is refused before any command runs.

#include "config/settings.hpp"
#include "desktop/probe_fixture.hpp"

namespace {

namespace fs = std::filesystem;

class Verification : public vd::desktop_test::Probe {
 protected:
  Verification() {
    const fs::path contents = home() / "Dev.app" / "Contents";
    fs::create_directories(contents / "MacOS");
    fs::create_directories(contents / "Resources");
    std::ofstream(contents / "Info.plist") << "<plist><dict><key>CFBundleIdentifier</key>"
                                              "<string>com.vuradizozez.viduza-dazo.desktop.dev-0123456789</string></dict></plist>";
    fs::copy_file(VD_PROBE_BINARY, contents / "MacOS" / "zozovezor-desktop-probe");
    fs::create_symlink(VD_ENGINE_BINARY, contents / "Resources" / "viduza-dazo");
    std::ofstream(contents / "Resources" / "verification-profile.json") << vd::json::Value(dev().string()).to_compact();
  }
  fs::path dev() const { return home() / "work" / ".dev" / "profile"; }
  vd::SubprocessResult run(const std::string& command) {
    vd::Subprocess p{.argv = {(home() / "Dev.app/Contents/MacOS/zozovezor-desktop-probe").string(), command},
                     .env = {"HOME=" + home().string(), "PATH=/usr/bin:/bin",
                             "VIDUZA_DAZO_DESKTOP_STATE_DIR=" + (home() / "elsewhere").string(),
                             "XDG_DATA_HOME=" + (home() / "data").string()},
                     .time_limit = std::chrono::seconds(120)};
    auto r = p.run();
    EXPECT_TRUE(r.ok());
    return r.ok() ? *r : vd::SubprocessResult{};
  }
};

TEST_F(Verification, EverythingStaysInTheNamedProfile) {
  const auto connected = run("connection");
  ASSERT_EQ(connected.exit_code, 0) << connected.stderr_data;
  auto connection = vd::json::parse(connected.stdout_data);
  ASSERT_TRUE(connection.ok()) << connected.stdout_data;
  EXPECT_EQ(connection->find("config_path")->to_compact(), vd::json::Value((dev() / "settings.json").string()).to_compact());
  EXPECT_TRUE(fs::is_regular_file(dev() / "desktop-state" / "connection.json"));
  EXPECT_FALSE(fs::exists(home() / "elsewhere"));
  EXPECT_FALSE(fs::exists(home() / "data"));

  // Recordings moved out of the profile: refused before the command.
  auto s = vd::config::Settings::read(dev() / "settings.json");
  ASSERT_TRUE(s.ok());
  s->recording_root = (home() / "recordings").string();
  std::ofstream(dev() / "settings.json", std::ios::trunc) << s->to_file_text();
  const auto refused = run("desktop_settings");
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.stdout_data, "");
  EXPECT_EQ(refused.stderr_data, "Invalid desktop profile: Verification requires recording inside its own profile\n");
}

}  // namespace
