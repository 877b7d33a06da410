// The built agent in a temporary HOME: it keeps the engine's real recorder running against a
// private sound server, restarts it, gives up on a recorder that keeps dying, stops it on
// SIGTERM, and refuses a second instance and unusable configurations.

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "agent/agent_fixture.hpp"
#include "support/files.hpp"

namespace {

namespace fs = std::filesystem;

// The pids of `parent`'s children that have ended and not been reaped, space-separated.
std::string zombie_children(pid_t parent) {
  std::string out;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // pid (comm) state ppid ...: comm may hold spaces, so read after its closing parenthesis.
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 1));
    char state = 0;
    pid_t ppid = 0;
    rest >> state >> ppid;
    if (ppid == parent && state == 'Z') out += entry.path().filename().string() + " ";
  }
  return out;
}
using vd::agent_test::AgentFixture;
using vd::test::eventually;

class AgentLifecycle : public AgentFixture {
 protected:
  void set_english() {
    auto bytes = vd::read_file(profile() / "settings.json");
    ASSERT_TRUE(bytes.ok());
    std::string text = *bytes;
    text.insert(text.find('{') + 1, "\n  \"display_language\": \"en\",");
    ASSERT_TRUE(vd::test::write_file(profile() / "settings.json", text).ok());
  }

  // An agent configuration whose engine is `engine`, written beside the real profile.
  fs::path config_with_engine(const fs::path& engine, std::int64_t schema = 1, std::string root = "",
                              const std::string& name = "agent-config.json", fs::path settings = {}) {
    if (root.empty()) root = recording_root().string();
    vd::json::Object c;
    c["schema_version"] = vd::json::Value(schema);
    c["owner"] = "test-owner";
    c["cli_path"] = engine.string();
    c["config_path"] = (settings.empty() ? profile() / "recording.env" : settings).string();
    c["recording_root"] = root;
    c["state_directory"] = state().string();
    c["parent_app"] = bundle().string();
    fs::create_directories(state());
    fs::create_directories(home() / name / "state");
    const fs::path path = name == "agent-config.json" ? state() / name : home() / name / "state" / "agent-config.json";
    EXPECT_TRUE(vd::test::write_file(path, vd::json::Value(std::move(c)).to_compact()).ok());
    return path;
  }
};

TEST_F(AgentLifecycle, KeepsTheRecorderRunningRestartsItAndStopsItOnSigterm) {
  set_english();
  auto agent = start_agent({"--profile", profile().string()});
  ASSERT_TRUE(eventually([&] { return status_title() == "Recording"; }, std::chrono::seconds(60)))
      << status_title();

  // The configuration it runs with was derived from the profile and written first.
  auto config = vd::read_file(state() / "agent-config.json");
  ASSERT_TRUE(config.ok());
  auto decoded = vd::json::parse(*config);
  ASSERT_TRUE(decoded.ok());
  EXPECT_EQ(*decoded->find("recording_root")->as_string(), recording_root().string());
  EXPECT_EQ(decoded->find("owner")->as_string()->size(), 64u);
  const auto file = status_file();
  EXPECT_EQ(*file.find("owner")->as_string(), *decoded->find("owner")->as_string());
  EXPECT_EQ(file.find("pid")->to_compact(), std::to_string(agent->pid()));
  EXPECT_EQ(file.as_object()->size(), 5u);
  EXPECT_NE(file.find("detail")->as_string()->find("Sources 1/1 · "), std::string::npos);

  // The recorder sees HOME, PATH and its owner, nothing of the agent's own environment.
  const int first = recorder_child(agent->pid());
  ASSERT_GT(first, 0);
  auto env = environ_of(first);
  std::sort(env.begin(), env.end());
  EXPECT_EQ(env, (std::vector<std::string>{"HOME=" + home().string(), "PATH=/usr/bin:/bin:/usr/sbin:/sbin",
                                           "VIDUZA_DAZO_RECORDER_OWNER=" + *decoded->find("owner")->as_string()}));

  // A killed recorder is replaced by a new one within a few seconds.
  ::kill(first, SIGKILL);
  int second = 0;
  ASSERT_TRUE(eventually(
      [&] {
        second = recorder_child(agent->pid());
        return second > 0 && second != first;
      },
      std::chrono::seconds(20)));
  ASSERT_TRUE(eventually([&] { return status_title() == "Recording"; }, std::chrono::seconds(60)));

  // SIGTERM: the recorder is shut down, the stop is recorded, the agent exits 0.
  agent->signal(SIGTERM);
  const auto& result = agent->finish();
  EXPECT_TRUE(result.exited);
  EXPECT_EQ(result.exit_code, 0) << result.stderr_data;
  EXPECT_EQ(vd::read_file(state() / "agent-stop").value_or(""), "stop");
  EXPECT_FALSE(fs::exists(state() / "agent-upgrade.json"));
  EXPECT_EQ(status_title(), "Agent stopped");
  EXPECT_EQ(*status_file().find("detail")->as_string(), "");
  EXPECT_TRUE(eventually([&] { return ::kill(second, 0) != 0; }));
  EXPECT_EQ(fs::status(state() / "recorder.log").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

// A sound server named only by PULSE_SERVER (a remote or nested session, WSLg, a private
// server; no client.conf, nothing in the runtime folder): the agent hands the sound server's
// variables on to its recorder, and nothing else of its environment, so the recorder reaches the
// server and writes chunks. The session's data folders go with them: the recorder knows an
// application by its desktop entry.
TEST_F(AgentLifecycle, RecordsThroughASoundServerNamedOnlyByPulseServer) {
  set_english();
  fs::remove(home() / ".config" / "pulse" / "client.conf");
  const fs::path cookie = home() / "pulse-cookie";
  ASSERT_TRUE(vd::test::write_file(cookie, std::string(256, 'c')).ok());
  auto agent = start_agent({"--profile", profile().string()},
                           {"PULSE_SERVER=" + server_->server(), "PULSE_COOKIE=" + cookie.string(),
                            "XDG_DATA_DIRS=" + (home() / "flatpak" / "exports" / "share").string(),
                            "OPENAI_API_KEY=sk-agent-must-not-pass", "HF_TOKEN=hf-agent-must-not-pass"});
  ASSERT_TRUE(eventually([&] { return status_title() == "Recording"; }, std::chrono::seconds(60)))
      << status_title() << "\n" << vd::read_file(state() / "recorder.log").value_or("");

  const int recorder = recorder_child(agent->pid());
  ASSERT_GT(recorder, 0);
  auto env = environ_of(recorder);
  std::sort(env.begin(), env.end());
  const auto config = vd::json::parse(vd::read_file(state() / "agent-config.json").value_or(""));
  ASSERT_TRUE(config.ok());
  EXPECT_EQ(env, (std::vector<std::string>{"HOME=" + home().string(), "PATH=/usr/bin:/bin:/usr/sbin:/sbin",
                                           "PULSE_COOKIE=" + cookie.string(), "PULSE_SERVER=" + server_->server(),
                                           "VIDUZA_DAZO_RECORDER_OWNER=" + *config->find("owner")->as_string(),
                                           "XDG_DATA_DIRS=" + (home() / "flatpak" / "exports" / "share").string()}));

  // Stopping finalises the open chunk: audio from that server is on disk.
  agent->signal(SIGTERM);
  EXPECT_EQ(agent->finish().exit_code, 0);
  std::vector<fs::path> chunks;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(recording_root() / "chunks", ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const auto ext = it->path().extension();
    if (it->is_regular_file() && (ext == ".ogg" || ext == ".wav") && it->file_size() > 0) chunks.push_back(it->path());
  }
  EXPECT_FALSE(chunks.empty()) << vd::read_file(state() / "recorder.log").value_or("");
}

// The recorder writes its own output to recorder.log: after the agent is killed outright, the
// surviving recorder's lines still reach the log.
TEST_F(AgentLifecycle, ARecorderThatOutlivesAKilledAgentKeepsWritingItsLog) {
  auto agent = start_agent({"--profile", profile().string()});
  int recorder = 0;
  ASSERT_TRUE(eventually([&] { return (recorder = recorder_child(agent->pid())) > 0; }, std::chrono::seconds(60)));
  ASSERT_TRUE(eventually([&] { return fs::exists(recording_root() / "recorder.sock"); }, std::chrono::seconds(60)));
  agent->signal(SIGKILL);
  agent->finish();
  ASSERT_EQ(::kill(recorder, 0), 0) << "the recorder went with the agent";

  // Its stop, asked for after the agent is gone, is written to the log.
  ::kill(recorder, SIGTERM);
  const bool logged = eventually(
      [&] {
        return vd::read_file(state() / "recorder.log").value_or("").find(
                   "termination signal received; finalizing recorder chunks") != std::string::npos;
      },
      std::chrono::seconds(30));
  const bool ended = eventually([&] { return !fs::exists(recording_root() / "recorder.sock"); }, std::chrono::seconds(30));
  if (!ended) ::kill(recorder, SIGKILL);
  EXPECT_TRUE(logged) << vd::read_file(state() / "recorder.log").value_or("");
  EXPECT_TRUE(ended);
}

TEST_F(AgentLifecycle, SecondAgentOnTheProfileQuitsAtOnceWithoutWritingFiles) {
  auto first = start_agent({"--profile", profile().string()});
  ASSERT_TRUE(eventually([&] { return fs::exists(state() / "agent-status.json"); }, std::chrono::seconds(60)));
  struct stat before {};
  ASSERT_EQ(::stat((state() / "agent-config.json").c_str(), &before), 0);

  auto second = start_agent({"--profile", profile().string()});
  const auto& result = second->finish();
  EXPECT_TRUE(result.exited);
  EXPECT_EQ(result.exit_code, 0);
  struct stat after {};
  ASSERT_EQ(::stat((state() / "agent-config.json").c_str(), &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_FALSE(first->done());
  const auto status = vd::read_file(state() / "agent-status.json");
  EXPECT_NE(status.value_or("").find("\"pid\":" + std::to_string(first->pid())), std::string::npos);
  first->signal(SIGTERM);
  EXPECT_EQ(first->finish().exit_code, 0);
}

// A stop left behind (by the menu, the desktop or an uninstall) keeps recording stopped: an agent
// started by hand ends at once, says why and how to record again, and leaves the marker.
TEST_F(AgentLifecycle, AStopMarkerEndsTheAgentAtOnceAndSaysHowToRecordAgain) {
  fs::create_directories(state());
  ASSERT_TRUE(vd::test::write_file(state() / "agent-stop", "stop").ok());
  auto agent = start_agent({"--profile", profile().string()});
  const auto& r = agent->finish();
  EXPECT_EQ(r.exit_code, 0) << r.stderr_data;
  EXPECT_EQ(r.stdout_data, "");
  EXPECT_EQ(r.stderr_data, "Recording stays stopped: " + (state() / "agent-stop").string() +
                               " says recording was stopped on request (a stop from the menu, the desktop app or an "
                               "uninstall). To record again, start recording from the desktop app, or remove that "
                               "file and start dadoduvovo again.\n");
  EXPECT_EQ(vd::read_file(state() / "agent-stop").value_or(""), "stop");
  EXPECT_FALSE(fs::exists(recording_root() / "recorder.sock"));
}

TEST_F(AgentLifecycle, RecorderThatKeepsDyingEndsInStartFailedAfterFourStarts) {
  // An engine that logs every call with its time: its recorder says why it cannot record, as
  // the engine's recorder ends a failed start, and ends at once, as its draft worker does; its
  // other commands fail. The settings file grants diagnostics in generation 3.
  const fs::path calls = home() / "calls.txt";
  const fs::path engine = home() / "dying-engine";
  const std::string reason = "recording store failed: the index is unreadable. Move index.sqlite3 out of the root";
  std::ofstream(engine) << "#!/bin/sh\n"
                        << "echo \"$(date +%s.%N) $*\" >> '" << calls.string() << "'\n"
                        << "case \"$*\" in *\"recorder run\"*) echo '[info] starting'; echo '" << reason
                        << "' >&2; exit 3;; *\"draft watch\"*) exit 0;; esac\n"
                        << "exit 1\n";
  fs::permissions(engine, fs::perms::owner_all);
  const fs::path settings = home() / "consent" / "settings.json";
  fs::create_directories(settings.parent_path());
  std::ofstream(settings) << R"({"diagnostics_enabled":true,"diagnostics_generation":3})";
  auto agent = start_agent({"--config", config_with_engine(engine, 1, "", "agent-config.json", settings).string()});
  ASSERT_TRUE(eventually([&] { return status_title() == "録音開始に失敗しました"; }, std::chrono::seconds(90)))
      << status_title();
  // The recorder's own reason and advice, then the agent's.
  EXPECT_EQ(*status_file().find("detail")->as_string(), reason + " — 設定を確認し、常駐を終了して再起動してください");
  // Calls of one kind: their times.
  auto times_of = [&](const std::string& what) {
    std::vector<double> out;
    std::istringstream lines(vd::read_file(calls).value_or(""));
    std::string line;
    while (std::getline(lines, line))
      if (line.find(what) != std::string::npos) out.push_back(std::stod(line.substr(0, line.find(' '))));
    return out;
  };
  const std::string prefix = "--config " + settings.string() + " ";
  EXPECT_EQ(times_of(prefix + "recorder run").size(), 4u);
  std::this_thread::sleep_for(std::chrono::seconds(7));
  const auto starts = times_of(prefix + "recorder run");
  ASSERT_EQ(starts.size(), 4u);
  for (std::size_t i = 1; i < starts.size(); ++i) EXPECT_GE(starts[i] - starts[i - 1], 4.5);
  EXPECT_EQ(status_title(), "録音開始に失敗しました");

  // Diagnostics: a flush at the first poll, and the start failure handed over with its code.
  EXPECT_GT(times_of(prefix + "diagnostics --generation 3").size(),
            times_of(prefix + "diagnostics --generation 3 --code").size());
  EXPECT_FALSE(times_of(prefix + "diagnostics --generation 3 --code recording-start-failed").empty());
  // The draft worker is started at once with the agent's pid and again only after 10 s.
  const auto watches = times_of(prefix + "draft watch --parent-pid " + std::to_string(agent->pid()));
  ASSERT_GE(watches.size(), 2u);
  for (std::size_t i = 1; i < watches.size(); ++i) EXPECT_GT(watches[i] - watches[i - 1], 10.0);
  EXPECT_FALSE(times_of(prefix + "draft status").empty());

  agent->signal(SIGINT);
  EXPECT_EQ(agent->finish().exit_code, 0);
  EXPECT_EQ(status_title(), "常駐を終了しました");
}

TEST_F(AgentLifecycle, AnEndedDiagnosticsHandOverIsReapedAtTheNextPoll) {
  // An engine whose recorder and draft worker keep running and whose diagnostics hand-over ends
  // at once. The hand-over runs every 30 s; the agent polls every 2 s.
  const fs::path calls = home() / "calls.txt";
  const fs::path engine = home() / "steady-engine";
  std::ofstream(engine) << "#!/bin/sh\n"
                        << "echo \"$*\" >> '" << calls.string() << "'\n"
                        << "case \"$*\" in *\"recorder run\"*|*\"draft watch\"*) exec sleep 600;; esac\n"
                        << "exit 0\n";
  fs::permissions(engine, fs::perms::owner_all);
  const fs::path settings = home() / "consent" / "settings.json";
  fs::create_directories(settings.parent_path());
  std::ofstream(settings) << R"({"diagnostics_enabled":true,"diagnostics_generation":3})";
  auto agent = start_agent({"--config", config_with_engine(engine, 1, "", "agent-config.json", settings).string()});
  ASSERT_TRUE(eventually([&] { return vd::read_file(calls).value_or("").find("diagnostics") != std::string::npos; },
                         std::chrono::seconds(60)));
  // The ended hand-over is seen unreaped at most until the next poll, never until the next
  // hand-over. It may end and be reaped between two looks, so only a child that is seen counts.
  std::string seen;
  (void)eventually([&] { return !(seen = zombie_children(agent->pid())).empty(); }, std::chrono::seconds(10));
  std::istringstream pids(seen);
  for (std::string pid; pids >> pid;)
    EXPECT_TRUE(eventually([&] { return (" " + zombie_children(agent->pid())).find(" " + pid + " ") == std::string::npos; },
                           std::chrono::seconds(15)))
        << "child " << pid << " of the agent stayed unreaped";
  agent->signal(SIGINT);
  EXPECT_EQ(agent->finish().exit_code, 0);
}

TEST_F(AgentLifecycle, SessionQuitThatCannotFinishIsCancelledAfterTheGracePeriod) {
  // A recorder that never answers and ignores the interrupt.
  const fs::path engine = home() / "stubborn-engine";
  std::ofstream(engine) << "#!/bin/sh\n"
                        << "case \"$*\" in *\"recorder run\"*) trap '' INT; while :; do sleep 1; done;; esac\n"
                        << "exit 1\n";
  fs::permissions(engine, fs::perms::owner_all);
  auto agent = start_agent({"--config", config_with_engine(engine).string()});
  int recorder = 0;
  ASSERT_TRUE(eventually([&] { return (recorder = recorder_child(agent->pid())) > 0; }, std::chrono::seconds(30)));
  ASSERT_TRUE(eventually([&] { return status_title() == "録音の終了を確認中"; }, std::chrono::seconds(30)));

  // The session asks the agent to quit: it tries to stop the recorder for 20 seconds, then
  // refuses the quit and runs on, leaving no stop marker.
  const auto asked = std::chrono::steady_clock::now();
  agent->signal(SIGHUP);
  ASSERT_TRUE(eventually([&] { return status_title() == "録音を保存して終了中"; }, std::chrono::seconds(10)));
  ASSERT_TRUE(eventually([&] { return status_title() == "録音状態を確認してください"; }, std::chrono::seconds(60)));
  EXPECT_GE(std::chrono::steady_clock::now() - asked, std::chrono::seconds(19));
  EXPECT_EQ(*status_file().find("detail")->as_string(), "終了が完了しなかったため、セッションの終了要求を取り消しました");
  EXPECT_FALSE(agent->done());
  EXPECT_FALSE(fs::exists(state() / "agent-stop"));

  // A stop on request waits as long as the recorder runs; once it is gone the agent ends.
  agent->signal(SIGTERM);
  std::this_thread::sleep_for(std::chrono::seconds(3));
  EXPECT_FALSE(agent->done());
  ::kill(recorder, SIGKILL);
  EXPECT_EQ(agent->finish().exit_code, 0);
  EXPECT_EQ(status_title(), "常駐を終了しました");
  EXPECT_EQ(vd::read_file(state() / "agent-stop").value_or(""), "stop");
}

TEST_F(AgentLifecycle, UnusableArgumentsAndConfigurationsExitWithTheMessage) {
  const fs::path engine = home() / "engine-that-fails";
  std::ofstream(engine) << "#!/bin/sh\nexit 1\n";
  fs::permissions(engine, fs::perms::owner_all);
  struct Case {
    std::string name;
    std::vector<std::string> args;
  };
  const std::vector<Case> cases{
      {"no arguments", {}},
      {"probe with a second argument", {"--request-app-audio", "--check-microphone"}},
      {"profile without a value", {"--profile"}},
      {"schema 2", {"--config", config_with_engine(engine, 2, "", "schema2").string()}},
      {"relative recording root", {"--config", config_with_engine(engine, 1, "relative/root", "relroot").string()}},
      {"relative engine", {"--config", config_with_engine("bin/engine", 1, "", "relengine").string()}},
      {"missing file", {"--config", (home() / "nowhere/state/agent-config.json").string()}},
  };
  for (const auto& c : cases) {
    auto agent = start_agent(c.args);
    const auto& r = agent->finish();
    EXPECT_EQ(r.exit_code, 1) << c.name;
    EXPECT_EQ(r.stderr_data, "Dadoduvovo configuration is invalid\n") << c.name;
  }
  EXPECT_FALSE(fs::exists(state() / "agent-status.json"));
}

}  // namespace
