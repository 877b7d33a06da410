// Where a bundle's desktop state and profile lie: the verification profile a development build
// names, the isolation of an isolated build's profile storage, and the profile folder names.

#include <unistd.h>

#include "backend/core/profile_locations.hpp"
#include "config/profile_isolation.hpp"
#include "config/settings.hpp"
#include "desktop/settings/settings_fixture.hpp"

namespace {

namespace fs = std::filesystem;
namespace backend = desktop::backend;
using vd::test::TempDir;

constexpr const char* kVerificationId = "com.vuradizozez.viduza-dazo.desktop.dev-0123456789";

class Locations : public ::testing::Test {
 protected:
  fs::path resources() const { return dir_.path() / "App" / "Contents" / "Resources"; }
  backend::Bundle bundle(std::string id = kVerificationId) const { return {std::move(id), resources()}; }
  void name_profile(const std::string& json) {
    fs::create_directories(resources());
    std::ofstream(resources() / "verification-profile.json", std::ios::trunc) << json;
  }
  static std::string quoted(const fs::path& p) { return vd::json::Value(p.string()).to_compact(); }
  // A settings.json in `root` whose three storage roots are as given.
  static void storage(const fs::path& root, const fs::path& data, const fs::path& audio, const fs::path& recording) {
    vd::config::Settings s = vd::config::Settings::new_for(root);
    s.storage_root = data.string();
    s.audio_storage_root = audio.string();
    s.recording_root = recording.string();
    fs::create_directories(root);
    std::ofstream(root / "settings.json", std::ios::trunc) << s.to_file_text();
  }
  static std::string isolation(const fs::path& root) {
    auto r = vd::config::profile::validate_isolation(root);
    return r.ok() ? "ok" : r.error().text();
  }
  TempDir dir_;
};

TEST_F(Locations, VerificationProfileNamedByTheBundle) {
  const fs::path profile = dir_.path() / "work" / ".dev" / "profile";
  // Other identifiers never read the file; a verification build without it has none.
  name_profile(quoted(profile));
  for (const char* id : {"com.vidazir.zozovezor.prd", "com.vuradizozez.viduza-dazo.desktop", "com.vuradizozez.viduza-dazo.desktop.qa-0123456789"}) {
    auto none = backend::settings::verification_profile(bundle(id));
    ASSERT_TRUE(none.ok()) << id;
    EXPECT_FALSE(*none) << id;
  }
  auto named = backend::settings::verification_profile(bundle());
  ASSERT_TRUE(named.ok()) << named.error().display();
  EXPECT_EQ(*named, profile);
  name_profile(" " + quoted(dir_.path() / "work" / ".dev" / "empty/") + "\n");
  named = backend::settings::verification_profile(bundle());
  ASSERT_TRUE(named.ok()) << named.error().display();
  EXPECT_EQ(*named, dir_.path() / "work" / ".dev" / "empty");

  // The state folder lies inside it, whatever the environment says.
  name_profile(quoted(profile));
  auto state = backend::settings::desktop_state_directory(
      {"HOME=" + dir_.path().string(), "VIDUZA_DAZO_DESKTOP_STATE_DIR=" + (dir_.path() / "elsewhere").string()}, bundle());
  ASSERT_TRUE(state.ok());
  EXPECT_EQ(*state, profile / "desktop-state");
  fs::remove(resources() / "verification-profile.json");
  state = backend::settings::desktop_state_directory(
      {"HOME=" + dir_.path().string(), "VIDUZA_DAZO_DESKTOP_STATE_DIR=" + (dir_.path() / "elsewhere").string()}, bundle());
  ASSERT_TRUE(state.ok());
  EXPECT_EQ(*state, dir_.path() / "elsewhere");
}

TEST_F(Locations, VerificationProfileRefusals) {
  struct Case {
    std::string content;
    std::string error;
  };
  const fs::path work = dir_.path() / "work";
  const std::vector<Case> cases = {
      {quoted(work / "dev" / "profile"), "Invalid verification profile path"},
      {quoted(work / ".dev" / "profiles"), "Invalid verification profile path"},
      {R"(".dev/profile")", "Invalid verification profile path"},
      {quoted(work / ".dev" / "profile") + " trailing", "Invalid CLI response: "},
      {R"({"path":"/x/.dev/profile"})", "Invalid CLI response: "},
  };
  for (const Case& c : cases) {
    name_profile(c.content);
    auto r = backend::settings::verification_profile(bundle());
    ASSERT_FALSE(r.ok()) << c.content;
    EXPECT_EQ(r.error().display().rfind(c.error, 0), 0u) << c.content << " -> " << r.error().display();
  }
  // A profile whose recordings lie elsewhere is no verification profile.
  const fs::path profile = work / ".dev" / "profile";
  storage(profile, profile / "data", profile / "audio", profile / "recordings");
  name_profile(quoted(profile));
  auto r = backend::settings::verification_profile(bundle());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().display(), "Invalid desktop profile: Verification requires recording inside its own profile");
}

TEST_F(Locations, IsolationOfTheProfileStorage) {
  const fs::path root = dir_.path() / "profile";
  const fs::path outside = dir_.path() / "outside";
  fs::create_directories(outside);
  // Nothing there yet: the defaults lie inside.
  EXPECT_EQ(isolation(root), "ok");
  struct Case {
    fs::path data, audio, recording;
    std::string result;
  };
  const std::string requires_text = "Invalid desktop profile: Verification requires ";
  const std::vector<Case> cases = {
      {root / "data", root / "audio", root / "recording", "ok"},
      {root / "not-yet" / "data", root / "audio", root / "recording", "ok"},
      {outside, root / "audio", root / "recording", requires_text + "data inside its own profile"},
      {root / "data", root / ".." / "outside", root / "recording", requires_text + "audio inside its own profile"},
      {root / "data" / ".." / "data", root / "audio", root / "recording", requires_text + "data inside its own profile"},
      {root / "data", root / "audio", root / "recordings", requires_text + "recording inside its own profile"},
      {root / "linked", root / "audio", root / "recording",
       "Invalid desktop profile: Verification rejects external data symlink"},
      {root / "data", root / "dangling", root / "recording", "<io>"},
  };
  fs::create_directories(root);
  fs::create_directory_symlink(outside, root / "linked");
  fs::create_directory_symlink(dir_.path() / "nowhere", root / "dangling");
  for (const Case& c : cases) {
    storage(root, c.data, c.audio, c.recording);
    const std::string got = isolation(root);
    if (c.result == "<io>") {
      EXPECT_EQ(got.find("Invalid desktop profile"), std::string::npos) << got;
      EXPECT_NE(got, "ok");
    } else {
      EXPECT_EQ(got, c.result) << c.data << " " << c.audio << " " << c.recording;
    }
  }
  // A root reached through a link: paths written with the resolved root are inside.
  fs::create_directory_symlink(root, dir_.path() / "via");
  storage(root, root / "data", root / "audio", dir_.path() / "via" / "recording");
  EXPECT_EQ(isolation(dir_.path() / "via"), "ok");
}

// The profile folder of each identifier class, and the isolation check of an isolated build.
class ManagedRoot : public vd::settings_test::Desktop {
 protected:
  explicit ManagedRoot(std::string id) : Desktop(std::move(id)) {}
  fs::path support() const { return home() / ".local" / "share"; }
  // Settings whose conversations lie in the user's documents, outside the profile.
  void storage_outside(const fs::path& root) {
    const fs::path data = home() / "Documents";
    fs::create_directories(data);
    vd::config::Settings s = vd::config::Settings::new_for(root);
    s.storage_root = data.string();
    write(root / "settings.json", s.to_file_text());
  }
};

class ProductionRoot : public ManagedRoot {
 protected:
  ProductionRoot() : ManagedRoot(backend::kBundleIdentifier) {}
};

TEST_F(ProductionRoot, LegacyFolderWhenItHoldsSettings) {
  auto root = backend::settings::managed_profile_root(ctx_);
  ASSERT_TRUE(root.ok());
  EXPECT_EQ(*root, support() / "zozovezor");
  write(support() / "vt-prd" / "settings.env", "");
  root = backend::settings::managed_profile_root(ctx_);
  ASSERT_TRUE(root.ok());
  EXPECT_EQ(*root, support() / "vt-prd");
  // The released product may keep its storage anywhere (a storage move puts it elsewhere).
  storage_outside(support() / "vt-prd");
  EXPECT_TRUE(backend::settings::managed_profile_root(ctx_).ok());
}

class VerificationRoot : public ManagedRoot {
 protected:
  VerificationRoot() : ManagedRoot("com.vuradizozez.viduza-dazo.desktop.dev-abcdef0123") {}
};

TEST_F(VerificationRoot, OrdinaryFolderWithoutAProfileFileAndIsolated) {
  auto root = backend::settings::managed_profile_root(ctx_);
  ASSERT_TRUE(root.ok()) << root.error().display();
  EXPECT_EQ(*root, support() / "vt-dev-abcdef0123");
  storage_outside(*root);
  root = backend::settings::managed_profile_root(ctx_);
  ASSERT_FALSE(root.ok());
  EXPECT_EQ(root.error().display(), "Invalid desktop profile: Verification requires data inside its own profile");
}

}  // namespace
