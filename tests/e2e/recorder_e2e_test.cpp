// The built engine's `recorder run` against a private PulseAudio daemon, controlled by further
// engine processes over its socket, as a desktop session would run it.

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <regex>
#include <thread>

#include "adapters/recording_store/sqlite_recording_store.hpp"
#include "e2e/engine_fixture.hpp"
#include "support/background_process.hpp"
#include "support/clock.hpp"
#include "support/eventually.hpp"
#include "support/index_damage.hpp"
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

  // `recorder run` with `config_path` (the dotenv file by default); with `ignored` signals (as
  // the shell's `trap` names them) it is started as by a parent that set them to be ignored.
  std::unique_ptr<vd::test::BackgroundProcess> start_recorder(const fs::path& config_path = {}, const std::string& ignored = {},
                                                              const std::string& pulse_server = {}) {
    std::vector<std::string> env{"HOME=" + home().string(), "PATH=/usr/bin:/bin",
                                 "PULSE_SERVER=" + (pulse_server.empty() ? server_->server() : pulse_server),
                                 "XDG_DATA_HOME=" + (home() / "data").string(),
                                 "XDG_STATE_HOME=" + (home() / "state").string(),
                                 "XDG_CONFIG_HOME=" + (home() / "config").string()};
    std::vector<std::string> argv{VD_ENGINE_BINARY, "recorder", "run", "--config",
                                  (config_path.empty() ? config() : config_path).string()};
    if (!ignored.empty()) argv.insert(argv.begin(), {"/bin/sh", "-c", "trap '' " + ignored + "; exec \"$0\" \"$@\""});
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

  // Every chunk row of the index, all its columns in one line, in start order.
  std::vector<std::string> chunk_rows() {
    auto store = vd::adapters::SqliteRecordingStore::open_read_only(root());
    if (!store.ok()) return {};
    auto rows = store->connection().fetch_all(
        "SELECT chunk_id || '|' || session_id || '|' || source || '|' || application_bundle_id || '|' || "
        "start_unix_ms || '|' || end_unix_ms || '|' || relative_path || '|' || sample_rate || '|' || channels || "
        "'|' || bits_per_sample || '|' || byte_length || '|' || state FROM recording_chunks ORDER BY start_unix_ms",
        {});
    std::vector<std::string> out;
    if (!rows.ok()) return out;
    for (const auto& row : *rows) out.push_back(std::get<std::string>(row.at(0)));
    return out;
  }

  // Asks the running recorder to finalize its chunk until the index lists more than `count`.
  bool rotate_past(std::size_t count) {
    return eventually([&] {
      if (chunk_paths().size() > count) return true;
      control("rotate");
      return false;
    });
  }

  // The chunk paths of a snapshot of the whole recording so far, made by the engine, after
  // checking that each copied file is there.
  std::vector<std::string> snapshot_chunk_paths() {
    const fs::path parent = home() / "exports";
    fs::create_directories(parent);
    const auto r = run({"sources", "snapshot", "--root", root().string(), "--destination-parent", parent.string(),
                        "--from-unix-ms", "0", "--to-unix-ms", std::to_string(vd::test::wall_clock_ms()),
                        "--keys-json", R"(["microphone"])"});
    EXPECT_EQ(r.exit_code, 0) << r.stderr_data;
    const std::string head = R"({"recording_root":")";
    if (r.exit_code != 0 || r.stdout_data.rfind(head, 0) != 0 || r.stdout_data.size() < head.size() + 3) return {};
    const fs::path copy = r.stdout_data.substr(head.size(), r.stdout_data.size() - head.size() - 3);
    const auto paths = chunk_paths(copy);
    for (const auto& rel : paths) EXPECT_TRUE(fs::is_regular_file(copy / rel)) << rel;
    return paths;
  }

  // The way to recover from a damaged index, as the engine ends its refusals.
  std::string advice() const {
    return ". If the recording index is damaged, recover without losing recordings: move index.sqlite3 (with "
           "index.sqlite3-wal and index.sqlite3-shm, if present) out of " +
           root().string() +
           "; the next recorder start builds a new index from the sidecar files beside the recorded chunks\n";
  }

  // Moves the index files aside, as the advice says.
  void move_index_aside() {
    fs::create_directories(home() / "damaged");
    for (const char* name : {"index.sqlite3", "index.sqlite3-wal", "index.sqlite3-shm"}) {
      if (fs::exists(root() / name)) fs::rename(root() / name, home() / "damaged" / name);
    }
  }

  vd::SubprocessResult coverage_until_now() {
    return run({"recording", "coverage", "--from-unix-ms", "1", "--to-unix-ms",
                std::to_string(vd::test::wall_clock_ms()), "--config", config().string()});
  }

  // Every chunk audio file on disk, relative to the root.
  std::vector<std::string> chunk_files() {
    std::vector<std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(root() / "chunks")) {
      const auto ext = entry.path().extension();
      if (ext == ".wav" || ext == ".opus") out.push_back(fs::relative(entry.path(), root()).string());
    }
    return out;
  }

  std::unique_ptr<vd::test::PulseServer> server_;
};

bool ends_with(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

bool contains_all(const std::vector<std::string>& all, const std::vector<std::string>& some) {
  return std::all_of(some.begin(), some.end(),
                     [&](const std::string& s) { return std::find(all.begin(), all.end(), s) != all.end(); });
}

TEST_F(Recorder, StatusWithoutARecorderFailsToConnectAndSaysHowToStartOne) {
  const auto r = control("status");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.stdout_data, "");
  EXPECT_EQ(r.stderr_data.rfind("failed to connect recorder control socket " + (root() / "recorder.sock").string() + ": ",
                                0),
            0u)
      << r.stderr_data;
  // One line: a loop that waits for the recorder prints one line a try.
  EXPECT_TRUE(r.stderr_data.ends_with(". No recorder is running for this profile: start one with `zozovezor recorder "
                                      "run`, or start recording from the desktop app.\n"))
      << r.stderr_data;
  EXPECT_EQ(std::count(r.stderr_data.begin(), r.stderr_data.end(), '\n'), 1) << r.stderr_data;
}

// With no sound server to reach, the recorder runs degraded, and both its own output and its
// status say why: the server cannot be reached, and where it was looked for.
TEST_F(Recorder, WithoutASoundServerTheRecorderAndItsStatusSayWhy) {
  const std::string nowhere = "unix:" + (home() / "no-server" / "native").string();
  const std::string why = "failed to build input stream: cannot reach the sound server (Connection refused); "
                          "looked for it at " + nowhere + " (PULSE_SERVER)";
  auto recorder = start_recorder({}, {}, nowhere);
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
            "recorder state failed: another recorder holds this profile: Resource temporarily unavailable (pid " + std::to_string(recorder->pid()) +
                ")\n");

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

// A desktop session ends its programs with SIGTERM; Ctrl-C sends SIGINT; a closed terminal sends
// SIGHUP. Each one, the first time, finalizes the open chunk and exits 0: with a dotenv file,
// with a profile's settings.json (whose diagnostics thread starts before the recorder service),
// and when the recorder's parent had set SIGINT and SIGTERM to be ignored.
TEST_F(Recorder, TerminationSignalsFinalizeTheOpenChunk) {
  struct Case {
    int signal;
    bool settings_json;
    bool compression;
    const char* extension;  // nullptr: the profile's own choice
    bool inherited_ignore;
  };
  for (const Case c : {Case{SIGTERM, false, true, ".opus", false}, Case{SIGINT, false, false, ".wav", false},
                       Case{SIGHUP, false, false, ".wav", false}, Case{SIGTERM, true, false, nullptr, false},
                       Case{SIGINT, true, false, nullptr, false}, Case{SIGINT, true, false, nullptr, true}}) {
    SCOPED_TRACE(::testing::Message() << "signal " << c.signal << (c.settings_json ? " settings.json" : " dotenv")
                                      << (c.inherited_ignore ? " inherited ignore" : ""));
    write_config(c.compression);
    const fs::path config_path = c.settings_json ? settings_profile() : config();
    const fs::path recording_root = c.settings_json ? home() / "p" / "recording" : root();
    const std::size_t before = chunk_paths(recording_root).size();
    auto recorder = start_recorder(config_path, c.inherited_ignore ? "INT TERM" : "");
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

// A recorder started to ignore hangups (`nohup`) records on through one, and stops on SIGTERM.
TEST_F(Recorder, AHangupIsIgnoredWhenTheRecorderWasStartedToIgnoreIt) {
  auto recorder = start_recorder({}, "HUP");
  ASSERT_TRUE(wait_state("Active"));
  const std::size_t before = chunk_paths().size();
  recorder->signal(SIGHUP);
  EXPECT_TRUE(rotate_past(before));
  EXPECT_TRUE(wait_state("Active"));
  recorder->signal(SIGTERM);
  const auto& ended = recorder->finish();
  EXPECT_EQ(ended.exit_code, 0) << ended.stderr_data;
  EXPECT_EQ(ended.stderr_data.find("termination signal received;"), ended.stderr_data.rfind("termination signal received;"))
      << "one stop only: " << ended.stderr_data;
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

// The index only lists what the chunk files and their sidecars hold: with the index deleted or
// emptied (what a user tries when it is damaged), the next start lists every chunk again from
// its sidecar, and each stays readable through a snapshot. A damaged index is refused with the
// way to recover, which then works.
TEST_F(Recorder, ALostOrEmptiedIndexIsRebuiltFromTheSidecars) {
  const fs::path speech = home() / "speech.wav";
  ASSERT_TRUE(vd::test::PulseServer::speech_wav("Nothing recorded is lost with the index.", speech));
  enum class Loss { Removed, Emptied, Damaged, DamagedPage };
  struct Case {
    bool compression;
    Loss loss;
  };
  for (const Case c : {Case{true, Loss::Removed}, Case{false, Loss::Emptied}, Case{true, Loss::Damaged},
                       Case{false, Loss::DamagedPage}}) {
    SCOPED_TRACE(c.loss == Loss::Removed   ? "index removed"
                 : c.loss == Loss::Emptied ? "index emptied"
                 : c.loss == Loss::Damaged ? "damaged"
                                           : "one damaged page");
    write_config(c.compression);
    {
      auto recorder = start_recorder();
      ASSERT_TRUE(wait_state("Active"));
      ASSERT_TRUE(server_->play(speech, server_->default_sink()));
      ASSERT_TRUE(rotate_past(chunk_paths().size()));
      ASSERT_TRUE(rotate_past(chunk_paths().size()));
      EXPECT_EQ(control("shutdown").exit_code, 0);
      EXPECT_EQ(recorder->finish().exit_code, 0);
    }
    const auto recorded = chunk_rows();
    ASSERT_GE(recorded.size(), 2u);

    const auto index_files = {"index.sqlite3", "index.sqlite3-wal", "index.sqlite3-shm"};
    if (c.loss == Loss::Removed) {
      for (const char* name : index_files) fs::remove(root() / name);
    } else if (c.loss == Loss::Emptied) {
      fs::resize_file(root() / "index.sqlite3", 0);
    } else if (c.loss == Loss::Damaged) {
      std::ofstream(root() / "index.sqlite3", std::ios::trunc) << std::string(8192, 'x');
      const auto refused = run({"recorder", "run", "--config", config().string()});
      EXPECT_EQ(refused.exit_code, 1);
      EXPECT_EQ(refused.stderr_data,
                "recording store failed: recording index query failed: file is not a database. If the recording "
                "index is damaged, recover without losing recordings: move index.sqlite3 (with index.sqlite3-wal "
                "and index.sqlite3-shm, if present) out of " +
                    root().string() +
                    "; the next recorder start builds a new index from the sidecar files beside the recorded "
                    "chunks\n");
      // As it says: the damaged index moved aside.
      move_index_aside();
    } else {
      // One page of the chunk range index damaged: the file still opens as a database, and is
      // refused by the recorder and by a reader alike, each with the way to recover.
      ASSERT_TRUE(vd::test::damage_chunk_index_page(root() / "index.sqlite3"));
      const auto refused = run({"recorder", "run", "--config", config().string()});
      EXPECT_EQ(refused.exit_code, 1);
      EXPECT_EQ(refused.stderr_data.rfind(
                    "recording store failed: failed to open recording index: database disk image is malformed: ", 0),
                0u)
          << refused.stderr_data;
      EXPECT_TRUE(ends_with(refused.stderr_data, advice())) << refused.stderr_data;
      const auto coverage = coverage_until_now();
      EXPECT_EQ(coverage.exit_code, 1);
      EXPECT_EQ(coverage.stderr_data.rfind("failed to open recording index: database disk image is malformed: ", 0), 0u)
          << coverage.stderr_data;
      EXPECT_TRUE(ends_with(coverage.stderr_data, advice())) << coverage.stderr_data;
      move_index_aside();
    }
    auto again = start_recorder();
    ASSERT_TRUE(wait_state("Active"));
    EXPECT_TRUE(contains_all(chunk_rows(), recorded));
    EXPECT_EQ(control("shutdown").exit_code, 0);
    const auto& ended = again->finish();
    EXPECT_EQ(ended.exit_code, 0) << ended.stderr_data;
    EXPECT_NE(ended.stderr_data.find("re-indexed " + std::to_string(recorded.size()) +
                                     " finished chunks that the recording index did not list, from their sidecars"),
              std::string::npos)
        << ended.stderr_data;
    EXPECT_EQ(ended.stderr_data.find("kept unindexed chunk file"), std::string::npos) << ended.stderr_data;

    const auto listed = chunk_paths();
    for (const auto& rel : listed) EXPECT_TRUE(fs::exists(root() / rel)) << rel;
    const auto copied = snapshot_chunk_paths();
    EXPECT_TRUE(contains_all(copied, chunk_paths())) << copied.size() << " of " << chunk_paths().size();
    EXPECT_GE(copied.size(), recorded.size());
  }
}

// An index insert that fails after the chunk's files were moved into place (another process
// holds the index longer than the busy timeout) holds the chunk: once the index is free again
// the running recorder lists it. A recorder killed while the index is held leaves the chunk
// unlisted, and the next start lists it from its sidecar instead of removing it.
TEST_F(Recorder, AChunkWhoseIndexInsertFailedIsListedByTheRunningRecorderOrTheNextStart) {
  for (const bool killed : {false, true}) {
    SCOPED_TRACE(killed ? "killed while the index is held" : "the index freed");
    auto recorder = start_recorder();
    ASSERT_TRUE(wait_state("Active"));
    // A chunk of this recorder is stored first (the start of its coverage with it).
    ASSERT_TRUE(rotate_past(chunk_paths().size()));
    const auto listed = chunk_paths();

    std::vector<std::string> unlisted;
    {
      auto holder = vd::adapters::SqliteRecordingStore::open(root());
      ASSERT_TRUE(holder.ok()) << holder.error().text();
      ASSERT_TRUE(holder->connection().execute_batch("BEGIN IMMEDIATE").ok());
      EXPECT_EQ(control("rotate").exit_code, 0);
      // The chunk's audio and sidecar are in place, and the worker says that its row was refused.
      std::string status;
      ASSERT_TRUE(eventually(
          [&] {
            status = control("status", true).stdout_data;
            return recorder->done() || status.find("failed to index recording chunk") != std::string::npos;
          },
          std::chrono::seconds(60)))
          << status;
      if (killed) recorder->signal(SIGKILL);
      for (const auto& entry : fs::recursive_directory_iterator(root() / "chunks")) {
        const std::string rel = fs::relative(entry.path(), root()).string();
        if (entry.path().extension() == ".wav" && !contains_all(listed, {rel})) {
          unlisted.push_back(rel);
          EXPECT_TRUE(fs::exists(fs::path(entry.path()).replace_extension("json"))) << rel;
        }
      }
      ASSERT_FALSE(unlisted.empty());
      ASSERT_TRUE(holder->connection().execute_batch("ROLLBACK").ok());
    }
    if (!killed) {
      ASSERT_TRUE(eventually([&] { return contains_all(chunk_paths(), unlisted); })) << control("status").stdout_data;
      EXPECT_EQ(control("shutdown").exit_code, 0);
      const auto& ended = recorder->finish();
      EXPECT_NE(ended.stderr_data.find("written after an earlier failure"), std::string::npos) << ended.stderr_data;
      EXPECT_TRUE(contains_all(chunk_paths(), listed));
      continue;
    }
    recorder->finish();

    auto again = start_recorder();
    ASSERT_TRUE(wait_state("Active"));
    EXPECT_TRUE(contains_all(chunk_paths(), unlisted));
    EXPECT_TRUE(contains_all(chunk_paths(), listed));
    EXPECT_EQ(control("shutdown").exit_code, 0);
    const auto& ended = again->finish();
    EXPECT_EQ(ended.exit_code, 0) << ended.stderr_data;
    EXPECT_NE(ended.stderr_data.find("re-indexed "), std::string::npos) << ended.stderr_data;
    for (const auto& rel : unlisted) EXPECT_TRUE(fs::exists(root() / rel)) << rel;
    EXPECT_TRUE(contains_all(snapshot_chunk_paths(), unlisted));
  }
}

// An index damaged under a running recorder: the first chunk insert that meets the damage
// stops the recorder with the way to recover (rather than a retry every few seconds that fails
// again at each chunk), and that way then lists every chunk again, the refused one included.
TEST_F(Recorder, AnIndexDamagedWhileRecordingStopsTheRecorderWithTheWayToRecover) {
  auto recorder = start_recorder();
  ASSERT_TRUE(wait_state("Active"));
  ASSERT_TRUE(rotate_past(0));
  ASSERT_TRUE(vd::test::misdirect_chunk_index(root() / "index.sqlite3"));
  EXPECT_EQ(control("rotate").exit_code, 0);
  ASSERT_TRUE(eventually([&] { return recorder->done(); })) << control("status").stdout_data;
  const auto& ended = recorder->finish();
  EXPECT_EQ(ended.exit_code, 1);
  EXPECT_NE(ended.stderr_data.find("recording store failed: microphone recorder worker failed: failed to index "
                                   "recording chunk: recording index query failed: database disk image is malformed" +
                                   advice()),
            std::string::npos)
      << ended.stderr_data;
  EXPECT_EQ(ended.stderr_data.find("trying again"), std::string::npos) << ended.stderr_data;
  const auto on_disk = chunk_files();
  ASSERT_GE(on_disk.size(), 2u);
  const auto coverage = coverage_until_now();
  EXPECT_EQ(coverage.exit_code, 1);
  EXPECT_TRUE(ends_with(coverage.stderr_data, advice())) << coverage.stderr_data;

  move_index_aside();
  auto again = start_recorder();
  ASSERT_TRUE(wait_state("Active"));
  EXPECT_TRUE(contains_all(chunk_paths(), on_disk));
  EXPECT_EQ(control("shutdown").exit_code, 0);
  EXPECT_EQ(again->finish().exit_code, 0);
}

// A file size limit (`ulimit -f`) too small for the index: the recorder says that the file is too
// large, and does not advise moving an index aside that is not damaged.
TEST_F(Recorder, AnIndexThatCannotGrowSaysWhyWithoutTheDamagedIndexAdvice) {
  const auto r = run_argv({"/bin/sh", "-c", "ulimit -f 50; exec \"$0\" \"$@\"", VD_ENGINE_BINARY},
                          {"recorder", "run", "--config", config().string()}, {}, std::chrono::seconds(30));
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.stderr_data.rfind("recording store failed: ", 0), 0u) << r.stderr_data;
  EXPECT_TRUE(ends_with(r.stderr_data, ": disk I/O error (File too large)\n")) << r.stderr_data;
  EXPECT_EQ(r.stderr_data.find("index.sqlite3"), std::string::npos) << r.stderr_data;
}

// The index deleted (and a reader then making a new empty one) or replaced by another file
// while the recorder runs: the recorder notices, lists every recorded chunk in the index that
// now holds the name, and goes on listing its new chunks there.
TEST_F(Recorder, AnIndexDeletedOrReplacedWhileRecordingIsRebuiltAndKeepsListingNewChunks) {
  enum class Swap { Deleted, Replaced };
  for (const Swap swap : {Swap::Deleted, Swap::Replaced}) {
    SCOPED_TRACE(swap == Swap::Deleted ? "deleted" : "replaced");
    auto recorder = start_recorder();
    ASSERT_TRUE(wait_state("Active"));
    ASSERT_TRUE(rotate_past(chunk_paths().size()));
    const auto before = chunk_paths();

    if (swap == Swap::Replaced) {
      const fs::path other = home() / "other";
      fs::remove_all(other);
      ASSERT_TRUE(vd::adapters::SqliteRecordingStore::open(other).ok());
      for (const char* name : {"index.sqlite3-wal", "index.sqlite3-shm"}) fs::remove(root() / name);
      fs::rename(other / "index.sqlite3", root() / "index.sqlite3");
    } else {
      for (const char* name : {"index.sqlite3", "index.sqlite3-wal", "index.sqlite3-shm"}) fs::remove(root() / name);
      EXPECT_EQ(coverage_until_now().exit_code, 0);
    }
    ASSERT_TRUE(eventually([&] { return contains_all(chunk_paths(), before); })) << chunk_paths().size();
    ASSERT_TRUE(rotate_past(chunk_paths().size()));
    const auto coverage = coverage_until_now();
    EXPECT_EQ(coverage.exit_code, 0) << coverage.stderr_data;
    EXPECT_NE(coverage.stdout_data.find(" sources=1\n"), std::string::npos) << coverage.stdout_data;
    EXPECT_TRUE(wait_state("Active"));

    EXPECT_EQ(control("shutdown").exit_code, 0);
    const auto& ended = recorder->finish();
    EXPECT_EQ(ended.exit_code, 0) << ended.stderr_data;
    EXPECT_NE(ended.stderr_data.find("the recording index was deleted or replaced while recording; indexing the "
                                     "recorded chunks again from their sidecars"),
              std::string::npos)
        << ended.stderr_data;
    // Every chunk on disk is listed, and nothing was kept unlisted.
    EXPECT_TRUE(contains_all(chunk_paths(), chunk_files()));
    EXPECT_EQ(ended.stderr_data.find("kept unindexed chunk file"), std::string::npos) << ended.stderr_data;
  }
}

}  // namespace
