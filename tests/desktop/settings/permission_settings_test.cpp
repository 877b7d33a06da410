// Recording permission through the agent's one-shot modes, and the settings commands that need
// no real engine: own keys, the processing mode, the on-device setup marker and a recording
// setting applied around a running recorder.

#include <unistd.h>

#include "backend/context.hpp"
#include "config/settings.hpp"
#include "common/file_lock.hpp"
#include "desktop/settings/settings_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using vd::settings_test::Desktop;

class Permission : public Desktop {
 protected:
  // The bundle's agent answers "$ANSWER_<flag without dashes>" and logs every flag it is given.
  void agent(const std::string& mic_word, const std::string& apps_word) {
    const fs::path exe = ctx_.bundle().resource_directory.parent_path() /
                         "Library/LoginItems/Dadoduvovo.app/Contents/MacOS/dadoduvovo";
    write(exe,
          "#!/bin/sh\necho \"$1\" >> '" + log().string() + "'\ncase \"$1\" in\n  --request-app-audio) echo '" +
              apps_word + "' ;;\n  *) echo '" + mic_word + "' ;;\nesac\n",
          0755);
  }
  fs::path log() const { return home() / "agent.log"; }
};

TEST_F(Permission, AgentRunsAndAnswers) {
  agent("authorized", "unavailable");
  const struct {
    const char* args;
    const char* flags;
    bool microphone;
  } cases[] = {
      {R"({"microphone":false,"applications":false,"request":false})", "", false},
      {R"({"microphone":true,"applications":true,"request":false})", "--check-microphone\n", true},
      {R"({"microphone":true,"applications":true,"request":true})", "--request-microphone\n--request-app-audio\n", true},
  };
  for (const auto& c : cases) {
    fs::remove(log());
    const std::string answer = ok("setup_sources_access", c.args);
    EXPECT_EQ(read(log()), c.flags) << c.args;
    EXPECT_EQ(answer.rfind(R"({"applications":false,"browser":)", 0), 0u) << answer;
    EXPECT_EQ(answer.substr(answer.rfind(',')), c.microphone ? R"(,"microphone":true})" : R"(,"microphone":false})");
  }
}

TEST_F(Permission, SetupAudioSettingsWithoutASettingsProgramSaySo) {
  if (::access("/usr/bin/pavucontrol", X_OK) == 0 || ::access("/usr/bin/gnome-control-center", X_OK) == 0) {
    GTEST_SKIP() << "a sound settings program is installed here";
  }
  EXPECT_EQ(failure("open_setup_audio_settings", R"({"microphone":true})"), "macOSのプライバシー設定を開けませんでした。");
  EXPECT_EQ(failure("open_setup_audio_settings", R"({"microphone":false})"), "macOSのプライバシー設定を開けませんでした。");
  EXPECT_NE(failure("open_setup_audio_settings", R"({})"), "macOSのプライバシー設定を開けませんでした。");
}

TEST_F(Permission, UnreadableAnswersAndAMissingAgent) {
  EXPECT_EQ(failure("setup_sources_access", R"({"microphone":true,"applications":false,"request":false})"),
            "録音用アプリが見つかりません。同梱版のZozovezorで開いてください。");
  EXPECT_EQ(failure("open_microphone_settings"), "録音用アプリが見つかりません。同梱版のZozovezorで開いてください。");
  agent("maybe", "unavailable");
  EXPECT_EQ(failure("setup_sources_access", R"({"microphone":true,"applications":true,"request":true})"),
            "録音用アプリの音源の権限を確認できませんでした。");
  EXPECT_EQ(read(log()), "--request-microphone\n");  // application audio is not asked after that
  EXPECT_EQ(failure("open_microphone_settings"), "録音用アプリの音源の権限を確認できませんでした。");
  agent("unavailable", "authorized");
  const std::string answer = ok("setup_sources_access", R"({"microphone":true,"applications":true,"request":true})");
  EXPECT_EQ(answer.rfind(R"({"applications":true,)", 0), 0u) << answer;
  EXPECT_NE(answer.find(R"("microphone":false})"), std::string::npos) << answer;
}

using Settings = Desktop;

TEST_F(Settings, OwnKeysAreRefusedWithoutLookingAtThem) {
  const std::string key = "sk-live-0123456789";
  for (const std::string& args : {R"({"provider":"openai","value":")" + key + "\"}", std::string(R"({"provider":"x","value":null})")}) {
    EXPECT_EQ(failure("save_api_key", args), "BYOK settings require a local or staging authentication environment.");
  }
  EXPECT_EQ(failure("save_processing_mode", R"({"mode":"byok"})"),
            "BYOK settings require a local or staging authentication environment.");
  managed();
  const std::string before = read(profile() / "settings.json");
  EXPECT_EQ(failure("save_api_key", R"({"provider":"openai","value":")" + key + "\"}").find(key), std::string::npos);
  EXPECT_EQ(failure("save_processing_mode", R"({"mode":"byok"})"),
            "BYOK settings require a local or staging authentication environment.");
  EXPECT_EQ(read(profile() / "settings.json"), before);
  EXPECT_EQ(fs::directory_iterator(ctx_.state_directory()), fs::directory_iterator());
}

TEST_F(Settings, ProcessingModeUnderTheSettingsLock) {
  unmanaged();
  EXPECT_EQ(failure("save_processing_mode", R"({"mode":"cloud"})"), "Existing CLI settings are edited in its dotenv file.");
  managed();
  EXPECT_EQ(ok("save_processing_mode", R"({"mode":"cloud"})"), "null");
  EXPECT_EQ(vd::config::Settings::read(profile() / "settings.json")->processing_mode, vd::config::ProcessingMode::Cloud);
  bool busy = false;
  auto held = vd::FileLock::try_lock_exclusive(profile() / "settings.lock", busy);
  ASSERT_TRUE(held.ok());
  EXPECT_EQ(failure("save_processing_mode", R"({"mode":"cloud"})"),
            "Invalid desktop profile: another settings update is in progress");
}

TEST_F(Settings, LocalSetupMarker) {
  unmanaged();
  EXPECT_EQ(ok("local_setup_seen", R"({"acknowledge":true})"), "true");
  managed();
  const fs::path marker = profile() / "local-setup-seen-v1";
  EXPECT_EQ(ok("local_setup_seen", R"({"acknowledge":false})"), "false");
  EXPECT_FALSE(fs::exists(marker));
  EXPECT_EQ(ok("local_setup_seen", R"({"acknowledge":true})"), "true");
  EXPECT_EQ(read(marker), "1");
  EXPECT_EQ(ok("local_setup_seen", R"({"acknowledge":false})"), "true");
  EXPECT_FALSE(fs::exists(home() / "engine.env"));
}

// Stops and starts as told, and logs the order into the same file as the engine.
struct FakeAgent : desktop::backend::RecorderAgent {
  explicit FakeAgent(fs::path log) : log_(std::move(log)) {}
  desktop::backend::Result<vd::json::Value> start(const desktop::backend::Connection&) override {
    append("agent start\n");
    return vd::json::Value();
  }
  desktop::backend::Result<void> stop(const desktop::backend::Connection&) override {
    append("agent stop\n");
    if (refuse_stop) return vd::fail(desktop::backend::Error::invalid("Recording agent is still flushing audio."));
    return {};
  }
  desktop::backend::Result<bool> is_running(const desktop::backend::Connection&) override { return running; }
  desktop::backend::Result<void> reconcile(const desktop::backend::Connection&) override { return {}; }
  void append(const std::string& line) { std::ofstream(log_, std::ios::app) << line; }
  fs::path log_;
  bool running = true;
  bool refuse_stop = false;
};

class Compression : public Desktop {
 protected:
  // An engine that logs its arguments after the configuration option, answers the recorder's status
  // and fails the change when FAIL_CHANGE exists.
  void stub_engine() {
    managed();
    write(ctx_.bundle().resource_directory / "viduza-dazo",
          "#!/bin/sh\n[ \"$1\" = --config ] && shift 2\necho \"engine $*\" >> '" + log().string() +
              "'\nif [ \"$1\" = recorder ]; then echo '{\"status\":{\"state\":\"recording\"}}'; exit 0; fi\n"
              "if [ -e '" + (home() / "FAIL_CHANGE").string() + "' ]; then echo 'stop the recorder first' >&2; exit 1; fi\n"
              "echo '{}'\n",
          0755);
  }
  fs::path log() const { return home() / "calls.log"; }
};

TEST_F(Compression, RunningRecorderIsStoppedAndRestarted) {
  unmanaged();
  EXPECT_EQ(failure("apply_audio_compression", R"({"enabled":true})"),
            "Audio storage settings are managed by the existing CLI configuration.");
  stub_engine();
  auto agent = std::make_shared<FakeAgent>(log());
  ctx_.agent = agent;
  EXPECT_EQ(ok("apply_audio_compression", R"({"enabled":false})"),
            R"({"error":null,"restore_error":null,"restored":true,"saved":true})");
  EXPECT_EQ(read(log()), "engine recorder status --json\nagent stop\nengine config set-audio-compression --enabled false --root " +
                             profile().string() + "\nagent start\n");

  // A refused change still succeeds as a command and says so.
  fs::remove(log());
  write(home() / "FAIL_CHANGE", "");
  const std::string refused = ok("apply_audio_compression", R"({"enabled":true})");
  EXPECT_NE(refused.find("stop the recorder first"), std::string::npos) << refused;
  EXPECT_NE(refused.find(R"("restored":true,"saved":false})"), std::string::npos) << refused;

  // A recorder that cannot be stopped is not changed.
  fs::remove(log());
  agent->refuse_stop = true;
  EXPECT_EQ(ok("apply_audio_compression", R"({"enabled":true})"),
            R"({"error":"Recording agent is still flushing audio.","restore_error":"Recorder shutdown could not be )"
            R"(confirmed. Wait and restore recording before retrying.","restored":false,"saved":false})");
  EXPECT_EQ(read(log()).find("engine config"), std::string::npos);

  // A stop already requested refuses before anything is stopped.
  agent->refuse_stop = false;
  write(profile() / "state" / "agent-stop", "");
  fs::remove(log());
  EXPECT_EQ(failure("apply_audio_compression", R"({"enabled":true})"),
            "Recording is stopping. Wait for it to finish before applying retention settings.");
  EXPECT_EQ(read(log()), "engine recorder status --json\n");
}

}  // namespace
