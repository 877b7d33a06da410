// Recording permission through the agent's one-shot modes, and the settings commands that need
// no real engine: own keys, the processing mode, the on-device setup marker and a recording
// setting applied around a running recorder.

#include <unistd.h>

#include "backend/core/context.hpp"
#include "config/settings.hpp"
#include "common/file_lock.hpp"
#include "desktop/settings/settings_fixture.hpp"
#include "support/eventually.hpp"
#include "support/fake_login_item.hpp"
#include "support/fake_recorder_agent.hpp"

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

// The settings windows of the desktop in use: the desktop named by XDG_CURRENT_DESKTOP and the
// settings programs on the PATH decide; each program started is a fake that logs its name and
// arguments. None to be found is a failure that says what is true here, never a silent success.
TEST_F(Permission, SettingsOfTheDesktopInUse) {
  agent("authorized", "authorized");
  fs::create_directories(ctx_.bundle().resource_directory.parent_path() / "Library/LoginItems/Vezaravadi.app");
  const std::string no_mic_settings =
      "Could not open the microphone settings: no sound settings program (such as pavucontrol) is installed.";
  const std::string no_sound_settings =
      "サウンド設定を開けませんでした。pavucontrolなどのサウンド設定アプリがインストールされていません。";
  const std::string no_login_settings =
      "Could not open the startup applications settings of this desktop. Zozovezor starts at login through its entry "
      "in the autostart folder " + (home() / "config/autostart").string() + ".";
  struct Case {
    const char* command;
    const char* args;
    const char* desktop;
    std::vector<const char*> installed;
    std::string started;  // empty: refused with `failure`
    std::string failure;
  };
  const Case cases[] = {
      {"open_login_settings", "{}", "KDE", {"systemsettings"}, "systemsettings kcm_autostart\n", ""},
      {"open_login_settings", "{}", "ubuntu:GNOME", {"systemsettings", "gnome-tweaks"}, "gnome-tweaks\n", ""},
      {"open_login_settings", "{}", "XFCE", {"xfce4-session-settings"}, "xfce4-session-settings\n", ""},
      {"open_login_settings", "{}", "GNOME", {"systemsettings"}, "", no_login_settings},
      {"open_login_settings", "{}", "", {"gnome-tweaks", "systemsettings"}, "", no_login_settings},
      {"open_microphone_settings", "{}", "GNOME", {"pavucontrol", "gnome-control-center"}, "pavucontrol --tab=4\n", ""},
      {"open_microphone_settings", "{}", "GNOME", {"gnome-control-center"}, "gnome-control-center sound\n", ""},
      {"open_microphone_settings", "{}", "KDE", {"gnome-control-center", "systemsettings"},
       "systemsettings kcm_pulseaudio\n", ""},
      {"open_microphone_settings", "{}", "XFCE", {"gnome-control-center"}, "", no_mic_settings},
      {"open_setup_audio_settings", R"({"microphone":false})", "", {"pavucontrol"}, "pavucontrol --tab=2\n", ""},
      {"open_setup_audio_settings", R"({"microphone":true})", "XFCE", {}, "", no_sound_settings},
      {"open_intelligence_settings", "{}", "GNOME", {"gnome-control-center", "systemsettings"}, "",
       "On-device summaries are not available on Linux; there is no system setting to turn on."},
  };
  int round = 0;
  for (const Case& c : cases) {
    const fs::path bin = home() / ("bin-" + std::to_string(++round));
    const fs::path started = home() / ("started-" + std::to_string(round));
    fs::create_directories(bin);
    for (const char* program : c.installed) {
      write(bin / program,
            std::string("#!/bin/sh\n{ printf '%s' '") + program + "'; for a in \"$@\"; do printf ' %s' \"$a\"; done; echo; } >> '" +
                started.string() + "'\n",
            0755);
    }
    desktop::backend::Context ctx(ctx_.state_directory(), ctx_.bundle(),
                                  {"HOME=" + home().string(), "PATH=" + bin.string(),
                                   std::string("XDG_CURRENT_DESKTOP=") + c.desktop});
    auto login_item = std::make_shared<desktop::test::FakeLoginItem>(desktop::backend::LoginItem::Status::Enabled);
    login_item->folder = home() / "config/autostart";
    ctx.login_item = login_item;
    const std::string what = std::string(c.command) + " on " + c.desktop;
    if (c.started.empty()) {
      EXPECT_EQ(desktop::test::call_failure(ctx, c.command, c.args), c.failure) << what;
      EXPECT_FALSE(fs::exists(started)) << what;
    } else {
      // The login settings answer the login item's status once opened.
      const bool login = std::string_view(c.command) == "open_login_settings";
      EXPECT_EQ(desktop::test::call_ok(ctx, c.command, c.args), login ? "\"enabled\"" : "null") << what;
      EXPECT_TRUE(vd::test::eventually([&] { return read(started) == c.started; })) << what << ": " << read(started);
    }
  }
}

TEST_F(Permission, UnreadableAnswersAndAMissingAgent) {
  EXPECT_EQ(failure("setup_sources_access", R"({"microphone":true,"applications":false,"request":false})"),
            "録音用アプリが見つかりません。同梱版のZozovezorで開いてください。");
  EXPECT_EQ(failure("open_microphone_settings"), "録音用アプリが見つかりません。同梱版のZozovezorで開いてください。");
  // A failed microphone question still lets application audio be asked; the microphone's error
  // is reported once that was answered.
  agent("maybe", "authorized");
  EXPECT_EQ(failure("setup_sources_access", R"({"microphone":true,"applications":true,"request":true})"),
            "録音用アプリの音源の権限を確認できませんでした。");
  EXPECT_EQ(read(log()), "--request-microphone\n--request-app-audio\n");
  // Only checking the microphone asks nothing more.
  fs::remove(log());
  EXPECT_EQ(failure("setup_sources_access", R"({"microphone":true,"applications":true,"request":false})"),
            "録音用アプリの音源の権限を確認できませんでした。");
  EXPECT_EQ(read(log()), "--check-microphone\n");
  EXPECT_EQ(failure("open_microphone_settings"), "録音用アプリの音源の権限を確認できませんでした。");
  // A failed application-audio question is the error, whatever the microphone answered.
  agent("authorized", "maybe");
  fs::remove(log());
  EXPECT_EQ(failure("setup_sources_access", R"({"microphone":true,"applications":true,"request":true})"),
            "録音用アプリの音源の権限を確認できませんでした。");
  EXPECT_EQ(read(log()), "--request-microphone\n--request-app-audio\n");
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
  // The agent logs its starts and stops into the same file as the engine, in order.
  auto agent = std::make_shared<desktop::test::FakeAgent>(log());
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
