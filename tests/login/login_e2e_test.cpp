// The login starter at login: it opens the agent for the managed profile, resumes a paused
// recorder of its own, records the outcome in login-start.json, skips a deferred session,
// leaves another installation's recorder alone and waits for a stop in progress.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "agent/agent_fixture.hpp"
#include "common/file_lock.hpp"
#include "support/files.hpp"
#include "support/flatpak_sandbox.hpp"
#include "support/login_session.hpp"
#include "support/wav_bytes.hpp"

namespace {

namespace fs = std::filesystem;
using vd::agent_test::AgentFixture;
using vd::agent_test::Program;
using vd::test::eventually;

bool alive(int pid) {
  auto stat = vd::read_file("/proc/" + std::to_string(pid) + "/stat");
  if (!stat.ok()) return false;
  const auto close = stat->rfind(')');
  return close != std::string::npos && stat->substr(close + 2, 1) != "Z";
}

// Answers every status request with a recorder of another installation.
class ForeignRecorder {
 public:
  explicit ForeignRecorder(const fs::path& root) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = (root / "recorder.sock").string();
    std::memcpy(address.sun_path, path.c_str(), path.size());
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(fd_, 8), 0);
    const std::string answer =
        R"({"result":"status","status":{"owner":"someone-else","recording_root":")" + root.string() + "\"}}\n";
    thread_ = std::thread([this, answer] {
      for (;;) {
        const int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        char buffer[256];
        (void)::read(c, buffer, sizeof buffer);
        (void)::send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
        ::close(c);
      }
    });
  }
  ~ForeignRecorder() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }

 private:
  int fd_ = -1;
  std::thread thread_;
};

class LoginStart : public AgentFixture {
 protected:
  // The session's XDG_DATA_HOME, where the managed profile lies.
  virtual fs::path data_home() const { return home() / ".local/share"; }
  void SetUp() override {
    // The managed profile is where the engine places the production application's profile.
    const auto resolved = engine({"config", "resolve-root", "--support", data_home().string(),
                                  "--identifier", "com.vidazir.zozovezor.prd"});
    ASSERT_EQ(resolved.exit_code, 0) << resolved.stderr_data;
    auto path = vd::json::from_text<std::string>(resolved.stdout_data);
    ASSERT_TRUE(path.ok());
    profile_dir_ = *path;
    AgentFixture::SetUp();
  }

  fs::path starter() const { return bundle() / "Contents/Library/LoginItems/Vezaravadi.app/Contents/MacOS/Vezaravadi"; }

  vd::SubprocessResult run_starter(std::vector<std::string> extra_env = {}) {
    auto env = base_env();
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    Program p({starter().string()}, env);
    return p.finish();
  }

  vd::json::Value result_file() const {
    auto bytes = vd::read_file(state() / "login-start.json");
    if (!bytes.ok()) return {};
    auto parsed = vd::json::parse(*bytes);
    return parsed.ok() ? *parsed : vd::json::Value{};
  }

  std::string session_key() const {
    auto boot = vd::read_file("/proc/sys/kernel/random/boot_id").value_or("");
    boot.pop_back();
    const auto session = std::stoul(vd::read_file("/proc/self/sessionid").value_or("0"));
    return boot + ":" + std::to_string(static_cast<std::int32_t>(static_cast<std::uint32_t>(session)));
  }

  std::string recorder_state() {
    return engine({"recorder", "status", "--config", (profile() / "settings.json").string()}).stdout_data;
  }

  void stop_agent() {
    const auto file = status_file();
    const auto* pid = file.find("pid");
    if (pid == nullptr || pid->as_u64() == nullptr) return;
    const int agent = static_cast<int>(*pid->as_u64());
    ::kill(agent, SIGTERM);
    EXPECT_TRUE(eventually([&] { return !alive(agent); }, std::chrono::seconds(60)));
  }
};

TEST_F(LoginStart, OpensTheAgentThenResumesItsPausedRecorder) {
  const auto first = run_starter();
  EXPECT_EQ(first.exit_code, 0);
  const auto result = result_file();
  ASSERT_TRUE(result.is_object()) << first.stderr_data;
  EXPECT_TRUE(result.find("error")->is_null()) << result.to_compact();
  EXPECT_TRUE(result.find("updated_at")->as_f64() != nullptr);
  EXPECT_EQ(result.as_object()->size(), 2u);
  ASSERT_TRUE(eventually([&] { return status_title() == "録音中"; }, std::chrono::seconds(60))) << status_title();

  // Paused by the user: the next login start resumes it.
  ASSERT_EQ(engine({"recorder", "pause", "--config", (profile() / "settings.json").string()}).exit_code, 0);
  ASSERT_TRUE(eventually([&] { return recorder_state().starts_with("state=Paused"); }));
  fs::remove(state() / "login-start.json");
  const auto second = run_starter();
  EXPECT_EQ(second.exit_code, 0);
  EXPECT_TRUE(result_file().find("error")->is_null()) << result_file().to_compact();
  EXPECT_TRUE(eventually([&] { return recorder_state().starts_with("state=Active"); })) << recorder_state();
  stop_agent();
}

TEST_F(LoginStart, DeferKeyOfThisSessionSkipsAndOtherRecordersAreLeftAlone) {
  fs::create_directories(state());
  // A recorder of another installation: a start that goes on stops at it with the conflict,
  // opening nothing.
  ForeignRecorder foreign(recording_root());
  const auto goes_on = [&](const std::string& marker) {
    SCOPED_TRACE(marker);
    ASSERT_TRUE(vd::test::write_file(state() / "defer-login", marker).ok());
    const auto r = run_starter();
    EXPECT_EQ(r.exit_code, 0);
    const auto result = result_file();
    const auto* error = result.find("error");
    ASSERT_TRUE(error && error->as_string()) << r.stderr_data << result.to_compact();
    EXPECT_EQ(*error->as_string(), "別の録音プロセスが動作しています。常駐を終了してからやり直してください。");
  };
  // Outside any login the session id is the unset one, shared by every such process until
  // reboot: it names no login, so its marker defers nothing.
  if (!vd::test::in_login_session()) goes_on(session_key());
  if (!vd::test::in_login_session() && !vd::test::enter_login_session()) {
    GTEST_SKIP() << "this process cannot have a login session of its own";
  }

  // This login's key: the start is skipped, nothing is opened and the outcome is a success.
  ASSERT_TRUE(vd::test::write_file(state() / "defer-login", session_key()).ok());
  EXPECT_EQ(run_starter().exit_code, 0);
  EXPECT_TRUE(result_file().find("error")->is_null()) << result_file().to_compact();
  EXPECT_FALSE(fs::exists(state() / "agent-status.json"));

  // With a trailing line feed, or another session's key, the start goes on.
  for (const std::string& marker : {session_key() + "\n", std::string("other-boot:1")}) goes_on(marker);
  EXPECT_FALSE(fs::exists(state() / "agent-status.json"));
}

TEST_F(LoginStart, SecondStarterQuitsSilentlyAndAPendingStopTimesOut) {
  fs::create_directories(state());
  bool busy = false;
  auto held = vd::FileLock::try_lock_exclusive(state() / "login-start.lock", busy);
  ASSERT_TRUE(held.ok() && !busy);
  const auto r = run_starter();
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_FALSE(fs::exists(state() / "login-start.json"));
  held->unlock();

  // A stop was asked for and the agent still holds its lock: wait 12 s, then give up.
  ASSERT_TRUE(vd::test::write_file(state() / "agent-stop", "stop").ok());
  auto agent_lock = vd::FileLock::try_lock_exclusive(state() / "agent.lock", busy);
  ASSERT_TRUE(agent_lock.ok() && !busy);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(run_starter().exit_code, 0);
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::seconds(11));
  const auto result = result_file();
  const auto* error = result.find("error");
  ASSERT_TRUE(error && error->as_string());
  EXPECT_EQ(*error->as_string(), "録音の開始を確認できませんでした。メニューバーの状態を確認してください。");
  EXPECT_TRUE(fs::exists(state() / "agent-stop"));
  EXPECT_FALSE(fs::exists(state() / "agent-status.json"));
}

// A second login whose XDG_DATA_HOME lies elsewhere names another, empty profile: the start says
// which and why it cannot be used, in the engine's own words, on standard error and in that
// profile's login-start.json.
TEST_F(LoginStart, ALoginWithAnotherDataFolderSaysWhyItsProfileCannotBeUsed) {
  const fs::path elsewhere = home() / "elsewhere";
  const auto resolved = engine({"config", "resolve-root", "--support", elsewhere.string(), "--identifier",
                                "com.vidazir.zozovezor.prd"});
  ASSERT_EQ(resolved.exit_code, 0) << resolved.stderr_data;
  const fs::path other = *vd::json::from_text<std::string>(resolved.stdout_data);
  const auto started = run_starter({"XDG_DATA_HOME=" + elsewhere.string()});
  EXPECT_EQ(started.exit_code, 0);
  const std::string said = "the profile " + other.string() + " cannot be used: ";
  EXPECT_NE(started.stderr_data.find("Login recording start failed: " + said), std::string::npos) << started.stderr_data;
  EXPECT_EQ(started.stderr_data.find("ViduzaDazoProfile"), std::string::npos) << started.stderr_data;
  EXPECT_NE(started.stderr_data.find(said + "Could not read settings"), std::string::npos) << started.stderr_data;
  auto record = vd::json::parse(vd::read_file(other / "state/login-start.json").value_or(""));
  ASSERT_TRUE(record.ok());
  const std::string* error = record->find("error") ? record->find("error")->as_string() : nullptr;
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->rfind(said, 0), 0u) << *error;
}

// The session names its applications through its data folders: the user's own elsewhere than
// ~/.local/share, and Flatpak's exports among the others. The recorder that the login start
// brings up finds them as the window's start does, and records an ordinary application and a
// sandboxed one while they play.
class LoginStartInSession : public LoginStart {
 protected:
  fs::path data_home() const override { return home() / "session-data"; }
  // Starts the login with the Flatpak entry exported into `exports` and the session's XDG_DATA_DIRS
  // `data_dirs`, and sees both applications recorded.
  void records_both(const fs::path& exports, const std::string& data_dirs);
};

TEST_F(LoginStartInSession, TheRecorderStartedAtLoginRecordsTheApplicationsOfTheSessionsDataFolders) {
  records_both(home() / "flatpak/exports/share", (home() / "flatpak/exports/share").string());
}

// A session whose XDG_DATA_DIRS leaves Flatpak's exports out (its session scripts did not add
// them): the user's Flatpak application, exported where Flatpak exports it, is recorded all the same.
TEST_F(LoginStartInSession, AFlatpakIsRecordedWhereTheSessionsDataFoldersLeaveItsExportsOut) {
  records_both(data_home() / "flatpak/exports/share", "/usr/local/share:/usr/share");
}

void LoginStartInSession::records_both(const fs::path& exports, const std::string& data_dirs) {
  if (!vd::test::flatpak_sandboxes_work()) GTEST_SKIP() << "no mount and pid namespaces here";
  const fs::path session_data = data_home();
  const fs::path player = home() / "apps/Player/paplay";
  fs::create_directories(player.parent_path());
  fs::copy_file(fs::canonical("/usr/bin/paplay"), player);
  fs::create_directories(session_data / "applications");
  std::ofstream(session_data / "applications/org.example.Player.desktop")
      << "[Desktop Entry]\nType=Application\nName=Player\nExec=" << player.string() << " %f\n";
  fs::create_directories(exports / "applications");
  std::ofstream(exports / "applications/org.example.Boxed.desktop")
      << "[Desktop Entry]\nType=Application\nName=Boxed\nX-Flatpak=org.example.Boxed\n"
      << "Exec=/usr/bin/flatpak run --branch=stable --command=paplay org.example.Boxed @@u %U @@\n";
  std::ofstream(recording_root() / "sources.json", std::ios::trunc)
      << R"({"version":1,"revision":2,"saved_at_unix_ms":1,"sources":[)"
      << R"({"source":{"source":"application","bundle_id":"org.example.Player"},"display_name":"Player","enabled":true},)"
      << R"({"source":{"source":"application","bundle_id":"org.example.Boxed"},"display_name":"Boxed","enabled":true}]})";

  std::vector<std::int16_t> samples(24000 * 120);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::int16_t>((i % 60) < 30 ? 3000 : -3000);
  const auto bytes = vd::test::make_wav(samples);
  std::ofstream(home() / "tone.wav", std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  vd::test::TempDir roots;
  const std::vector<std::string> play{player.string(), "-d", server_->default_sink(), (home() / "tone.wav").string()};
  auto env = server_->client_env();
  Program plain(play, env);
  Program boxed(vd::test::flatpak_sandbox_argv(roots.path(), "org.example.Boxed", {home(), server_->dir()}, play), env);

  const auto started = run_starter({"XDG_DATA_HOME=" + session_data.string(), "XDG_DATA_DIRS=" + data_dirs});
  EXPECT_EQ(started.exit_code, 0);
  ASSERT_TRUE(result_file().find("error")) << started.stderr_data;
  EXPECT_TRUE(result_file().find("error")->is_null()) << started.stderr_data << result_file().to_compact();
  std::string sources;
  const bool both_active = eventually(
      [&] {
        auto status = vd::json::parse(
            engine({"recorder", "status", "--json", "--config", (profile() / "settings.json").string()}).stdout_data);
        if (!status.ok() || !status->find("status")) return false;
        const auto* list = status->find("status")->find("sources");
        if (!list || !list->as_array()) return false;
        sources = list->to_compact();
        int active = 0;
        for (const auto& entry : *list->as_array()) {
          const auto* kind = entry.find("state") ? entry.find("state")->find("kind") : nullptr;
          if (kind && kind->as_string() && *kind->as_string() == "active") ++active;
        }
        return active == 2;
      },
      std::chrono::seconds(60));
  EXPECT_TRUE(both_active) << sources;
  stop_agent();
}

}  // namespace
