#pragma once
// The real desktop window in a temporary home: the environment its programs see, and one run of
// the test build under a virtual display and a private session bus with a page script in its
// main window.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "common/subprocess.hpp"
#include "support/temp_dir.hpp"

namespace vd::shell_test {

namespace fs = std::filesystem;

inline std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// Every folder of the user's in `home`, the bundle's resources in `resources`.
inline std::vector<std::string> home_environment(const fs::path& home, const fs::path& resources) {
  return {"HOME=" + home.string(),
          "XDG_DATA_HOME=" + (home / "data").string(),
          "XDG_CONFIG_HOME=" + (home / "config").string(),
          "XDG_CACHE_HOME=" + (home / "cache").string(),
          "XDG_STATE_HOME=" + (home / "state").string(),
          "XDG_RUNTIME_DIR=" + (home / "runtime").string(),
          "PATH=/usr/bin:/bin",
          "TZ=UTC",
          "LANG=C.UTF-8",
          "VIDUZA_DAZO_RESOURCE_ROOT=" + resources.string(),
          "VIDUZA_DAZO_DESKTOP_STATE_DIR=" + (home / "desktop-state").string(),
          // Containers run the tests as root, where WebKit's sandbox cannot start.
          "WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1"};
}

// The private runtime folder (XDG_RUNTIME_DIR) of `home`.
inline void make_runtime_dir(const fs::path& home) {
  fs::create_directories(home / "runtime");
  fs::permissions(home / "runtime", fs::perms::owner_all);
}

// Runs `program` (a test build of the desktop program) with `env` until its page script reports:
// the script is written to `home`/page.js, the page's result goes to `home`/result.json and the
// window's screenshots to `screenshot` (further ones named after it).
inline Result<SubprocessResult, SubprocessError> run_window(const fs::path& program, std::vector<std::string> env,
                                                            const fs::path& home, const std::string& script,
                                                            const fs::path& screenshot, std::chrono::minutes limit) {
  std::ofstream(home / "page.js") << script;
  env.push_back("ZOZOVEZOR_TEST_SCRIPT=" + (home / "page.js").string());
  env.push_back("ZOZOVEZOR_TEST_RESULT=" + (home / "result.json").string());
  env.push_back("ZOZOVEZOR_TEST_SCREENSHOT=" + screenshot.string());
  const Subprocess shell{.argv = {"/usr/bin/xvfb-run", "-a", "-s", "-screen 0 1600x1200x24", "/usr/bin/dbus-run-session",
                                  "--", program.string()},
                         .env = std::move(env),
                         .working_dir = home,
                         .time_limit = limit};
  return shell.run();
}

// The folder the window tests keep their screenshots in, made when missing.
inline fs::path artefacts_dir() {
  const fs::path artefacts = fs::path(VD_BINARY_DIR) / "test-artifacts";
  fs::create_directories(artefacts);
  return artefacts;
}

// A temporary home whose bundle resources hold the engine, and the managed profile in it.
class WindowHome : public ::testing::Test {
 protected:
  fs::path home() const { return dir_.path(); }
  fs::path resources() const { return home() / "Resources"; }
  fs::path engine() const { return resources() / "viduza-dazo"; }
  fs::path profile() const { return home() / "data" / "zozovezor"; }

  virtual std::vector<std::string> environment() const { return home_environment(home(), resources()); }

  SubprocessResult run(std::vector<std::string> argv) {
    Subprocess p{.argv = std::move(argv), .env = environment(), .working_dir = home(), .time_limit = std::chrono::minutes(2)};
    auto r = p.run();
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().text);
    return r.ok() ? *r : SubprocessResult{};
  }
  void probe(const std::string& command, const std::string& args) {
    const auto r = run({VD_PROBE_BINARY, command, args});
    ASSERT_EQ(r.exit_code, 0) << command << ": " << r.stdout_data << r.stderr_data;
  }
  // A profile past its terms and setup that transcribes and writes in English.
  void english_profile() {
    probe("connection", "{}");
    probe("accept_service_terms", R"({"version":"2026-11-20","diagnostics":false})");
    probe("save_initial_setup_state", R"({"answers":{"complete":true,"language":"en","retention_hours":24}})");
    auto settings = json::parse(read(profile() / "settings.json"));
    ASSERT_TRUE(settings.ok());
    json::Object object = *settings->as_object();
    object["transcription_language"] = json::Value("en");
    object["generation_language"] = json::Value("en");
    std::ofstream(profile() / "settings.json") << json::Value(std::move(object)).to_pretty();
  }

  test::TempDir dir_;
};

}  // namespace vd::shell_test
