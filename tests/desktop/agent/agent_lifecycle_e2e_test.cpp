// The recording agent driven by the desktop's commands through the headless probe: the real
// agent and the real recorder on a private sound server, from a new temporary home.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <optional>
#include <thread>

#include "desktop/agent/agent_bundle.hpp"
#include "support/eventually.hpp"
#include "support/files.hpp"
#include "support/login_session.hpp"

namespace {

namespace fs = std::filesystem;
using vd::json::Value;

using ManagedAgent = vd::desktop_test::AgentBundle;

TEST_F(ManagedAgent, StartWritesTheConfigurationAndStopEndsAgentAndRecorder) {
  accept_terms();
  EXPECT_EQ(ok("recorder_running"), Value(false));

  // The session's data folders reach the agent and its recorder (which name an application by its
  // desktop entry); the desktop's tokens reach neither.
  const std::string data_dirs = "XDG_DATA_DIRS=" + (home() / "flatpak" / "exports" / "share").string() + ":/usr/share";
  probe_env_ = {data_dirs, "HF_TOKEN=hf-desktop-only", "HUGGING_FACE_HUB_TOKEN=hub-desktop-only",
                "OPENAI_API_KEY=sk-desktop-only"};
  const Value started = ok("start_recorder");
  const std::string owner = expected_owner();
  EXPECT_EQ(text_at(started, "status", "owner"), owner) << started.to_compact();
  EXPECT_FALSE(text_at(started, "status", "state").empty());
  // The agent's and its recorder's environments, once both run.
  std::vector<std::string> environments;
  ASSERT_TRUE(vd::test::eventually([&] {
    environments.clear();
    for (int pid : processes_of_home()) {
      const std::string cmdline = read(fs::path("/proc") / std::to_string(pid) / "cmdline");
      if (cmdline.find("dadoduvovo") == std::string::npos && cmdline.find("recorder") == std::string::npos) continue;
      std::string environ = read(fs::path("/proc") / std::to_string(pid) / "environ");
      std::replace(environ.begin(), environ.end(), '\0', '\n');
      environments.push_back(cmdline + "\n" + environ);
    }
    return environments.size() == 2;
  }));
  for (const std::string& environ : environments) {
    EXPECT_NE(environ.find("\n" + data_dirs + "\n"), std::string::npos) << environ;
    EXPECT_EQ(environ.find("desktop-only"), std::string::npos) << environ;
  }

  // The configuration names this installation (the agent rewrites it once it holds its lock).
  const std::string expected = "{\"cli_path\":\"" + (bundle() / "Contents/Resources/viduza-dazo").string() +
                               "\",\"config_path\":\"" + settings().string() + "\",\"owner\":\"" + owner +
                               "\",\"parent_app\":\"" + bundle().string() + "\",\"recording_root\":\"" +
                               recording_root().string() + "\",\"schema_version\":1,\"state_directory\":\"" +
                               state().string() + "\"}";
  EXPECT_EQ(vd::json::parse(read(state() / "agent-config.json")).value(), vd::json::parse(expected).value());
  EXPECT_FALSE(fs::exists(state() / "agent-stop"));
  EXPECT_EQ(text_at(recorder_status(), "status", "owner"), owner);
  EXPECT_EQ(ok("recorder_running"), Value(true));

  // Starting again while it runs rewrites nothing and answers the running recorder.
  const auto written = fs::last_write_time(state() / "agent-config.json");
  EXPECT_EQ(text_at(ok("start_recorder"), "status", "owner"), owner);
  EXPECT_EQ(fs::last_write_time(state() / "agent-config.json"), written);

  EXPECT_TRUE(ok("stop_agent").is_null());
  EXPECT_EQ(read(state() / "agent-stop"), "stop");
  EXPECT_EQ(ok("recorder_running"), Value(false));
  EXPECT_TRUE(recorder_status().is_null());
  EXPECT_EQ(described_processes_of_home(), "");

  // A stop is final for the hand-over: nothing starts.
  EXPECT_TRUE(ok("reconcile_recorder").is_null());
  EXPECT_EQ(ok("recorder_running"), Value(false));
}

TEST_F(ManagedAgent, AnUpdatedInstallationTakesTheRunningAgentOver) {
  accept_terms();
  // The installed copy before the update: another agent build, so another owner.
  const std::string original = read(agent_program());
  fs::remove(agent_program());
  std::ofstream(agent_program(), std::ios::binary) << original << "older build";
  fs::permissions(agent_program(), fs::perms::owner_all);
  const std::string old_owner = expected_owner();
  ASSERT_EQ(text_at(ok("start_recorder"), "status", "owner"), old_owner);

  // The update replaces the agent in place; the running agent is the old one.
  std::ofstream(agent_program().string() + ".new", std::ios::binary) << original;
  fs::permissions(agent_program().string() + ".new", fs::perms::owner_all);
  fs::rename(agent_program().string() + ".new", agent_program());
  const std::string new_owner = expected_owner();
  ASSERT_NE(new_owner, old_owner);
  // The new copy does not start over an agent of the old build.
  EXPECT_EQ(failure("start_recorder"), "Another recorder owns this profile. Stop it before starting the bundled agent.");

  EXPECT_TRUE(ok("reconcile_recorder").is_null());
  EXPECT_EQ(text_at(recorder_status(), "status", "owner"), new_owner);
  EXPECT_FALSE(fs::exists(state() / "agent-upgrade.json"));
  EXPECT_NE(read(state() / "agent-config.json").find(new_owner), std::string::npos);
  EXPECT_EQ(ok("recorder_running"), Value(true));
  // Reconciling again finds its own agent and changes nothing.
  EXPECT_TRUE(ok("reconcile_recorder").is_null());
  EXPECT_EQ(text_at(recorder_status(), "status", "owner"), new_owner);

  // An interrupted hand-over (its marker left behind) is finished by the next reconciliation.
  EXPECT_TRUE(ok("stop_agent").is_null());
  ASSERT_TRUE(vd::test::write_file(state() / "agent-upgrade.json", read(state() / "agent-config.json")).ok());
  std::ofstream(state() / "agent-stop", std::ios::trunc) << "upgrade";
  EXPECT_TRUE(ok("reconcile_recorder").is_null());
  EXPECT_EQ(text_at(recorder_status(), "status", "owner"), new_owner);
  EXPECT_FALSE(fs::exists(state() / "agent-upgrade.json"));
}

// Another copy of the application beside this one (the build tree's and an installed one, which
// share the profile): its agent's recording is left alone by the update check, and taken over
// when the user asks. The other copy's agent stops, and this copy's records in its place.
class ManagedAgentBeside : public ManagedAgent, public ::testing::WithParamInterface<bool> {};

TEST_P(ManagedAgentBeside, AnotherCopysRecordingIsTakenOverOnlyOnRequest) {
  accept_terms();
  const fs::path other = home() / "other" / "Zozovezor.app";
  fs::create_directories(other.parent_path());
  fs::copy(bundle(), other, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  // Its agent's owner is this copy's (the same build), or another (a copy of another build).
  const bool same_build = GetParam();
  const fs::path other_agent = other / "Contents/Library/LoginItems/Dadoduvovo.app/Contents/MacOS/dadoduvovo";
  if (!same_build) std::ofstream(other_agent, std::ios::binary | std::ios::app) << "build tree";
  const auto other_probe = [&](const std::string& command) {
    vd::Subprocess p{.argv = {(other / "Contents/MacOS/zozovezor-desktop-probe").string(), command, "{}"},
                     .env = env(),
                     .working_dir = home(),
                     .time_limit = std::chrono::seconds(120)};
    auto r = p.run();
    EXPECT_TRUE(r.ok());
    return r.ok() ? *r : vd::SubprocessResult{};
  };
  const auto started = other_probe("start_recorder");
  ASSERT_EQ(started.exit_code, 0) << started.stderr_data;
  const std::string theirs = text_at(recorder_status(), "status", "owner");
  ASSERT_EQ(theirs == expected_owner(), same_build);

  EXPECT_EQ(failure("reconcile_recorder"), "Another recording installation owns this profile; it was not changed.");
  EXPECT_EQ(text_at(recorder_status(), "status", "owner"), theirs);

  EXPECT_TRUE(ok("take_over_recorder").is_null());
  EXPECT_EQ(text_at(recorder_status(), "status", "owner"), expected_owner());
  auto config = vd::json::parse(read(state() / "agent-config.json"));
  ASSERT_TRUE(config.ok());
  EXPECT_EQ(config->find("parent_app")->to_compact(), Value(bundle().string()).to_compact());
  EXPECT_FALSE(fs::exists(state() / "agent-upgrade.json"));
  EXPECT_TRUE(ok("reconcile_recorder").is_null());
  // The other copy, asked the same, now finds this copy's recording and leaves it alone.
  EXPECT_NE(other_probe("reconcile_recorder").exit_code, 0);
  EXPECT_EQ(text_at(recorder_status(), "status", "owner"), expected_owner());
}

INSTANTIATE_TEST_SUITE_P(Builds, ManagedAgentBeside, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "SameBuild" : "OtherBuild"; });

TEST_F(ManagedAgent, ARecorderThatTheAgentDidNotStartIsLeftAlone) {
  accept_terms();
  ASSERT_FALSE(ok("start_recorder").is_null());
  ASSERT_TRUE(ok("stop_agent").is_null());

  // A recorder run by hand on the profile: no owner of this installation.
  vd::Subprocess run{.argv = {VD_ENGINE_BINARY, "--config", settings().string(), "recorder", "run"},
                     .env = {"HOME=" + home().string(), "PATH=/usr/bin:/bin"}};
  vd::UniqueFd null_fd(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  auto pid = run.spawn_detached(null_fd.get());
  ASSERT_TRUE(pid.ok());
  ASSERT_TRUE(vd::test::eventually([&] { return !recorder_status().is_null(); }));

  EXPECT_EQ(failure("start_recorder"), "Another recorder owns this profile. Stop it before starting the bundled agent.");
  EXPECT_EQ(failure("stop_agent"), "Another recorder owns this profile; it was not stopped.");
  EXPECT_EQ(failure("recorder_control", R"({"action":"pause"})"), "Another recorder owns this profile; it was not changed.");
  EXPECT_NE(text_at(recorder_status(), "status", "state"), "paused");
  // The user's stop stays in force: nothing to hand over.
  EXPECT_EQ(read(state() / "agent-stop"), "stop");
  EXPECT_TRUE(ok("reconcile_recorder").is_null());
  // Without it, the recorder does not belong to the configured installation.
  fs::remove(state() / "agent-stop");
  EXPECT_EQ(failure("reconcile_recorder"), "Another recorder owns this profile; it was not changed.");
  EXPECT_EQ(ok("recorder_running"), Value(true));
  EXPECT_FALSE(recorder_status().is_null());
  EXPECT_FALSE(fs::exists(state() / "agent-upgrade.json"));
  ::kill(*pid, SIGTERM);
  int status = 0;
  ::waitpid(*pid, &status, 0);
}

// Pause, resume, apply-sources and the permission request from the desktop reach the recorder
// that the agent runs for this installation, and answer its status after the action.
TEST_F(ManagedAgent, RecordingControlsActOnThisInstallationsRecorder) {
  accept_terms();
  ASSERT_FALSE(ok("start_recorder").is_null());
  const std::string owner = expected_owner();
  const auto state = [&] { return text_at(recorder_status(), "status", "state"); };
  ASSERT_TRUE(vd::test::eventually([&] { return state() == "active"; })) << state();

  EXPECT_EQ(text_at(ok("recorder_control", R"({"action":"pause"})"), "status", "owner"), owner);
  EXPECT_TRUE(vd::test::eventually([&] { return state() == "paused"; })) << state();
  EXPECT_EQ(text_at(ok("recorder_control", R"({"action":"resume"})"), "status", "owner"), owner);
  EXPECT_TRUE(vd::test::eventually([&] { return state() == "active"; })) << state();
  for (const char* action : {"apply-sources", "request-permission", "status"}) {
    EXPECT_EQ(text_at(ok("recorder_control", std::string(R"({"action":")") + action + "\"}"), "status", "owner"), owner)
        << action;
  }
  EXPECT_TRUE(ok("stop_agent").is_null());
  EXPECT_EQ(ok("recorder_running"), Value(false));
}

// The agent acts on the stop request as soon as it sees it, and a recorder that is still
// starting ends at once: the desktop's own shutdown request may then find no recorder left.
// The stop succeeds all the same. The bundle's engine here lets the recorder end before it
// passes the desktop's shutdown request on.
TEST_F(ManagedAgent, AStopSucceedsWhenTheRecorderEndedBeforeTheDesktopsShutdownRequest) {
  accept_terms();
  const fs::path engine = bundle() / "Contents/Resources/viduza-dazo";
  fs::remove(engine);
  std::ofstream(engine) << "#!/bin/sh\ncase \"$*\" in\n  *'recorder shutdown'*)\n    '" << VD_ENGINE_BINARY
                        << "' \"$@\" >/dev/null\n    while [ -e '" << (recording_root() / "recorder.sock").string()
                        << "' ]; do /bin/sleep 0.05; done ;;\nesac\nexec '" << VD_ENGINE_BINARY << "' \"$@\"\n";
  fs::permissions(engine, fs::perms::owner_all);
  ASSERT_FALSE(ok("start_recorder").is_null());
  EXPECT_TRUE(ok("stop_agent").is_null());
  EXPECT_EQ(read(state() / "agent-stop"), "stop");
  EXPECT_EQ(ok("recorder_running"), Value(false));
  EXPECT_EQ(described_processes_of_home(), "");
}

// A slow disk: the agent's draft status query lasts until the agent has stopped its recorder, and
// the draft worker it started is still coming up (it holds no lock yet). The agent ends only after
// the query has finished and the worker it interrupts has ended, so the stop leaves nothing
// running. The bundle's engine here holds the first `draft status` until the agent says it has
// stopped, and holds `draft watch` back for good.
TEST_F(ManagedAgent, AStopEndsTheDraftWorkerStillStartingBehindASlowDraftQuery) {
  accept_terms();
  const fs::path engine = bundle() / "Contents/Resources/viduza-dazo";
  fs::remove(engine);
  std::ofstream(engine) << "#!/bin/sh\ncase \"$*\" in\n"
                        << "  *'draft watch'*)\n    : > '" << (home() / "draft-worker").string() << "'\n"
                        << "    while :; do /bin/sleep 0.05; done ;;\n"
                        << "  *'draft status'*)\n"
                        << "    until /bin/grep -qs -e '常駐を終了しました' -e 'Agent stopped' '"
                        << (state() / "agent-status.json").string() << "'; do /bin/sleep 0.05; done ;;\n"
                        << "esac\nexec '" << VD_ENGINE_BINARY << "' \"$@\"\n";
  fs::permissions(engine, fs::perms::owner_all);
  ASSERT_FALSE(ok("start_recorder").is_null());
  ASSERT_TRUE(vd::test::eventually([&] { return fs::exists(home() / "draft-worker"); }));
  EXPECT_TRUE(ok("stop_agent").is_null());
  EXPECT_EQ(described_processes_of_home(), "");
  EXPECT_EQ(ok("recorder_running"), Value(false));
}

// A recorder slow to come up (a busy machine): the start waits for it to answer, however long it
// takes, and then answers with its status. A stop while it is still starting, before its control
// socket exists: the agent interrupts the starting recorder and waits for it, the start ends
// saying the recorder is still starting, and the stop succeeds with nothing of the profile left
// running. The bundle's engine here holds `recorder run` back until a file appears.
TEST_F(ManagedAgent, AStartWaitsForTheSlowRecorderAndAStopWhileItStartsStopsIt) {
  accept_terms();
  const fs::path engine = bundle() / "Contents/Resources/viduza-dazo";
  fs::remove(engine);
  std::ofstream(engine) << "#!/bin/sh\ncase \"$*\" in\n  *'recorder run'*)\n    while [ ! -e '"
                        << (home() / "go").string() << "' ]; do /bin/sleep 0.05; done ;;\nesac\nexec '"
                        << VD_ENGINE_BINARY << "' \"$@\"\n";
  fs::permissions(engine, fs::perms::owner_all);
  {
    std::optional<vd::json::Value> started;
    std::thread start([&] { started = ok("start_recorder"); });
    ASSERT_TRUE(vd::test::eventually([&] { return ok("recorder_running") == Value(true); }));
    // Longer than a start used to wait.
    std::this_thread::sleep_for(std::chrono::seconds(7));
    std::ofstream(home() / "go") << "go";
    start.join();
    ASSERT_TRUE(started);
    // The answer is the status of the recorder that came up (its owner names this bundle's stand-in engine).
    EXPECT_EQ(started->find("result") ? started->find("result")->to_compact() : "", R"("status")");
    EXPECT_FALSE(text_at(*started, "status", "owner").empty()) << started->to_compact();
    EXPECT_TRUE(ok("stop_agent").is_null());
    fs::remove(home() / "go");
  }
  std::string failed;
  std::thread start([&] { failed = failure("start_recorder"); });
  ASSERT_TRUE(vd::test::eventually([&] { return ok("recorder_running") == Value(true); }));
  EXPECT_TRUE(ok("stop_agent").is_null());
  start.join();
  EXPECT_EQ(failed, "Recorder is still starting. Check the recorder icon in the system tray and refresh.");
  EXPECT_EQ(ok("recorder_running"), Value(false));
  EXPECT_EQ(described_processes_of_home(), "");
  EXPECT_FALSE(fs::exists(recording_root() / "recorder.sock"));
}

// A recorder that cannot start (its index is no database): once the agent gives up, the
// window's recorder status says why, with the recorder's own way to recover, rather than only
// that no recorder answers.
TEST_F(ManagedAgent, ARecorderThatCannotStartSaysWhyInTheWindowsStatus) {
  // A Japanese session: where the profile names no display language, the agent speaks the session's.
  probe_env_.push_back("LANGUAGE=ja");
  accept_terms();
  fs::create_directories(recording_root());
  std::ofstream(recording_root() / "index.sqlite3") << std::string(8192, 'x');
  // The start ends once the agent gives up, with the recorder's own reason rather than a wait.
  const std::string refused = failure("start_recorder");
  EXPECT_EQ(refused.rfind("録音開始に失敗しました: recording store failed: ", 0), 0u) << refused;
  EXPECT_NE(refused.find("move index.sqlite3"), std::string::npos) << refused;
  std::string said;
  EXPECT_TRUE(vd::test::eventually(
      [&] {
        said = failure("recorder_control", R"({"action":"status"})");
        return said.find("move index.sqlite3") != std::string::npos;
      },
      std::chrono::seconds(90)))
      << said;
  EXPECT_EQ(said.rfind("録音開始に失敗しました: recording store failed: recording index query failed: file is not a "
                       "database. If the recording index is damaged, recover without losing recordings: ",
                       0),
            0u)
      << said;
  EXPECT_TRUE(ok("stop_agent").is_null());
}

TEST_F(ManagedAgent, ShorterRetentionStopsTheRecorderChangesTheSettingAndRestartsIt) {
  accept_terms();
  ASSERT_FALSE(ok("start_recorder").is_null());
  const Value answer = ok("apply_retention", R"({"hours":2})");
  EXPECT_EQ(answer.to_compact(), R"({"error":null,"restore_error":null,"restored":true,"saved":true})");
  auto saved = vd::json::parse(read(settings()));
  ASSERT_TRUE(saved.ok());
  EXPECT_EQ(*saved->find("recording_retention_hours"), Value(std::uint64_t{2}));
  EXPECT_EQ(text_at(recorder_status(), "status", "owner"), expected_owner());
  EXPECT_EQ(ok("recorder_running"), Value(true));
  EXPECT_FALSE(fs::exists(state() / "agent-stop"));

  EXPECT_EQ(failure("apply_retention", R"({"hours":721})"), "Invalid recording retention period");
  EXPECT_TRUE(ok("stop_agent").is_null());
}

}  // namespace

namespace {

using LoginChoice = vd::desktop_test::AgentBundle;

TEST_F(LoginChoice, TheAutostartEntryIsWrittenAndRemovedAndTheStarterHonoursTheDeferral) {
  accept_terms();
  const fs::path entry = home() / ".config/autostart/com.vidazir.zozovezor.prd.login.desktop";
  EXPECT_EQ(probe("login_start_state").stdout_data,
            "{\"status\":\"not_registered\",\"can_enable\":true,\"startup_error\":null}\n");

  // Outside any login session (containers, systems without pam_loginuid) there is no login to
  // defer to, and the starter defers nothing there either: the choice is registered without a
  // marker, settles the setup's pending choice, and can be turned off and on again.
  if (!vd::test::in_login_session()) {
    std::ofstream(desktop_state() / "initial-setup.json") << R"({"complete":true,"login":false,"loginPending":false})";
    EXPECT_EQ(ok("save_login_start", R"({"enabled":true,"nextLoginOnly":true})"), Value("enabled"));
    EXPECT_TRUE(fs::is_regular_file(entry));
    EXPECT_FALSE(fs::exists(state() / "defer-login"));
    const auto setup = vd::json::parse(read(desktop_state() / "initial-setup.json"));
    ASSERT_TRUE(setup.ok());
    EXPECT_EQ(setup->find("login")->to_compact(), "true");
    EXPECT_EQ(setup->find("loginPending")->to_compact(), "false");
    EXPECT_EQ(ok("save_login_start", R"({"enabled":false})"), Value("not_registered"));
    EXPECT_EQ(ok("save_login_start", R"({"enabled":true})"), Value("enabled"));
    EXPECT_EQ(ok("save_login_start", R"({"enabled":false})"), Value("not_registered"));
    EXPECT_FALSE(fs::exists(entry));
    if (!vd::test::enter_login_session()) GTEST_SKIP() << "this process cannot have a login session of its own";
  }
  EXPECT_EQ(ok("save_login_start", R"({"enabled":true,"nextLoginOnly":true})"), Value("enabled"));
  ASSERT_TRUE(fs::is_regular_file(entry));
  EXPECT_NE(read(entry).find("Vezaravadi.app/Contents/MacOS/Vezaravadi\""), std::string::npos) << read(entry);
  if (fs::exists("/usr/bin/desktop-file-validate")) {
    vd::Subprocess check{.argv = {"/usr/bin/desktop-file-validate", entry.string()}, .env = {"PATH=/usr/bin:/bin"},
                         .time_limit = std::chrono::seconds(30)};
    auto r = check.run();
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->exit_code, 0) << r->stdout_data << r->stderr_data;
  }
  // The marker holds this login session; the starter, started now, leaves recording off.
  const std::string marker = read(state() / "defer-login");
  EXPECT_EQ(marker.rfind(read("/proc/sys/kernel/random/boot_id").substr(0, 36) + ":", 0), 0u) << marker;
  vd::Subprocess starter{
      .argv = {(bundle() / "Contents/Library/LoginItems/Vezaravadi.app/Contents/MacOS/Vezaravadi").string()},
      .env = env(),
      .time_limit = std::chrono::seconds(60)};
  auto started = starter.run();
  ASSERT_TRUE(started.ok());
  EXPECT_EQ(started->exit_code, 0) << started->stderr_data;
  EXPECT_EQ(vd::json::parse(read(state() / "login-start.json")).value().find("error")->is_null(), true)
      << read(state() / "login-start.json");
  EXPECT_EQ(ok("recorder_running"), Value(false));
  EXPECT_TRUE(recorder_status().is_null());

  EXPECT_EQ(ok("save_login_start", R"({"enabled":false})"), Value("not_registered"));
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_EQ(ok("save_login_start", R"({"enabled":false,"nextLoginOnly":true})"), Value("not_registered"));
}

std::string replaced_in(std::string text, const std::string& from, const std::string& to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) text.replace(at, from.size(), to);
  return text;
}

// "enabled" only while the autostart entry starts this bundle's starter and the desktop's
// settings let it run: an entry turned off there awaits approval (and registering leaves the
// user's choice alone); an entry left by a moved bundle is not found, and enabling writes it
// anew. The login settings command answers the status, or names the autostart folder in use.
TEST_F(LoginChoice, TheStatusChecksWhatTheEntryStartsAndWhetherItMayRun) {
  accept_terms();
  const fs::path entry = home() / ".config/autostart/com.vidazir.zozovezor.prd.login.desktop";
  const auto status = [&] {
    auto v = vd::json::parse(probe("login_start_state").stdout_data);
    return v.ok() && v->find("status") ? v->find("status")->to_compact() : std::string("unreadable");
  };
  EXPECT_EQ(ok("save_login_start", R"({"enabled":true})"), Value("enabled"));
  const std::string written = read(entry);
  EXPECT_EQ(status(), "\"enabled\"");

  std::ofstream(entry, std::ios::app) << "Hidden=true\n";
  EXPECT_EQ(status(), "\"requires_approval\"");
  EXPECT_EQ(ok("save_login_start", R"({"enabled":true})"), Value("requires_approval"));
  EXPECT_NE(read(entry).find("Hidden=true"), std::string::npos);

  std::ofstream(entry) << replaced_in(written, "X-GNOME-Autostart-enabled=true", "X-GNOME-Autostart-enabled=false");
  EXPECT_EQ(status(), "\"requires_approval\"");

  // The bundle was moved: the entry still names its old place.
  std::ofstream(entry) << replaced_in(written, "Zozovezor.app", "Old Zozovezor.app");
  EXPECT_EQ(status(), "\"not_found\"");
  EXPECT_EQ(ok("save_login_start", R"({"enabled":true})"), Value("enabled"));
  EXPECT_EQ(read(entry), written);

  // The settings program of the desktop in use opens, and the answer is the status; without one
  // the failure names the autostart folder that XDG_CONFIG_HOME gives.
  const fs::path config = home() / "elsewhere";
  probe_env_ = {"XDG_CONFIG_HOME=" + config.string(), "XDG_CURRENT_DESKTOP=XFCE"};
  EXPECT_EQ(failure("open_login_settings"),
            "Could not open the startup applications settings of this desktop. Zozovezor starts at login through its "
            "entry in the autostart folder " + (config / "autostart").string() + ".");
  EXPECT_EQ(ok("save_login_start", R"({"enabled":true})"), Value("enabled"));
  EXPECT_TRUE(fs::is_regular_file(config / "autostart/com.vidazir.zozovezor.prd.login.desktop"));
  const fs::path bin = home() / "bin";
  fs::create_directories(bin);
  std::ofstream(bin / "xfce4-session-settings") << "#!/bin/sh\ntouch '" << (home() / "settings-opened").string() << "'\n";
  fs::permissions(bin / "xfce4-session-settings", fs::perms::owner_all);
  probe_env_.push_back("PATH=" + bin.string() + ":/usr/bin:/bin");
  EXPECT_EQ(ok("open_login_settings"), Value("enabled"));
  EXPECT_TRUE(vd::test::eventually([&] { return fs::exists(home() / "settings-opened"); }));
}

}  // namespace

namespace {

using AgentSkill = vd::desktop_test::AgentBundle;

TEST_F(AgentSkill, InstalledUpdatedAndAnEditedCopyNeverOverwrittenWithoutConfirmation) {
  const auto skill = [&](const std::string& client, const std::string& action, const std::string& extra = "") {
    return "{\"client\":\"" + client + "\",\"action\":\"" + action + "\"" + extra + "}";
  };
  const fs::path file = home() / ".claude/skills/zozovezor/SKILL.md";
  const fs::path record = desktop_state() / "agent-skill-claude.md";
  EXPECT_EQ(ok("agent_skill", skill("claude", "inspect")), Value("missing"));
  EXPECT_EQ(failure("agent_skill", skill("claude", "install")), "先にZozovezor CLIを登録してください。");
  EXPECT_EQ(ok("agent_skill", skill("claude", "auto_update")), Value("missing"));
  EXPECT_EQ(failure("agent_skill", skill("claude", "reveal")), "Unknown skill operation");

  // The shell command registered for this user: a launcher that runs the bundled engine.
  const fs::path launcher = bundle() / "Contents/Resources/viduza-dazo-launcher";
  std::ofstream(launcher) << "#!/bin/sh\nexec '" << VD_ENGINE_BINARY << "' \"$@\"\n";
  fs::permissions(launcher, fs::perms::owner_all);
  ASSERT_EQ(text_at(ok("change_cli_registration", R"({"destination":"user","remove":false})"), "user", "state"),
            "registered");

  EXPECT_EQ(ok("agent_skill", skill("claude", "install")), Value("installed"));
  const std::string installed = read(file);
  const auto document = engine({"manual", "--agent-skill"}).stdout_data;
  EXPECT_EQ(installed.rfind(document, 0), 0u);
  EXPECT_NE(installed.find("'" + (home() / ".local/bin/zozovezor").string() + "'"), std::string::npos);
  EXPECT_NE(installed.find("'" + launcher.string() + "'"), std::string::npos);
  EXPECT_EQ(read(record), installed);
  EXPECT_EQ(ok("agent_skill", skill("claude", "install")), Value("installed"));

  // What an earlier version installed is updated at start.
  std::ofstream(file, std::ios::trunc) << "older skill\n";
  std::ofstream(record, std::ios::trunc) << "older skill\n";
  EXPECT_EQ(ok("agent_skill", skill("claude", "inspect")), Value("update"));
  EXPECT_EQ(ok("agent_skill", skill("claude", "auto_update")), Value("installed"));
  EXPECT_EQ(read(file), installed);

  // The user's edit is kept until its exact revision is confirmed.
  const std::string edited = installed + "\nMy own notes.\n";
  std::ofstream(file, std::ios::trunc) << edited;
  const std::string revision = vd::sha256_hex(edited);
  const Value edited_state = *vd::json::parse(R"({"edited":{"bundled_changed":false,"revision":")" + revision + "\"}}");
  EXPECT_EQ(ok("agent_skill", skill("claude", "inspect")), edited_state);
  EXPECT_EQ(ok("agent_skill", skill("claude", "auto_update")), edited_state);
  EXPECT_EQ(failure("agent_skill", skill("claude", "install")), "同名のスキルがあります。保存先を確認してください。");
  EXPECT_EQ(failure("agent_skill", skill("claude", "overwrite")), "上書きの確認が必要です。");
  EXPECT_EQ(failure("agent_skill", skill("claude", "overwrite", R"(,"confirmedRevision":")" + vd::sha256_hex("x") + "\"")),
            "スキルの状態が変わりました。もう一度確認してください。");
  EXPECT_EQ(read(file), edited);
  EXPECT_EQ(ok("agent_skill", skill("claude", "overwrite", R"(,"confirmedRevision":")" + revision + "\"")),
            Value("installed"));
  EXPECT_EQ(read(file), installed);
  // No temporary or backup entries are left beside the skill.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(file.parent_path())) ++entries;
  EXPECT_EQ(entries, 1u);

  // A folder of the same name without a skill file belongs to someone else.
  fs::create_directories(home() / ".agents/skills/zozovezor");
  EXPECT_EQ(ok("agent_skill", skill("codex", "inspect")), Value("conflict"));
  EXPECT_EQ(failure("agent_skill", skill("codex", "install")), "同名のスキルがあります。保存先を確認してください。");
  fs::remove(home() / ".agents/skills/zozovezor");

  // An engine behind the links that prints another document installs nothing.
  std::ofstream(launcher, std::ios::trunc) << "#!/bin/sh\necho 'another document'\n";
  EXPECT_EQ(failure("agent_skill", skill("codex", "install")), "同梱CLIのスキルを確認できません。アプリを更新してください。");
  EXPECT_FALSE(fs::exists(home() / ".agents/skills/zozovezor"));
}

}  // namespace
