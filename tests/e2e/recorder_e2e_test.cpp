// The built engine's `recorder run` against a private PulseAudio daemon, controlled by further
// engine processes over its socket, as a desktop session would run it.

#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <regex>
#include <thread>

#include "adapters/recording_store/sqlite_recording_store.hpp"
#include "e2e/engine_fixture.hpp"
#include "support/background_process.hpp"
#include "support/clock.hpp"
#include "support/eventually.hpp"
#include "support/pulse_server.hpp"

namespace {

namespace fs = std::filesystem;

using vd::test::eventually;

class Recorder : public vd::e2e::Engine {
 protected:
  void SetUp() override {
    server_ = vd::test::PulseServer::start();
    ASSERT_TRUE(server_);
    fs::create_directories(root());
    std::ofstream(root() / "sources.json")
        << R"({"version":1,"revision":1,"saved_at_unix_ms":1,"sources":[)"
        << R"({"source":{"source":"microphone"},"display_name":"Microphone","enabled":true}]})";
    write_config(false);
  }

  void write_config(bool compression) {
    std::ofstream(config(), std::ios::trunc) << "VIDUZA_DAZO_STORAGE_ROOT=" << (home() / "s").string() << "\n"
                                             << "VIDUZA_DAZO_AUDIO_STORAGE_ROOT=" << (home() / "a").string() << "\n"
                                             << "VIDUZA_DAZO_RECORDING_ROOT=" << root().string() << "\n"
                                             << "VIDUZA_DAZO_AUDIO_COMPRESSION_ENABLED=" << (compression ? "1" : "0")
                                             << "\n";
  }

  fs::path root() const { return home() / "r"; }
  fs::path config() const { return home() / "recording.env"; }

  // `recorder run` with `config_path` (the dotenv file by default); with `ignoring_stop_signals`
  // it is started as by a parent that set SIGINT and SIGTERM to be ignored.
  std::unique_ptr<vd::test::BackgroundProcess> start_recorder(const fs::path& config_path = {}, bool ignoring_stop_signals = false,
                                                              const std::string& pulse_server = {}) {
    std::vector<std::string> env{"HOME=" + home().string(), "PATH=/usr/bin:/bin",
                                 "PULSE_SERVER=" + (pulse_server.empty() ? server_->server() : pulse_server),
                                 "XDG_DATA_HOME=" + (home() / "data").string(),
                                 "XDG_STATE_HOME=" + (home() / "state").string(),
                                 "XDG_CONFIG_HOME=" + (home() / "config").string()};
    std::vector<std::string> argv{VD_ENGINE_BINARY, "recorder", "run", "--config",
                                  (config_path.empty() ? config() : config_path).string()};
    if (ignoring_stop_signals) argv.insert(argv.begin(), {"/bin/sh", "-c", "trap '' INT TERM; exec \"$0\" \"$@\""});
    return std::make_unique<vd::test::BackgroundProcess>(argv, env, std::chrono::seconds(180), SIGKILL);
  }

  // A profile folder with its settings.json, recording the microphone into its default root.
  fs::path settings_profile() {
    const fs::path profile = home() / "p";
    if (!fs::exists(profile / "settings.json")) {
      const auto made = run({"config", "initialize", "--root", profile.string()});
      EXPECT_EQ(made.exit_code, 0) << made.stderr_data;
      fs::create_directories(profile / "recording");
      fs::copy_file(root() / "sources.json", profile / "recording" / "sources.json");
    }
    return profile / "settings.json";
  }

  vd::SubprocessResult control(const std::string& action, bool json = false, const fs::path& config_path = {}) {
    std::vector<std::string> args{"recorder", action};
    if (json) args.push_back("--json");
    args.push_back("--config");
    args.push_back((config_path.empty() ? config() : config_path).string());
    return run(args);
  }

  bool wait_state(const std::string& state, const fs::path& config_path = {}) {
    return eventually(
        [&] { return control("status", false, config_path).stdout_data.rfind("state=" + state + " ", 0) == 0; });
  }

  std::vector<std::string> chunk_paths(const fs::path& recording_root = {}) {
    auto store = vd::adapters::SqliteRecordingStore::open_read_only(recording_root.empty() ? root() : recording_root);
    if (!store.ok()) return {};
    auto rows = store->connection().fetch_all("SELECT relative_path FROM recording_chunks ORDER BY start_unix_ms", {});
    std::vector<std::string> out;
    if (!rows.ok()) return out;
    for (const auto& row : *rows) out.push_back(std::get<std::string>(row.at(0)));
    return out;
  }

  std::unique_ptr<vd::test::PulseServer> server_;
};

TEST_F(Recorder, StatusWithoutARecorderFailsToConnectAndSaysHowToStartOne) {
  const auto r = control("status");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.stdout_data, "");
  EXPECT_EQ(r.stderr_data.rfind("failed to connect recorder control socket " + (root() / "recorder.sock").string() + ": ",
                                0),
            0u)
      << r.stderr_data;
  EXPECT_TRUE(r.stderr_data.ends_with("\nNo recorder is running for this profile: start one with `zozovezor recorder "
                                      "run`, or start recording from the desktop app.\n"))
      << r.stderr_data;
}

// With no sound server to reach, the recorder runs degraded, and both its own output and its
// status say why: the server cannot be reached, and where it was looked for.
TEST_F(Recorder, WithoutASoundServerTheRecorderAndItsStatusSayWhy) {
  const std::string nowhere = "unix:" + (home() / "no-server" / "native").string();
  const std::string why = "failed to build input stream: cannot reach the sound server (Connection refused); "
                          "looked for it at " + nowhere + " (PULSE_SERVER)";
  auto recorder = start_recorder({}, false, nowhere);
  ASSERT_TRUE(wait_state("Degraded")) << control("status").stderr_data;
  const auto status = control("status");
  EXPECT_EQ(status.exit_code, 0);
  // The status line as ever, then one line for the source that records nothing.
  const std::size_t end_of_first = status.stdout_data.find('\n');
  ASSERT_NE(end_of_first, std::string::npos) << status.stdout_data;
  EXPECT_TRUE(std::regex_match(status.stdout_data.substr(0, end_of_first),
                               std::regex("state=Degraded pid=[0-9]+ disk_usage_bytes=[0-9]+ max_bytes=[0-9]+")))
      << status.stdout_data;
  EXPECT_EQ(status.stdout_data.substr(end_of_first + 1), "microphone: error: " + why + "\n");

  EXPECT_EQ(control("shutdown").exit_code, 0);
  const auto& ended = recorder->finish();
  EXPECT_EQ(ended.exit_code, 0) << ended.stderr_data;
  // Said once, however often the start was tried again.
  const std::string line = "recording source could not start: " + why + "; trying again every 5 s";
  const std::size_t first = ended.stderr_data.find(line);
  EXPECT_NE(first, std::string::npos) << ended.stderr_data;
  EXPECT_EQ(ended.stderr_data.find(line, first + 1), std::string::npos) << ended.stderr_data;
}

TEST_F(Recorder, ControlCommandsFromAnotherProcessAndChunksOnRotate) {
  auto recorder = start_recorder();
  ASSERT_TRUE(wait_state("Active")) << control("status").stderr_data;

  const auto status = control("status");
  EXPECT_EQ(status.exit_code, 0);
  EXPECT_TRUE(std::regex_match(status.stdout_data,
                               std::regex("state=Active pid=" + std::to_string(recorder->pid()) +
                                          " disk_usage_bytes=[0-9]+ max_bytes=32212254720\n")))
      << status.stdout_data;
  const auto json_status = control("status", true);
  EXPECT_EQ(json_status.exit_code, 0);
  EXPECT_EQ(json_status.stdout_data.rfind("{\n  \"result\": \"status\",\n  \"status\": {\n", 0), 0u)
      << json_status.stdout_data;
  EXPECT_NE(json_status.stdout_data.find("\"recording_root\": \"" + root().string() + "\""), std::string::npos);

  const auto second = run({"recorder", "run", "--config", config().string()});
  EXPECT_EQ(second.exit_code, 1);
  EXPECT_EQ(second.stderr_data,
            "recorder state failed: another recorder holds this profile: Resource temporarily unavailable\n");

  struct stat st{};
  ASSERT_EQ(::stat(root().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((root() / "index.sqlite3").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((root() / "recorder.sock").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  const fs::path speech = home() / "speech.wav";
  ASSERT_TRUE(vd::test::PulseServer::speech_wav("The recorder keeps every minute of this meeting.", speech));
  ASSERT_TRUE(server_->play(speech, server_->default_sink()));
  const auto rotate = control("rotate");
  EXPECT_EQ(rotate.stdout_data, "accepted: Rotate\n");
  EXPECT_EQ(rotate.exit_code, 0);
  ASSERT_TRUE(eventually([&] { return !chunk_paths().empty(); })) << control("status", true).stdout_data;
  for (const auto& rel : chunk_paths()) {
    EXPECT_TRUE(fs::exists(root() / rel)) << rel;
    EXPECT_TRUE(fs::exists((root() / rel).replace_extension(".json"))) << rel;
    EXPECT_EQ(fs::path(rel).extension(), ".wav");
  }

  // Coverage up to now asks the recorder to finalize what is still open, then reads the index.
  const std::string to = std::to_string(vd::test::wall_clock_ms());
  const auto coverage = run({"recording", "coverage", "--from-unix-ms", "1", "--to-unix-ms", to,
                             "--finalize-open-chunks", "--config", config().string()});
  EXPECT_EQ(coverage.exit_code, 0) << coverage.stderr_data;
  EXPECT_EQ(coverage.stdout_data, "coverage=incomplete range=[1, " + to + ") sources=1\n");
  const auto empty = run({"recording", "coverage", "--from-unix-ms", "10", "--to-unix-ms", "10", "--config",
                          config().string()});
  EXPECT_EQ(empty.exit_code, 1);
  EXPECT_EQ(empty.stderr_data, "recording range start must be before end: start_unix_ms=10 end_unix_ms=10\n");

  // Suggestions over the same range, in text and JSON form; a reversed range fails before the index.
  const auto suggestions = run({"recording", "suggestions", "--from-unix-ms", "1", "--to-unix-ms", to, "--config",
                                config().string()});
  EXPECT_EQ(suggestions.exit_code, 0) << suggestions.stderr_data;
  EXPECT_TRUE(std::regex_match(suggestions.stdout_data, std::regex(R"(suggestions=\d+ range=\[\d+, \d+\)\n)")))
      << suggestions.stdout_data;
  const auto suggestions_json = run({"recording", "suggestions", "--from-unix-ms", "1", "--to-unix-ms", to, "--json",
                                     "--config", config().string()});
  EXPECT_EQ(suggestions_json.exit_code, 0) << suggestions_json.stderr_data;
  EXPECT_EQ(suggestions_json.stdout_data.rfind("{\n  \"analyzed_range\": {\n    \"start_unix_ms\": ", 0), 0u)
      << suggestions_json.stdout_data;
  EXPECT_NE(suggestions_json.stdout_data.find("\n  \"candidates\": ["), std::string::npos);
  const auto reversed = run({"recording", "suggestions", "--from-unix-ms", "9", "--to-unix-ms", "2", "--config",
                             config().string()});
  EXPECT_EQ(reversed.exit_code, 1);
  EXPECT_EQ(reversed.stderr_data, "recording range start must be before end: start_unix_ms=9 end_unix_ms=2\n");

  EXPECT_EQ(control("pause").stdout_data, "accepted: Pause\n");
  EXPECT_TRUE(wait_state("Paused"));
  EXPECT_EQ(control("resume").stdout_data, "accepted: Resume\n");
  EXPECT_EQ(control("request-permission").stdout_data, "accepted: RequestPermission\n");
  EXPECT_EQ(control("apply-sources").stdout_data,
            "{\n  \"result\": \"accepted\",\n  \"command\": {\n    \"command\": \"apply_sources\"\n  }\n}\n");

  const auto shutdown = control("shutdown");
  EXPECT_EQ(shutdown.stdout_data, "accepted: Shutdown\n");
  const auto& ended = recorder->finish();
  EXPECT_TRUE(ended.exited);
  EXPECT_EQ(ended.exit_code, 0) << ended.stderr_data;
  EXPECT_FALSE(fs::exists(root() / "recorder.sock"));
}

// A desktop session ends its programs with SIGTERM; Ctrl-C sends SIGINT. Either one, the first
// time, finalizes the open chunk and exits 0: with a dotenv file, with a profile's settings.json
// (whose diagnostics thread starts before the recorder service), and when the recorder's parent
// had set both signals to be ignored.
TEST_F(Recorder, TerminationSignalsFinalizeTheOpenChunk) {
  struct Case {
    int signal;
    bool settings_json;
    bool compression;
    const char* extension;  // nullptr: the profile's own choice
    bool inherited_ignore;
  };
  for (const Case c : {Case{SIGTERM, false, true, ".opus", false}, Case{SIGINT, false, false, ".wav", false},
                       Case{SIGTERM, true, false, nullptr, false}, Case{SIGINT, true, false, nullptr, false},
                       Case{SIGINT, true, false, nullptr, true}}) {
    SCOPED_TRACE(::testing::Message() << "signal " << c.signal << (c.settings_json ? " settings.json" : " dotenv")
                                      << (c.inherited_ignore ? " inherited ignore" : ""));
    write_config(c.compression);
    const fs::path config_path = c.settings_json ? settings_profile() : config();
    const fs::path recording_root = c.settings_json ? home() / "p" / "recording" : root();
    const std::size_t before = chunk_paths(recording_root).size();
    auto recorder = start_recorder(config_path, c.inherited_ignore);
    ASSERT_TRUE(wait_state("Active", config_path));
    std::this_thread::sleep_for(std::chrono::seconds(3));
    recorder->signal(c.signal);
    const auto& ended = recorder->finish();
    EXPECT_TRUE(ended.exited) << ended.status_text();
    EXPECT_EQ(ended.exit_code, 0) << ended.stderr_data;
    EXPECT_NE(ended.stderr_data.find("termination signal received; finalizing recorder chunks"), std::string::npos)
        << ended.stderr_data;
    const auto chunks = chunk_paths(recording_root);
    ASSERT_GT(chunks.size(), before) << ended.stderr_data;
    if (c.extension) {
      EXPECT_EQ(fs::path(chunks.back()).extension(), c.extension);
    }
    EXPECT_FALSE(fs::exists(recording_root / "recorder.sock"));
  }
}

// One stop request delivered twice (GNU `timeout -s INT` signals the recorder and then its
// process group), and further repeats while the Opus chunk is being finalised, end the recorder
// as the first signal alone would: the chunk saved, exit 0.
TEST_F(Recorder, AStopSignalRepeatedWhileFinalizingKeepsTheOpenChunk) {
  write_config(true);
  auto recorder = start_recorder();
  ASSERT_TRUE(wait_state("Active"));
  std::this_thread::sleep_for(std::chrono::seconds(3));
  const int pid = recorder->pid();
  ::kill(pid, SIGINT);
  ::kill(-pid, SIGINT);  // the recorder leads its own process group here
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
  while (!recorder->done() && std::chrono::steady_clock::now() < until) {
    recorder->stop(SIGINT);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const auto& ended = recorder->finish();
  EXPECT_TRUE(ended.exited) << ended.status_text();
  EXPECT_EQ(ended.exit_code, 0) << ended.stderr_data;
  EXPECT_EQ(ended.stderr_data.find("aborting immediately"), std::string::npos) << ended.stderr_data;
  const auto chunks = chunk_paths();
  ASSERT_FALSE(chunks.empty()) << ended.stderr_data;
  EXPECT_EQ(fs::path(chunks.back()).extension(), ".opus");
  EXPECT_TRUE(fs::exists(root() / chunks.back()));
  EXPECT_FALSE(fs::exists(root() / "recorder.sock"));
}

TEST_F(Recorder, AStaleSocketLeftByAKilledRecorderIsReplaced) {
  {
    auto recorder = start_recorder();
    ASSERT_TRUE(wait_state("Active"));
    recorder->signal(SIGKILL);
    recorder->finish();
  }
  ASSERT_TRUE(fs::exists(root() / "recorder.sock"));
  auto again = start_recorder();
  ASSERT_TRUE(wait_state("Active"));
  EXPECT_EQ(control("shutdown").stdout_data, "accepted: Shutdown\n");
  EXPECT_EQ(again->finish().exit_code, 0);
}

}  // namespace
