#include <elf.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include "support/temp_dir.hpp"
#include "update_fixture.hpp"

namespace desktop::desktop_update {
namespace {

using namespace testing;
using vd::json::Object;
using vd::json::Value;

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

class Bundle : public ::testing::Test {
 protected:
  SigningKey release_key, bundle_key;
  Target target = staging_target(release_key);
  vd::test::TempDir temp;
  fs::path dir = temp.path();
  fs::path app = dir / "Zozovezor STG.app";
  Release release;

  void SetUp() override {
    target.architecture = bundle::read_elf(VD_UPDATE_TEST_PROGRAM).value().architecture;
    release = vd::json::from_value<Release>(release_value(target)).value();
    build(Object{});
  }

  Object plist(const Object& extra) const {
    Object o{{"CFBundleIdentifier", Value(release.app_id)}, {"ZozovezorEnvironment", Value("stg")},
             {"CFBundleShortVersionString", Value(release.version)}, {"CFBundleVersion", Value(release.build)},
             {"LSMinimumSystemVersion", Value(release.minimum_system_version)},
             {"ViduzaDazoBuild", Value("2.1.0-" + std::string(kRevision).substr(0, 12))},
             {"ZozovezorRevision", Value(kRevision)}, {"CFBundleExecutable", Value("Zozovezor")}};
    for (const auto& [k, v] : extra) o[k] = v;
    return o;
  }

  // A complete signed bundle; `extra` keys go into every Info.plist.
  void build(const Object& extra) {
    fs::remove_all(app);
    write_file(app / "Contents/Info.plist", info_plist(plist(extra)));
    for (const char* item : {"Dadoduvovo.app", "Vezaravadi.app"})
      write_file(app / "Contents/Library/LoginItems" / item / "Contents/Info.plist", info_plist(plist(extra)));
    const std::string program = read_all(VD_UPDATE_TEST_PROGRAM);
    write_file(app / "Contents/MacOS/Zozovezor", program, 0755);
    write_file(app / "Contents/Resources/viduza-dazo", program, 0755);
    write_file(app / "Contents/Resources/viduza-dazo.json", vd::json::to_compact(release.build_info()));
    write_file(app / "Contents/Resources/runtime-release.json",
               Value(Object{{"sha256", Value(release.runtime.sha256)}, {"bytes", Value(release.runtime.bytes)},
                            {"url", Value(target.base_url + "/runtime/r.tar.zst")}})
                   .to_compact());
    fs::create_directory_symlink("MacOS", app / "Contents/Current");
    sign();
  }
  void sign(const std::string& team = "TEAM123456") { sign_bundle(app, bundle_key, release.app_id, team); }

  std::string verify(std::string system = "2.36") {
    auto r = bundle::verify(app, release, target, {bundle_key.public_spki(), std::move(system)});
    return r ? "ok" : r.error();
  }
};

TEST_F(Bundle, TheBuiltProgramIsHardened) {
  auto elf = bundle::read_elf(VD_UPDATE_TEST_PROGRAM);
  ASSERT_TRUE(elf) << elf.error();
  EXPECT_TRUE(elf->position_independent);
  EXPECT_TRUE(elf->non_executable_stack);
  EXPECT_TRUE(elf->full_relro);
}

TEST_F(Bundle, AcceptsTheSignedBundleOfTheRelease) {
  EXPECT_EQ(verify(), "ok");
  EXPECT_EQ(verify("2.31"), "ok");
  EXPECT_EQ(verify("2.30.9"), "update_os_unsupported");
}

TEST_F(Bundle, TamperingAfterSigningIsRefused) {
  using Tamper = std::function<void()>;
  struct Case { const char* name; Tamper tamper; };
  const fs::path engine = app / "Contents/Resources/viduza-dazo";
  const std::vector<Case> cases = {
      {"flipped byte", [&] {
         std::string b = read_all(engine);
         b[b.size() / 2] ^= 1;
         write_file(engine, b, 0755); }},
      {"added file", [&] { write_file(app / "Contents/Resources/extra.txt", "x"); }},
      {"added file in a login item", [&] {
         write_file(app / "Contents/Library/LoginItems/Dadoduvovo.app/Contents/x", "x"); }},
      {"removed file", [&] { fs::remove(app / "Contents/Resources/viduza-dazo.json"); }},
      {"changed mode", [&] { fs::permissions(engine, static_cast<fs::perms>(0775)); }},
      {"swapped link", [&] {
         fs::remove(app / "Contents/Current");
         fs::create_directory_symlink("Resources", app / "Contents/Current"); }},
      {"file hidden in the signature folder", [&] { write_file(app / "Contents/_CodeSignature/extra", "x"); }},
      {"signed by another team", [&] { sign("OTHER12345"); }},
      {"signed with another key", [&] { sign_bundle(app, SigningKey(), release.app_id, "TEAM123456"); }},
  };
  for (const auto& c : cases) {
    build(Object{});
    c.tamper();
    EXPECT_EQ(verify(), "update_bundle_verification_failed") << c.name;
  }
}

TEST_F(Bundle, WrongArchitectureIsRefused) {
  std::string b = read_all(VD_UPDATE_TEST_PROGRAM);
  uint16_t other = target.architecture == "arm64" ? EM_X86_64 : EM_AARCH64;
  std::memcpy(b.data() + offsetof(Elf64_Ehdr, e_machine), &other, sizeof other);
  write_file(app / "Contents/MacOS/Zozovezor", b, 0755);
  sign();
  EXPECT_EQ(verify(), "update_bundle_mismatch");
}

TEST_F(Bundle, ExecutablesWithoutHardeningAreRefused) {
  std::string b = read_all(VD_UPDATE_TEST_PROGRAM);
  Elf64_Ehdr eh;
  std::memcpy(&eh, b.data(), sizeof eh);
  for (size_t i = 0; i < eh.e_phnum; ++i) {
    Elf64_Phdr ph;
    std::memcpy(&ph, b.data() + eh.e_phoff + i * sizeof ph, sizeof ph);
    if (ph.p_type == PT_GNU_STACK) ph.p_flags |= PF_X;
    std::memcpy(b.data() + eh.e_phoff + i * sizeof ph, &ph, sizeof ph);
  }
  write_file(app / "Contents/Resources/viduza-dazo", b, 0755);
  sign();
  EXPECT_EQ(verify(), "update_bundle_verification_failed");
}

TEST_F(Bundle, InfoAndRuntimeMustMatchTheRelease) {
  using Edit = std::function<void()>;
  struct Case { const char* name; Edit edit; };
  const std::vector<Case> cases = {
      {"other identifier", [&] { build(Object{{"CFBundleIdentifier", Value("com.vidazir.zozovezor.prd")}}); }},
      {"other version", [&] { build(Object{{"CFBundleShortVersionString", Value("2.1.1")}}); }},
      {"build label too short", [&] {
         build(Object{{"ViduzaDazoBuild", Value("2.1.0-" + std::string(kRevision).substr(0, 7))}}); }},
      {"build label without dash", [&] { build(Object{{"ViduzaDazoBuild", Value("2.1.0")}}); }},
      {"executable path", [&] { build(Object{{"CFBundleExecutable", Value("../MacOS/Zozovezor")}}); }},
      {"identity the release lacks", [&] {
         build(Object{{"ZozovezorReleaseIdentity",
                       Value(Object{{"schemaVersion", Value(uint64_t{1})},
                                    {"candidateId", Value("0123abcd-0123-4567-89ab-0123456789ab")},
                                    {"inputsSha256", Value(std::string(64, 'a'))}, {"kind", Value("standard")}})}});
       }},
      {"runtime on another host", [&] {
         write_file(app / "Contents/Resources/runtime-release.json",
                    Value(Object{{"sha256", Value(release.runtime.sha256)}, {"bytes", Value(release.runtime.bytes)},
                                 {"url", Value("https://elsewhere.test/runtime/r")}}).to_compact());
         sign(); }},
  };
  for (const auto& c : cases) {
    c.edit();
    EXPECT_EQ(verify(), "update_bundle_mismatch") << c.name;
  }
}

TEST_F(Bundle, ReleaseIdentityIsCheckedInEveryBundleAndTheEngine) {
  vd::build_info::Identity identity{1, "0123abcd-0123-4567-89ab-0123456789ab", std::string(64, 'a'), "standard"};
  release.identity = identity;
  Object with_identity{{"ZozovezorReleaseIdentity", vd::json::to_value(identity)}};
  build(with_identity);
  EXPECT_EQ(verify(), "ok");

  // A login item of another build.
  auto item = app / "Contents/Library/LoginItems/Vezaravadi.app/Contents/Info.plist";
  auto other = plist(with_identity);
  other["CFBundleVersion"] = Value("16");
  write_file(item, info_plist(other));
  sign();
  EXPECT_EQ(verify(), "update_bundle_mismatch");

  // The engine reports another identity.
  build(with_identity);
  auto reported = release.build_info();
  reported.identity->inputs_sha256 = std::string(64, 'b');
  write_file(app / "Contents/Resources/viduza-dazo.json", vd::json::to_compact(reported));
  sign();
  EXPECT_EQ(verify(), "update_bundle_mismatch");
}

TEST_F(Bundle, RequireNewerReadsTheInstalledBundle) {
  auto candidate = release.build_info();
  EXPECT_EQ(bundle::require_newer(app, candidate, "stg").error(), "update_no_new_version");
  candidate.version = "2.2.0";
  EXPECT_TRUE(bundle::require_newer(app, candidate, "stg"));
  EXPECT_EQ(bundle::require_newer(dir / "missing.app", candidate, "stg").error(), "update_io");
}

}  // namespace
}  // namespace desktop::desktop_update

namespace desktop::desktop_update {
namespace {

namespace fs = std::filesystem;

// The bundle this build made: its property lists, read as every program reads them, carry the
// build identity the programs were built with, in the application and in both login items.
TEST(BuiltBundle, InfoPlistsCarryTheBuildIdentity) {
  const fs::path app = VD_BUNDLE_DIR;
  const auto own = vd::build_info::current();
  for (const fs::path& bundle : {app, app / "Contents/Library/LoginItems/Dadoduvovo.app",
                                app / "Contents/Library/LoginItems/Vezaravadi.app"}) {
    auto read = bundle::build_info(bundle);
    ASSERT_TRUE(read) << bundle << ": " << read.error();
    EXPECT_EQ(*read, own) << bundle;
  }
  // The newer-than check of an install request reads the installed bundle the same way.
  auto newer = own;
  newer.version = "999.0.0";
  EXPECT_TRUE(bundle::require_newer(app, newer, "prd"));
  EXPECT_EQ(bundle::require_newer(app, own, "prd").error(), "update_no_new_version");
}

}  // namespace
}  // namespace desktop::desktop_update
