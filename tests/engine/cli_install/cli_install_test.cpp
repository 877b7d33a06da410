// Shell-command registration in a temporary link folder: install, re-point, remove, conflicts,
// the doctor report lines and the hidden registration entry.

#include "cli_install/cli_install.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "support/temp_dir.hpp"

namespace vd::cli_install {
namespace {

namespace fs = std::filesystem;

class Registration_ : public ::testing::Test {
 protected:
  void SetUp() override {
    bundle_ = dir_.path() / "Zozovezor.app" / "Contents" / "Resources";
    fs::create_directories(bundle_);
    launcher_ = make_launcher(bundle_);
    link_ = dir_.path() / "bin" / "zozovezor";  // the folder does not exist yet
  }
  static fs::path make_launcher(const fs::path& folder) {
    const fs::path p = folder / "viduza-dazo-launcher";
    std::ofstream(p) << "#!/bin/sh\n";
    ::chmod(p.c_str(), 0755);
    return p;
  }
  fs::path target() const { return fs::read_symlink(link_); }
  bool parking_left() const {
    for (const auto& e : fs::directory_iterator(link_.parent_path()))
      if (e.path().filename().string().starts_with(kParkingPrefix)) return true;
    return false;
  }

  vd::test::TempDir dir_;
  fs::path bundle_, launcher_, link_;
};

TEST_F(Registration_, InstallRepointAndRemove) {
  ASSERT_TRUE(change(link_, launcher_, std::nullopt, false).ok());
  EXPECT_EQ(target(), launcher_);
  EXPECT_EQ(inspect(link_, launcher_, std::nullopt).state, RegistrationState::Registered);
  ASSERT_TRUE(change(link_, launcher_, std::nullopt, false).ok());  // already registered: nothing changes

  // A newer bundle re-points the link the older one owned.
  const fs::path newer_dir = dir_.path() / "New.app" / "Contents" / "Resources";
  fs::create_directories(newer_dir);
  const fs::path newer = make_launcher(newer_dir);
  EXPECT_EQ(change(link_, newer, std::nullopt, false).error().text(),
            "CLI registration conflicts with an existing command; it was preserved.");
  ASSERT_TRUE(change(link_, newer, launcher_, false).ok());
  EXPECT_EQ(target(), newer);
  EXPECT_FALSE(parking_left());

  EXPECT_FALSE(change(link_, newer, std::nullopt, true).ok());  // removal needs the owned target
  EXPECT_FALSE(change(link_, newer, launcher_, true).ok());
  ASSERT_TRUE(change(link_, newer, newer, true).ok());
  EXPECT_FALSE(fs::is_symlink(link_));
  EXPECT_FALSE(parking_left());
  EXPECT_TRUE(change(link_, newer, newer, true).ok());  // nothing there: nothing to do
}

TEST_F(Registration_, ForeignCommandIsPreserved) {
  fs::create_directories(link_.parent_path());
  std::ofstream(link_) << "someone else's";
  auto r = change(link_, launcher_, launcher_, false);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, InstallError::Kind::AlreadyExists);
  EXPECT_EQ(inspect(link_, launcher_, std::nullopt).state, RegistrationState::Conflict);
  std::ifstream in(link_);
  std::string text;
  std::getline(in, text);
  EXPECT_EQ(text, "someone else's");
}

TEST_F(Registration_, InputErrors) {
  EXPECT_EQ(change("bin/zozovezor", launcher_, std::nullopt, false).error().text(), "Registration paths must be absolute");
  EXPECT_EQ(change(link_, dir_.path() / "missing", std::nullopt, false).error().text(),
            "Bundled CLI launcher is unavailable");
}

TEST_F(Registration_, DanglingOwnLinkIsNotRegistered) {
  fs::create_directories(link_.parent_path());
  fs::create_symlink(dir_.path() / "gone" / "viduza-dazo-launcher", link_);
  const fs::path gone = dir_.path() / "gone" / "viduza-dazo-launcher";
  EXPECT_EQ(inspect(link_, gone, std::nullopt).state, RegistrationState::Conflict);
  EXPECT_EQ(inspect(link_, gone, dir_.path() / "gone" / "." / "viduza-dazo-launcher").state, RegistrationState::Stale);
}

TEST_F(Registration_, DoctorReportLines) {
  ::setenv("VIDUZA_DAZO_CLI_LAUNCHER", (dir_.path() / "absent").c_str(), 1);
  ::setenv("HOME", dir_.path().c_str(), 1);
  ::unsetenv("VIDUZA_DAZO_SKIP_CLI_CHECK");
  auto report = doctor_report();
  ASSERT_TRUE(report.has_value());
  EXPECT_TRUE(report->starts_with("[warn] cli_bundle: " + (dir_.path() / "absent").string() + "\n")) << *report;
  EXPECT_TRUE(report->ends_with("] cli_registration: " + (dir_.path() / ".local/bin/zozovezor").string() +
                                ": not installed (optional)\n"))
      << *report;

  ::setenv("VIDUZA_DAZO_CLI_LAUNCHER", launcher_.c_str(), 1);
  fs::create_directories(dir_.path() / ".local/bin");
  fs::create_symlink(launcher_, dir_.path() / ".local/bin/zozovezor");
  report = doctor_report();
  EXPECT_TRUE(report->starts_with("[ok] cli_bundle: ")) << *report;
  EXPECT_TRUE(report->ends_with(".local/bin/zozovezor: registered\n")) << *report;

  ::setenv("VIDUZA_DAZO_SKIP_CLI_CHECK", "1", 1);
  EXPECT_FALSE(doctor_report().has_value());
  ::unsetenv("VIDUZA_DAZO_SKIP_CLI_CHECK");
  ::unsetenv("VIDUZA_DAZO_CLI_LAUNCHER");

  // Unset, the launcher is the one beside the running program, wherever its bundle lies.
  report = doctor_report();
  const fs::path beside = fs::canonical("/proc/self/exe").parent_path() / "viduza-dazo-launcher";
  EXPECT_TRUE(report->starts_with("[warn] cli_bundle: " + beside.string() + "\n")) << *report;
}

TEST_F(Registration_, HiddenEntry) {
  const fs::path engine = bundle_ / "viduza-dazo";
  const std::string flag = "--internal-cli-registration";
  EXPECT_FALSE(registration_helper({"viduza-dazo", "doctor"}, link_, engine).has_value());
  EXPECT_EQ(registration_helper({"viduza-dazo", flag, "install", launcher_.string()}, link_, engine), 1);
  EXPECT_EQ(registration_helper({"viduza-dazo", flag, "Install", launcher_.string(), ""}, link_, engine), 1);
  // No runtime marker beside the engine: not a bundle.
  EXPECT_EQ(registration_helper({"viduza-dazo", flag, "install", launcher_.string(), ""}, link_, engine), 1);
  EXPECT_FALSE(fs::is_symlink(link_));

  std::ofstream(bundle_ / "runtime-release.json") << "{}";
  EXPECT_EQ(registration_helper({"viduza-dazo", flag, "install", (dir_.path() / "other").string(), ""}, link_, engine), 1);
  EXPECT_EQ(registration_helper({"viduza-dazo", flag, "install", launcher_.string(), ""}, link_, engine), 0);
  EXPECT_EQ(target(), launcher_);
  EXPECT_EQ(registration_helper({"viduza-dazo", flag, "remove", launcher_.string(), launcher_.string()}, link_, engine),
            0);
  EXPECT_FALSE(fs::is_symlink(link_));
}

}  // namespace
}  // namespace vd::cli_install
