#pragma once
// A temporary HOME holding an application bundle laid out as installed (engine, agent and
// login starter inside Zozovezor.app), a fresh profile, and a private sound server that the
// engine's recorder finds through HOME alone (~/.config/pulse/client.conf).

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/files.hpp"
#include "common/json.hpp"
#include "common/subprocess.hpp"
#include "support/eventually.hpp"
#include "support/pulse_server.hpp"
#include "support/temp_dir.hpp"

namespace vd::agent_test {

namespace fs = std::filesystem;

// One long-running program on a thread of the test.
class Program {
 public:
  Program(std::vector<std::string> argv, std::vector<std::string> env) {
    thread_ = std::thread([this, argv = std::move(argv), env = std::move(env)] {
      vd::Subprocess p{.argv = argv, .env = env, .time_limit = std::chrono::seconds(240),
                       .on_started = [this](int pid) { pid_.store(pid); }};
      auto r = p.run();
      if (r.ok()) result_ = *r;
      done_.store(true);
    });
    vd::test::eventually([&] { return pid_.load() > 0 || done_.load(); });
  }
  ~Program() {
    if (!done_.load() && pid_.load() > 0) ::kill(pid_.load(), SIGKILL);
    if (thread_.joinable()) thread_.join();
  }
  int pid() const { return pid_.load(); }
  bool done() const { return done_.load(); }
  void signal(int sig) { ::kill(pid_.load(), sig); }
  const vd::SubprocessResult& finish() {
    thread_.join();
    return result_;
  }

 private:
  std::thread thread_;
  std::atomic<int> pid_{0};
  std::atomic<bool> done_{false};
  vd::SubprocessResult result_{};
};

class AgentFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = vd::test::PulseServer::start();
    ASSERT_TRUE(server_);
    fs::create_directories(home() / ".config" / "pulse");
    std::ofstream(home() / ".config" / "pulse" / "client.conf")
        << "default-server = " << server_->server() << "\nautospawn = no\n";
    make_bundle();
    const auto init = engine({"config", "initialize", "--root", profile().string()});
    ASSERT_EQ(init.exit_code, 0) << init.stderr_data;
    fs::create_directories(recording_root());
    std::ofstream(recording_root() / "sources.json")
        << R"({"version":1,"revision":1,"saved_at_unix_ms":1,"sources":[)"
        << R"({"source":{"source":"microphone"},"display_name":"Microphone","enabled":true}]})";
  }

  void make_bundle() {
    const fs::path resources = bundle() / "Contents" / "Resources";
    fs::create_directories(resources);
    fs::create_symlink(VD_ENGINE_BINARY, resources / "viduza-dazo");
    const fs::path agent_dir = bundle() / "Contents/Library/LoginItems/Dadoduvovo.app/Contents/MacOS";
    fs::create_directories(agent_dir);
    fs::copy_file(VD_AGENT_BINARY, agent_dir / "dadoduvovo");
#ifdef VD_STARTER_BINARY
    const fs::path starter = bundle() / "Contents/Library/LoginItems/Vezaravadi.app";
    fs::create_directories(starter / "Contents" / "MacOS");
    fs::copy_file(VD_STARTER_BINARY, starter / "Contents" / "MacOS" / "Vezaravadi");
    std::ofstream(starter / "Contents" / "Info.plist")
        << "<plist version=\"1.0\"><dict><key>CFBundleIdentifier</key>"
        << "<string>com.vidazir.zozovezor.prd.login</string></dict></plist>\n";
#endif
    std::ofstream(bundle() / "Contents" / "Info.plist")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
        << "  <key>CFBundleIdentifier</key><string>com.vidazir.zozovezor.prd</string>\n"
        << "  <key>CFBundleShortVersionString</key><string>1.2.3</string>\n"
        << "  <key>CFBundleVersion</key><string>45</string>\n"
        << "  <key>ZozovezorEnvironment</key><string>prd</string>\n"
        << "</dict>\n</plist>\n";
  }

  fs::path home() const { return dir_.path(); }
  fs::path bundle() const { return home() / "Zozovezor.app"; }
  fs::path agent_binary() const {
    return bundle() / "Contents/Library/LoginItems/Dadoduvovo.app/Contents/MacOS/dadoduvovo";
  }
  fs::path profile() const { return profile_dir_.empty() ? home() / "profile" : profile_dir_; }
  fs::path state() const { return profile() / "state"; }
  fs::path recording_root() const { return profile() / "recording"; }

  // A Japanese session: where a profile names no display language, the agent speaks the system's.
  std::vector<std::string> base_env() const {
    return {"HOME=" + home().string(), "PATH=/usr/bin:/bin", "SECRET_API_KEY=do-not-pass", "LANGUAGE=ja"};
  }

  vd::SubprocessResult engine(std::vector<std::string> args) {
    args.insert(args.begin(), VD_ENGINE_BINARY);
    vd::Subprocess p{.argv = args, .env = base_env(), .time_limit = std::chrono::seconds(30)};
    auto r = p.run();
    EXPECT_TRUE(r.ok());
    return r.ok() ? *r : vd::SubprocessResult{};
  }

  std::unique_ptr<Program> start_agent(std::vector<std::string> args, std::vector<std::string> extra_env = {}) {
    args.insert(args.begin(), agent_binary().string());
    auto env = base_env();
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    return std::make_unique<Program>(args, env);
  }

  // agent-status.json as a value tree (null when missing or unreadable).
  vd::json::Value status_file() const {
    auto bytes = vd::read_file(state() / "agent-status.json");
    if (!bytes.ok()) return {};
    auto parsed = vd::json::parse(*bytes);
    return parsed.ok() ? *parsed : vd::json::Value{};
  }
  std::string status_title() const {
    const auto v = status_file();
    const auto* t = v.find("title");
    return t && t->as_string() ? *t->as_string() : "";
  }

  // The pid of the process holding the recorder's socket, from the recorder's runtime lock
  // holder: the `recorder run` child of `agent_pid`.
  static int recorder_child(int agent_pid) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
      const std::string name = entry.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      auto stat = vd::read_file(entry.path() / "stat");
      auto cmdline = vd::read_file(entry.path() / "cmdline");
      if (!stat.ok() || !cmdline.ok()) continue;
      const auto close = stat->rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream fields(stat->substr(close + 2));
      std::string state;
      int ppid = 0;
      fields >> state >> ppid;
      if (ppid != agent_pid || state == "Z") continue;
      if (cmdline->find(std::string("recorder\0run", 12)) != std::string::npos) return std::stoi(name);
    }
    return 0;
  }

  static std::vector<std::string> environ_of(int pid) {
    auto bytes = vd::read_file("/proc/" + std::to_string(pid) + "/environ");
    std::vector<std::string> out;
    if (!bytes.ok()) return out;
    std::string current;
    for (char c : *bytes) {
      if (c == '\0') {
        out.push_back(current);
        current.clear();
      } else {
        current += c;
      }
    }
    return out;
  }

  vd::test::TempDir dir_;
  fs::path profile_dir_;  // set before SetUp to use another profile folder
  std::unique_ptr<vd::test::PulseServer> server_;
};

}  // namespace vd::agent_test
