// The launcher in an application bundle whose engine is a shell script: the script answers
// the profile lookup with a fixed folder and otherwise prints its arguments and environment,
// so each case shows exactly what the engine would receive.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/subprocess.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

const char* kFailure = "Zozovezor launcher could not use the managed app profile.\n";

class Launcher : public ::testing::Test {
 protected:
  void SetUp() override { make_bundle("com.vidazir.zozovezor.prd"); }

  void make_bundle(const std::string& identifier) {
    fs::create_directories(resources() / "runtime");
    fs::create_directories(profile());
    std::ofstream(bundle() / "Contents" / "Info.plist", std::ios::trunc)
        << "<plist version=\"1.0\"><dict><key>CFBundleIdentifier</key><string>" << identifier
        << "</string></dict></plist>";
    std::ofstream(resources() / "runtime" / "runtime-manifest.json") << "{}";
    std::ofstream(resources() / "viduza-dazo", std::ios::trunc)
        << "#!/bin/sh\n"
        << "if [ \"$1\" = config ] && [ \"$2\" = resolve-root ]; then echo '\"" << profile().string()
        << "\"'; echo \"$@\" > '" << (home() / "resolve-args").string() << "'; exit 0; fi\n"
        << "for a in \"$@\"; do echo \"arg=$a\"; done\n"
        << "env | sort | sed 's/^/env=/'\n";
    fs::permissions(resources() / "viduza-dazo", fs::perms::owner_all);
    fs::copy_file(VD_LAUNCHER_BINARY, resources() / "viduza-dazo-launcher", fs::copy_options::overwrite_existing);
  }

  fs::path home() const { return dir_.path(); }
  fs::path bundle() const { return home() / "Zozovezor.app"; }
  fs::path resources() const { return bundle() / "Contents" / "Resources"; }
  fs::path profile() const { return home() / "profile"; }

  vd::SubprocessResult launch(std::vector<std::string> args, std::vector<std::string> env = {},
                              fs::path program = {}) {
    if (program.empty()) program = resources() / "viduza-dazo-launcher";
    args.insert(args.begin(), program.string());
    env.push_back("HOME=" + home().string());
    env.push_back("PATH=/usr/bin:/bin");
    vd::Subprocess p{.argv = args, .env = env, .time_limit = std::chrono::seconds(30)};
    auto r = p.run();
    EXPECT_TRUE(r.ok());
    return r.ok() ? *r : vd::SubprocessResult{};
  }

  static std::vector<std::string> lines(const std::string& text, const std::string& prefix) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
      const auto end = text.find('\n', start);
      const std::string line = text.substr(start, end - start);
      if (line.starts_with(prefix)) out.push_back(line.substr(prefix.size()));
      if (end == std::string::npos) break;
      start = end + 1;
    }
    return out;
  }

  vd::test::TempDir dir_;
};

TEST_F(Launcher, ArgumentsGetTheProfileConfigurationUnlessVersionAlone) {
  const std::string settings = (profile() / "settings.json").string();
  struct Case {
    std::vector<std::string> user;
    bool settingsExist;
    std::vector<std::string> engineArgs;  // empty: the launcher fails
  };
  const std::vector<Case> cases{
      {{"--version"}, false, {"--version"}},
      {{"-V"}, false, {"-V"}},
      {{"--build-info"}, false, {"--build-info"}},
      {{"transcribe", "--help"}, false, {"--config", settings, "transcribe", "--help"}},
      {{"--version", "extra"}, false, {"--config", settings, "--version", "extra"}},
      {{"manual"}, false, {"--config", settings, "manual"}},
      {{"transcribe"}, false, {}},
      {{}, false, {}},
      {{"recorder", "status", "a b"}, true, {"--config", settings, "recorder", "status", "a b"}},
      {{}, true, {"--config", settings}},
  };
  for (const auto& c : cases) {
    fs::remove(profile() / "settings.json");
    if (c.settingsExist) std::ofstream(profile() / "settings.json") << "{}";
    const auto r = launch(c.user);
    std::string name;
    for (const auto& a : c.user) name += a + " ";
    if (c.engineArgs.empty()) {
      // Without a settings file the profile was never created: the second line says how to create it.
      EXPECT_EQ(r.exit_code, 1) << name;
      EXPECT_EQ(r.stderr_data, std::string(kFailure) + "Its settings file " + settings +
                                   " does not exist yet: open the Zozovezor desktop app once to create the profile, "
                                   "then run the command again.\n")
          << name;
      EXPECT_EQ(r.stdout_data, "") << name;
    } else {
      EXPECT_EQ(r.exit_code, 0) << name << r.stderr_data;
      EXPECT_EQ(lines(r.stdout_data, "arg="), c.engineArgs) << name;
    }
  }
}

TEST_F(Launcher, EngineGetsOnlyTheFixedEnvironment) {
  std::ofstream(profile() / "settings.json") << "{}";
  const auto r = launch({"recorder", "status"}, {"OPENAI_API_KEY=sk-secret", "LANG=en_US.UTF-8", "TMPDIR=/tmp/x",
                                                 "XDG_DATA_HOME=" + (home() / "data").string()});
  ASSERT_EQ(r.exit_code, 0) << r.stderr_data;
  auto env = lines(r.stdout_data, "env=");
  // The shell adds PWD, SHLVL and "_" of its own.
  std::erase_if(env, [](const std::string& e) { return e.starts_with("PWD=") || e.starts_with("SHLVL=") || e.starts_with("_="); });
  EXPECT_EQ(env, (std::vector<std::string>{"HOME=" + home().string(), "LANG=en_US.UTF-8",
                                           "PATH=/usr/bin:/bin:/usr/sbin:/sbin", "TMPDIR=/tmp/x",
                                           "VIDUZA_DAZO_BUNDLED_RUNTIME=" + (resources() / "runtime").string(),
                                           "VIDUZA_DAZO_RESOURCE_ROOT=" + resources().string(),
                                           "VIDUZA_DAZO_SKIP_CLI_CHECK=1",
                                           // The user's folders: caches, logs and runtime locks as the desktop's.
                                           "XDG_DATA_HOME=" + (home() / "data").string()}));
  // The profile lookup used the Application Support folder of this user.
  std::ifstream resolve(home() / "resolve-args");
  std::string resolveArgs;
  std::getline(resolve, resolveArgs);
  EXPECT_EQ(resolveArgs, "config resolve-root --support " + (home() / "data").string() +
                             " --identifier com.vidazir.zozovezor.prd");

  const auto bare = launch({"recorder", "status"});
  EXPECT_TRUE(lines(bare.stdout_data, "env=LANG").empty());
  EXPECT_TRUE(lines(bare.stdout_data, "env=TMPDIR").empty());
}

TEST_F(Launcher, RuntimeReleaseSelectsTheInstalledRuntime) {
  std::ofstream(profile() / "settings.json") << "{}";
  const std::string sha(64, 'a');
  struct Case {
    std::string release;  // content of runtime-release.json
    bool manifest;
    std::string runtime;  // empty: failure
  };
  const std::vector<Case> cases{
      {R"({"sha256":")" + sha + R"("})", false, (profile() / "local-assets" / sha).string()},
      {R"({"sha256":")" + sha + R"("})", true, (profile() / "local-assets" / sha).string()},
      {R"({"sha256":")" + std::string(63, 'a') + R"("})", true, ""},
      {R"({"sha256":")" + std::string(63, 'a') + "A" + R"("})", true, ""},
      {R"({"other":1})", true, ""},
      {R"({"sha256":)", true, ""},
      {"", false, ""},  // neither file
  };
  for (const auto& c : cases) {
    fs::remove(resources() / "runtime-release.json");
    fs::remove(resources() / "runtime" / "runtime-manifest.json");
    if (!c.release.empty()) std::ofstream(resources() / "runtime-release.json") << c.release;
    if (c.manifest) std::ofstream(resources() / "runtime" / "runtime-manifest.json") << "{}";
    const auto r = launch({"recorder", "status"});
    if (c.runtime.empty()) {
      EXPECT_EQ(r.exit_code, 1) << c.release;
      EXPECT_EQ(r.stderr_data, kFailure) << c.release;
    } else {
      EXPECT_EQ(lines(r.stdout_data, "env=VIDUZA_DAZO_BUNDLED_RUNTIME="), std::vector<std::string>{c.runtime})
          << c.release;
    }
  }
}

TEST_F(Launcher, FoundThroughALinkButNotAsACopyOutsideTheBundle) {
  std::ofstream(profile() / "settings.json") << "{}";
  fs::create_directories(home() / "bin");
  fs::create_symlink(resources() / "viduza-dazo-launcher", home() / "bin" / "zozovezor");
  const auto linked = launch({"recorder", "status"}, {}, home() / "bin" / "zozovezor");
  EXPECT_EQ(linked.exit_code, 0) << linked.stderr_data;
  fs::copy_file(resources() / "viduza-dazo-launcher", home() / "bin" / "copy");
  const auto copied = launch({"recorder", "status"}, {}, home() / "bin" / "copy");
  EXPECT_EQ(copied.exit_code, 1);
  EXPECT_EQ(copied.stderr_data, kFailure);
}

TEST_F(Launcher, LegacyIdentifierNamesTheLauncherAndVerificationProfileGetsItsLockRoot) {
  make_bundle("com.vuradizozez.viduza-dazo.desktop");
  std::ofstream(profile() / "settings.json") << "{}";
  const auto legacy = launch({"recorder", "status"});
  EXPECT_EQ(lines(legacy.stdout_data, "env=VIDUZA_DAZO_CLI_LAUNCHER="),
            std::vector<std::string>{(resources() / "viduza-dazo-launcher").string()});
  EXPECT_TRUE(lines(legacy.stdout_data, "env=VIDUZA_DAZO_SKIP_CLI_CHECK").empty());

  // A development build with its own profile under .dev: no engine lookup, a lock root, and
  // the shared usage lock file beside the profile.
  make_bundle("com.vuradizozez.viduza-dazo.desktop.dev-0123456789");
  const fs::path dev = home() / ".dev" / "profile";
  fs::create_directories(dev);
  std::ofstream(dev / "settings.json") << "{}";
  std::ofstream(resources() / "verification-profile.json") << "\"" << dev.string() << "\"";
  fs::remove(home() / "resolve-args");
  const auto verified = launch({"recorder", "status"});
  EXPECT_EQ(verified.exit_code, 0) << verified.stderr_data;
  EXPECT_EQ(lines(verified.stdout_data, "arg="),
            (std::vector<std::string>{"--config", (dev / "settings.json").string(), "recorder", "status"}));
  EXPECT_EQ(lines(verified.stdout_data, "env=VIDUZA_DAZO_RUNTIME_LOCK_ROOT="),
            std::vector<std::string>{(dev / "runtime-locks").string()});
  EXPECT_FALSE(fs::exists(home() / "resolve-args"));
  EXPECT_TRUE(fs::exists(home() / ".dev" / "profile-use.lock"));

  // A verification path outside a .dev folder is refused.
  std::ofstream(resources() / "verification-profile.json", std::ios::trunc)
      << "\"" << (home() / "dev" / "profile").string() << "\"";
  EXPECT_EQ(launch({"recorder", "status"}).stderr_data, kFailure);
}

}  // namespace
