#pragma once
// A new temporary home holding an installed application bundle (the headless probe as the
// desktop's program, the real engine, the real agent and the real login starter), the desktop's
// state folder and managed profile inside that home, and a private sound server that every
// program finds through HOME alone (~/.config/pulse/client.conf). Programs the tests start
// outlive their commands (the agent, its recorder); the fixture ends each of them by process id.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <algorithm>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "common/files.hpp"
#include "common/hash.hpp"
#include "common/json.hpp"
#include "common/subprocess.hpp"
#include "support/eventually.hpp"
#include "support/pulse_server.hpp"
#include "support/temp_dir.hpp"

namespace vd::desktop_test {

namespace fs = std::filesystem;

class AgentBundle : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists("/usr/bin/pulseaudio")) GTEST_SKIP() << "pulseaudio missing";
    server_ = vd::test::PulseServer::start();
    ASSERT_TRUE(server_);
    fs::create_directories(home() / ".config" / "pulse");
    std::ofstream(home() / ".config" / "pulse" / "client.conf")
        << "default-server = " << server_->server() << "\nautospawn = no\n";
    const fs::path macos = bundle() / "Contents" / "MacOS";
    fs::create_directories(macos);
    fs::copy_file(VD_PROBE_BINARY, macos / "zozovezor-desktop-probe");
    fs::create_directories(bundle() / "Contents" / "Resources");
    fs::create_symlink(VD_ENGINE_BINARY, bundle() / "Contents" / "Resources" / "viduza-dazo");
    fs::create_directories(agent_program().parent_path());
    fs::copy_file(VD_AGENT_BINARY, agent_program());
    const fs::path starter = bundle() / "Contents/Library/LoginItems/Vezaravadi.app";
    fs::create_directories(starter / "Contents" / "MacOS");
    fs::copy_file(VD_STARTER_BINARY, starter / "Contents" / "MacOS" / "Vezaravadi");
    std::ofstream(starter / "Contents" / "Info.plist")
        << "<plist version=\"1.0\"><dict><key>CFBundleIdentifier</key>"
        << "<string>com.vidazir.zozovezor.prd.login</string></dict></plist>\n";
    std::ofstream(bundle() / "Contents" / "Info.plist")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
        << "  <key>CFBundleIdentifier</key><string>com.vidazir.zozovezor.prd</string>\n"
        << "</dict>\n</plist>\n";
  }

  void TearDown() override {
    // Everything still running from this home: the agent and its recorder.
    for (int round = 0; round < 3; ++round) {
      for (int pid : processes_of_home()) ::kill(pid, SIGKILL);
    }
    vd::test::eventually([&] { return processes_of_home().empty(); });
  }

  // A fresh profile as the desktop makes it at its first start, its service terms accepted with
  // diagnostics off, and a recording root whose one source is the microphone.
  void accept_terms() {
    ASSERT_EQ(ok("accept_service_terms", R"({"version":"2026-11-20","diagnostics":false})").is_object(), true);
    fs::create_directories(recording_root());
    std::ofstream(recording_root() / "sources.json")
        << R"({"version":1,"revision":1,"saved_at_unix_ms":1,"sources":[)"
        << R"({"source":{"source":"microphone"},"display_name":"Microphone","enabled":true}]})";
  }

  fs::path home() const { return dir_.path(); }
  fs::path bundle() const { return home() / "Zozovezor.app"; }
  fs::path agent_program() const {
    return bundle() / "Contents/Library/LoginItems/Dadoduvovo.app/Contents/MacOS/dadoduvovo";
  }
  fs::path desktop_state() const { return home() / "desktop-state"; }
  fs::path profile() const { return home() / "data" / "zozovezor"; }
  fs::path settings() const { return profile() / "settings.json"; }
  fs::path state() const { return profile() / "state"; }
  fs::path recording_root() const { return profile() / "recording"; }

  std::vector<std::string> env() const {
    return {"HOME=" + home().string(),
            "XDG_DATA_HOME=" + (home() / "data").string(),
            "XDG_CONFIG_HOME=" + (home() / ".config").string(),
            "XDG_CACHE_HOME=" + (home() / "cache").string(),
            "XDG_STATE_HOME=" + (home() / "state").string(),
            "PATH=/usr/bin:/bin",
            "TZ=UTC",
            "VIDUZA_DAZO_DESKTOP_STATE_DIR=" + desktop_state().string()};
  }

  vd::SubprocessResult probe(const std::string& command, const std::string& args = "{}") {
    auto environment = env();
    for (const std::string& extra : probe_env_) {
      const std::string name = extra.substr(0, extra.find('=') + 1);
      std::erase_if(environment, [&](const std::string& e) { return e.starts_with(name); });
      environment.push_back(extra);
    }
    vd::Subprocess p{.argv = {(bundle() / "Contents/MacOS/zozovezor-desktop-probe").string(), command, args},
                     .env = environment,
                     .working_dir = home(),
                     .time_limit = std::chrono::seconds(120)};
    auto r = p.run();
    EXPECT_TRUE(r.ok());
    return r.ok() ? *r : vd::SubprocessResult{};
  }
  // Variables of the probe's environment in place of env()'s, or besides them.
  std::vector<std::string> probe_env_;
  vd::json::Value ok(const std::string& command, const std::string& args = "{}") {
    const auto r = probe(command, args);
    EXPECT_EQ(r.exit_code, 0) << command << ": " << r.stderr_data;
    auto v = vd::json::parse(r.stdout_data);
    EXPECT_TRUE(v.ok()) << r.stdout_data;
    return v.ok() ? *v : vd::json::Value();
  }
  std::string failure(const std::string& command, const std::string& args = "{}") {
    const auto r = probe(command, args);
    EXPECT_EQ(r.exit_code, 1) << command << ": " << r.stdout_data;
    std::string text = r.stderr_data;
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }

  // The engine run directly on the profile, as a user's shell would.
  vd::SubprocessResult engine(std::vector<std::string> args) {
    args.insert(args.begin(), {VD_ENGINE_BINARY, "--config", settings().string()});
    vd::Subprocess p{.argv = args, .env = {"HOME=" + home().string(), "PATH=/usr/bin:/bin"},
                     .time_limit = std::chrono::seconds(60)};
    auto r = p.run();
    EXPECT_TRUE(r.ok());
    return r.ok() ? *r : vd::SubprocessResult{};
  }
  // The recorder's status answer, or null when no recorder answers.
  vd::json::Value recorder_status() {
    const auto r = engine({"recorder", "status", "--json"});
    if (r.exit_code != 0) return {};
    auto v = vd::json::parse(r.stdout_data);
    return v.ok() ? *v : vd::json::Value();
  }
  static std::string text_at(const vd::json::Value& v, std::string_view outer, std::string_view inner) {
    const auto* o = v.find(outer);
    const auto* i = o != nullptr ? o->find(inner) : nullptr;
    return i != nullptr && i->as_string() ? *i->as_string() : "";
  }

  // The owner identity of the bundle's engine and agent serving the profile.
  std::string expected_owner() const {
    auto engine_bytes = vd::read_file(VD_ENGINE_BINARY, 1ull << 30);
    auto agent_bytes = vd::read_file(agent_program(), 1ull << 30);
    return vd::sha256_hex(*engine_bytes + settings().string() + *agent_bytes);
  }

  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  // Processes whose command line or program lies in this home.
  std::vector<int> processes_of_home() const {
    std::vector<int> out;
    std::error_code ec;
    const std::string mark = home().string();
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
      const std::string name = entry.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      auto cmdline = vd::read_file(entry.path() / "cmdline");
      auto stat = vd::read_file(entry.path() / "stat");
      if (!cmdline.ok() || !stat.ok()) continue;
      const auto close = stat->rfind(')');
      if (close == std::string::npos || close + 2 >= stat->size() || (*stat)[close + 2] == 'Z') continue;
      if (cmdline->find(mark) != std::string::npos) out.push_back(std::stoi(name));
    }
    return out;
  }

  // What still runs from this home, one line a process ("<pid> <state> ppid <ppid>: <command
  // line>"), empty when nothing does: a failed check names what outlived a stop.
  std::string described_processes_of_home() const {
    std::string out;
    for (int pid : processes_of_home()) {
      const fs::path proc = fs::path("/proc") / std::to_string(pid);
      std::string cmdline = read(proc / "cmdline");
      std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
      // stat: "<pid> (<name>) <state> <ppid> ..."
      const std::string stat = read(proc / "stat");
      std::istringstream fields(stat.substr(stat.rfind(')') + 1));
      std::string state, ppid;
      fields >> state >> ppid;
      out += std::to_string(pid) + " " + state + " ppid " + ppid + ": " + cmdline + "\n";
    }
    return out;
  }

  vd::test::TempDir dir_;
  std::unique_ptr<vd::test::PulseServer> server_;
};

}  // namespace vd::desktop_test
