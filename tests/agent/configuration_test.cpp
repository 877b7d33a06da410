// The agent's configuration record and the shared profile operations: which profile a bundle
// names, the development build's own profile, and its shared usage lock.

#include "agent/core/configuration.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <fstream>

#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

std::optional<vd::platform::InfoPlist> plist(const std::string& identifier, const std::string& verification = "") {
  std::string xml = "<plist><dict><key>CFBundleIdentifier</key><string>" + identifier + "</string>";
  if (!verification.empty())
    xml += "<key>ZozovezorVerificationIdentifier</key><string>" + verification + "</string>";
  return vd::platform::parse_info_plist(xml + "</dict></plist>");
}

TEST(ProfileIdentifier, QaSlotsUseTheirVerificationIdentifier) {
  const std::string dev = "com.vuradizozez.viduza-dazo.desktop.dev-0123456789";
  const std::string devFull = "com.vuradizozez.viduza-dazo.desktop.dev-empty-0123456789.qa-0123456789ab";
  struct Case {
    std::optional<vd::platform::InfoPlist> info;
    std::optional<std::string> identifier;
  };
  const std::vector<Case> cases{
      {plist("com.vidazir.zozovezor.prd"), "com.vidazir.zozovezor.prd"},
      {plist("com.example.other"), "com.example.other"},
      {plist("com.vidazir.zozovezor.qa.slot3", dev), dev},
      {plist("com.vidazir.zozovezor.qa.slot", devFull), devFull},
      {plist("com.vidazir.zozovezor.qa.slot3"), std::nullopt},
      {plist("com.vidazir.zozovezor.qa.slot3", "com.vuradizozez.viduza-dazo.desktop.dev-0123456789A"), std::nullopt},
      {plist("com.vidazir.zozovezor.qa.slot3", "com.vuradizozez.viduza-dazo.desktop.dev-012345678"), std::nullopt},
      {plist("com.vidazir.zozovezor.qa.slot3", "com.vuradizozez.viduza-dazo.desktop.dev-012345678a"),
       "com.vuradizozez.viduza-dazo.desktop.dev-012345678a"},
      {plist("com.vidazir.zozovezor.qa.slot3", "x" + dev), std::nullopt},
      {vd::platform::parse_info_plist("<plist><dict><key>CFBundleIdentifier</key><true/></dict></plist>"),
       std::nullopt},
      {vd::platform::parse_info_plist("<plist><dict></dict></plist>"), std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(agent::profileIdentifier(c.info), c.identifier);
}

TEST(VerificationProfile, OnlyAbsoluteDevFoldersWithoutLinks) {
  vd::test::TempDir dir;
  const fs::path parent = dir / "App.app";
  fs::create_directories(parent / "Contents" / "Resources");
  fs::create_directories(dir / ".dev" / "profile");
  fs::create_directories(dir / "dev" / "profile");
  fs::create_directories(dir / "real" / ".dev" / "empty");
  fs::create_directory_symlink(dir / "real", dir / "link");
  const std::string dev = "com.vuradizozez.viduza-dazo.desktop.dev-0123456789";
  auto with = [&](const std::string& content) {
    std::ofstream(parent / "Contents" / "Resources" / "verification-profile.json", std::ios::trunc) << content;
    return agent::verificationProfile(parent, dev);
  };
  // No file, or not a development identifier: no verification profile.
  auto none = agent::verificationProfile(parent, dev);
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(*none);
  auto ok = with("\"" + (dir / ".dev" / "profile").string() + "\"");
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(**ok, dir / ".dev" / "profile");
  auto other = agent::verificationProfile(parent, "com.vidazir.zozovezor.prd");
  ASSERT_TRUE(other.ok());
  EXPECT_FALSE(*other);
  for (const std::string& bad : {"\"" + (dir / "dev" / "profile").string() + "\"",
                                 "\"" + (dir / ".dev" / "other").string() + "\"", std::string("\".dev/profile\""),
                                 "\"" + (dir / "link" / ".dev" / "empty").string() + "\"", std::string("42"),
                                 std::string("{")})
    EXPECT_FALSE(with(bad).ok()) << bad;
}

TEST(DevelopmentUsageLock, SharedLockBesideDevProfilesOnly) {
  vd::test::TempDir dir;
  fs::create_directories(dir / ".dev" / "empty");
  fs::create_directories(dir / "plain" / "profile");
  auto ordinary = agent::developmentUsageLock(dir / "plain" / "profile");
  ASSERT_TRUE(ordinary.ok());
  EXPECT_EQ(*ordinary, -1);
  EXPECT_FALSE(fs::exists(dir / "plain" / "profile-use.lock"));

  auto first = agent::developmentUsageLock(dir / ".dev" / "empty");
  auto second = agent::developmentUsageLock(dir / ".dev" / "empty");
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_GE(*first, 0);
  EXPECT_EQ(fs::status(dir / ".dev" / "empty-use.lock").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  ::close(*first);
  ::close(*second);
  // An exclusive holder (a migration, say) keeps every user out.
  const int exclusive = ::open((dir / ".dev" / "empty-use.lock").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_EQ(::flock(exclusive, LOCK_EX), 0);
  EXPECT_FALSE(agent::developmentUsageLock(dir / ".dev" / "empty").ok());
  ::close(exclusive);
}

TEST(Configuration, DecodingNeedsAllSevenKeysAndUseNeedsAbsolutePaths) {
  const std::string full =
      R"({"schema_version":1,"owner":"o","cli_path":"/e","config_path":"/p/settings.json","recording_root":"/r","state_directory":"/p/state","parent_app":"/A.app","extra":true})";
  auto decoded = vd::json::from_text<agent::Configuration>(full);
  ASSERT_TRUE(decoded.ok());
  EXPECT_TRUE(decoded->usable());
  auto again = vd::json::from_text<agent::Configuration>(vd::json::to_compact(*decoded));
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, *decoded);
  EXPECT_FALSE(vd::json::from_text<agent::Configuration>(R"({"schema_version":1,"owner":"o"})").ok());
  EXPECT_FALSE(vd::json::from_text<agent::Configuration>(
                   R"({"schema_version":"1","owner":"o","cli_path":"/e","config_path":"/p","recording_root":"/r","state_directory":"/s","parent_app":"/A"})")
                   .ok());
  auto c = *decoded;
  c.schema_version = 2;
  EXPECT_FALSE(c.usable());
  c = *decoded;
  c.recording_root = "r";
  EXPECT_FALSE(c.usable());
  c = *decoded;
  c.cli_path = "e";
  EXPECT_FALSE(c.usable());
}

}  // namespace
