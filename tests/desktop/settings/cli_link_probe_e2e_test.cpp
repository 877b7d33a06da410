// The shell-command link of an isolated installation through the headless probe run from inside
// application folders: installed, re-pointed when the application moved, and removed, with both
// link places inside the desktop state folder and the user's own folders untouched; the doctor
// report's lines about it.

#include "desktop/probe_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using vd::json::Value;

class IsolatedLink : public vd::desktop_test::Probe {
 protected:
  // An application folder of a verification identifier holding a copy of the probe, the real
  // engine and a launcher; answers its launcher.
  fs::path bundle(const std::string& name) {
    const fs::path contents = home() / name / "Contents";
    fs::create_directories(contents / "MacOS");
    fs::create_directories(contents / "Resources");
    std::ofstream(contents / "Info.plist")
        << "<plist><dict><key>CFBundleIdentifier</key><string>com.example.zozovezor.verify</string></dict></plist>";
    fs::copy_file(VD_PROBE_BINARY, contents / "MacOS" / "zozovezor-desktop-probe");
    fs::create_symlink(VD_ENGINE_BINARY, contents / "Resources" / "viduza-dazo");
    return write_script(name + "/Contents/Resources/viduza-dazo-launcher", "#!/bin/sh\n");
  }
  Value run(const fs::path& launcher, const std::string& command, const std::string& args = "{}") {
    const fs::path program = launcher.parent_path().parent_path() / "MacOS" / "zozovezor-desktop-probe";
    vd::Subprocess p{.argv = {program.string(), command, args},
                     .env = {"HOME=" + home().string(), "PATH=/usr/bin:/bin",
                             "VIDUZA_DAZO_DESKTOP_STATE_DIR=" + link_state().string(),
                             "XDG_DATA_HOME=" + (home() / "verify-data").string()},
                     .time_limit = std::chrono::seconds(120)};
    auto r = p.run();
    EXPECT_TRUE(r.ok());
    if (!r.ok()) return Value();
    EXPECT_EQ(r->exit_code, 0) << command << ": " << r->stderr_data;
    auto v = vd::json::parse(r->stdout_data);
    EXPECT_TRUE(v.ok()) << r->stdout_data;
    return v.ok() ? *v : Value();
  }
  fs::path link_state() const { return home() / "verify-state"; }
  fs::path user_link() const { return link_state() / "cli-verification/home/.local/bin/zozovezor"; }
  fs::path system_link() const { return link_state() / "cli-verification/usr/local/bin/zozovezor"; }
  static std::string state(const Value& report, const char* destination) {
    return report.find(destination)->find("state")->to_compact();
  }
};

TEST_F(IsolatedLink, InstalledRepointedAndRemoved) {
  const fs::path first = bundle("Verify.app");
  const Value installed = run(first, "change_cli_registration", R"({"destination":"user","remove":false})");
  EXPECT_EQ(installed.find("isolated")->to_compact(), "true");
  EXPECT_EQ(state(installed, "user"), R"("registered")");
  EXPECT_EQ(fs::read_symlink(user_link()), first);

  // The application moved: the old link is this installation's, so it reads as stale and is
  // pointed at the new launcher.
  const fs::path moved = bundle("Moved.app");
  const Value before = run(moved, "cli_integration");
  EXPECT_EQ(state(before, "user"), R"("stale")");
  EXPECT_EQ(before.find("user")->find("can_remove")->to_compact(), "true");
  EXPECT_EQ(before.find("user")->find("target")->to_compact(), Value(first.string()).to_compact());
  const Value repointed = run(moved, "change_cli_registration", R"({"destination":"user","remove":false})");
  EXPECT_EQ(state(repointed, "user"), R"("registered")");
  EXPECT_EQ(fs::read_symlink(user_link()), moved);
  const std::string record = read(link_state() / "cli-registration.json");
  EXPECT_NE(record.find(moved.string()), std::string::npos) << record;
  EXPECT_EQ(record.find(first.string()), std::string::npos) << record;

  // The doctor report tells the same, before the engine's own lines.
  const Value doctor = run(moved, "doctor", R"({"fix":false})");
  const std::string expected_lines =
      "[ok] cli_bundle: " + moved.string() +
      "\n[info] cli_registration: zozovezor: system=Missing, user=Registered. Manage in Settings \u2192 Application "
      "\u2192 Use from the command line.\n";
  EXPECT_EQ(doctor.find("stdout")->as_string()->rfind(expected_lines, 0), 0u) << doctor.to_compact();

  // The system place of an isolated installation needs no administrator.
  const Value system = run(moved, "change_cli_registration", R"({"destination":"system","remove":false})");
  EXPECT_EQ(state(system, "system"), R"("registered")");
  EXPECT_EQ(fs::read_symlink(system_link()), moved);

  for (const char* destination : {"user", "system"}) {
    const Value removed =
        run(moved, "change_cli_registration", std::string(R"({"destination":")") + destination + R"(","remove":true})");
    EXPECT_EQ(state(removed, destination), R"("missing")");
  }
  EXPECT_FALSE(fs::exists(fs::symlink_status(user_link())));
  EXPECT_FALSE(fs::exists(fs::symlink_status(system_link())));
  EXPECT_EQ(read(link_state() / "cli-registration.json"), "{}");
  EXPECT_FALSE(fs::exists(home() / ".local"));

  // A record that cannot be read is one warning line of the report.
  std::ofstream(link_state() / "cli-registration.json", std::ios::trunc) << "[";
  const std::string lines = *run(moved, "doctor", R"({"fix":false})").find("stdout")->as_string();
  EXPECT_EQ(lines.rfind("[warn] cli_registration: Cannot read CLI registration record: ", 0), 0u) << lines;
}

}  // namespace
