// The recording commands through the probe: coverage and recorded sources, the registered
// sources and storage, against the real engine in a managed profile, and the exact engine
// command lines against a stub engine that records its arguments.

#include <gtest/gtest.h>

#include "probe_fixture.hpp"
#include "support/pulse_server.hpp"

namespace {

namespace fs = std::filesystem;
using vd::json::Value;

// Microphone with echo cancellation against one selected and one unselected application.
constexpr const char* kEchoSettings =
    R"({"pipeline":"default","keywords":[],"microphone":{"mode":"plain"},)"
    R"("applications":[{"bundle_id":"org.a","speaker":{"mode":"plain"}}],)"
    R"("microphone_echo_cancellation":{"reference_applications":["org.b","org.a"]}})";
constexpr const char* kNoSources = R"({"pipeline":"default","keywords":[],"microphone":null,"applications":[]})";

std::string coverage_args(const std::string& input, const std::string& settings = kEchoSettings) {
  return R"({"request":{"input":)" + input + R"(,"settings":)" + settings + "}}";
}

std::string range(std::uint64_t start, std::uint64_t end) {
  return R"({"kind":"recording","start_ms":)" + std::to_string(start) + R"(,"end_ms":)" + std::to_string(end) + "}";
}

class ProbeRecording : public vd::desktop_test::Probe {
 protected:
  void SetUp() override { ok("connection"); }  // start-up makes the managed profile

  // A stub engine that answers every call with `answer` and records the last call's arguments.
  std::vector<std::string> stub_env(const std::string& answer, const std::string& exit = "0") {
    store_unmanaged(write_script("stub-engine", vd::desktop_test::kStubEngine));
    return {"STUB_ARGS_FILE=" + (home() / "args").string(), "STUB_STDOUT=" + answer, "STUB_EXIT=" + exit};
  }
  std::vector<std::string> last_args() {
    std::vector<std::string> lines;
    std::istringstream in(read(home() / "args"));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    // The leading configuration option is the runner's, not the command's.
    if (lines.size() >= 2 && lines[0] == "--dotenv-path") lines.erase(lines.begin(), lines.begin() + 2);
    return lines;
  }
};

TEST_F(ProbeRecording, RegisteredSourcesSaveListAndStorage) {
  const Value empty = ok("recording_sources");
  EXPECT_EQ(*empty.find("revision"), Value(std::uint64_t{0}));
  EXPECT_EQ(*empty.find("sources"), Value(vd::json::Array{}));

  const std::string sources =
      R"([{"source":{"source":"microphone"},"display_name":"Microphone","enabled":true},)"
      R"({"source":{"source":"application","bundle_id":"-org.example"},"display_name":"Example","enabled":false}])";
  ok("save_recording_sources", R"({"expectedRevision":0,"sources":)" + sources + "}");
  const Value saved = ok("recording_sources");
  EXPECT_EQ(*saved.find("revision"), Value(std::uint64_t{1}));
  ASSERT_EQ(saved.find("sources")->as_array()->size(), 2u);
  // An application id that reads like an option stays the id.
  EXPECT_EQ(*saved.find("sources")->as_array()->at(1).find("source")->find("bundle_id"), Value("-org.example"));

  // A stale revision and a list that is not a list are the engine's refusals.
  for (const char* bad : {R"({"expectedRevision":0,"sources":[]})", R"({"expectedRevision":1,"sources":"x"})"}) {
    const std::string text = failure("save_recording_sources", bad);
    EXPECT_EQ(text.rfind("CLI failed: ", 0), 0u) << bad << ": " << text;
  }
  EXPECT_EQ(*ok("recording_sources").find("revision"), Value(std::uint64_t{1}));

  // The bridge refuses a revision that is not an unsigned integer before the engine runs.
  EXPECT_EQ(failure("save_recording_sources", R"({"expectedRevision":-1,"sources":[]})"),
            "invalid args `expectedRevision`: expected an unsigned integer");
  EXPECT_EQ(failure("save_recording_sources", R"({"expectedRevision":1.5,"sources":[]})"),
            "invalid args `expectedRevision`: expected an unsigned integer");

  const Value storage = ok("recording_storage");
  EXPECT_EQ(*storage.find("bytes"), Value(std::uint64_t{0}));
  EXPECT_EQ(*storage.find("duration_ms"), Value(std::uint64_t{0}));
}

TEST_F(ProbeRecording, CoverageErrors) {
  EXPECT_EQ(failure("coverage", coverage_args(R"({"kind":"retry","run_id":"r1"})")),
            "Coverage is only available for recorded audio.");
  EXPECT_EQ(failure("coverage", coverage_args(R"({"kind":"file","path":"/a.m4a","recorded_at":"2024-05-01T09:00:00Z"})")),
            "Coverage is only available for recorded audio.");
  EXPECT_EQ(failure("coverage", coverage_args(range(2000, 2000))), "End must be after start.");
  EXPECT_EQ(failure("coverage", coverage_args(range(3000, 2000))), "End must be after start.");
  // Settings that select no source carry the engine's own argument text.
  EXPECT_EQ(failure("coverage", coverage_args(range(1000, 2000), kNoSources)), "select at least one source");
  EXPECT_EQ(failure("coverage", R"({"request":5})").rfind("invalid args `request`", 0), 0u);
  // An empty recording folder has no index yet: the engine's refusal reaches the caller.
  EXPECT_EQ(failure("coverage", coverage_args(range(1000, 2000))).rfind("CLI failed: ", 0), 0u);
  // The desktop passes recorded sources' range unchanged; the engine refuses an inverted one.
  // With no recorder running, a managed profile's action stops at the status query.
  for (const std::string action : {"status", "pause"}) {
    const std::string text = failure("recorder_control", R"({"action":")" + action + "\"}");
    EXPECT_EQ(text.rfind("CLI failed: ", 0), 0u) << action << ": " << text;
  }
  // A managed shut-down stops the recording agent of the bundle instead (the build tree holds the
  // bundle's agent); with no agent running there is nothing to stop.
  EXPECT_EQ(vd::json::to_compact(ok("recorder_control", R"({"action":"shutdown"})")), R"({"result":"ok"})");
  const std::string inverted = failure("recorded_sources", R"({"startMs":3000,"endMs":2000})");
  EXPECT_NE(inverted.find("recording range start must be before end"), std::string::npos) << inverted;
  EXPECT_EQ(failure("recorded_sources", R"({"startMs":-1,"endMs":2000})"),
            "invalid args `startMs`: expected an unsigned integer");
}

TEST_F(ProbeRecording, EngineCommandLines) {
  const auto env = stub_env(R"({"recording_root":"/rec"})");
  ok("coverage", coverage_args(range(1000, 2000)), env);
  // The microphone, the selected application, then the reference not already listed.
  EXPECT_EQ(last_args(), (std::vector<std::string>{
                             "sources", "coverage", "--root=/rec", "--from-unix-ms=1000", "--to-unix-ms=2000",
                             R"(--keys-json=[{"source":"microphone"},{"source":"application","bundle_id":"org.a"},)"
                             R"({"source":"application","bundle_id":"org.b"}])"}));
  ok("recorded_sources", R"({"startMs":5,"endMs":7})", env);
  EXPECT_EQ(last_args(), (std::vector<std::string>{"sources", "recorded", "--root=/rec", "--from-unix-ms=5",
                                                   "--to-unix-ms=7"}));
  // An empty selection is still one argument, behind "--".
  ok("inspect_application", R"({"selection":""})", env);
  EXPECT_EQ(last_args(), (std::vector<std::string>{"sources", "inspect", "--", ""}));
  ok("save_recording_sources", R"({"expectedRevision":3,"sources":"x"})", env);
  EXPECT_EQ(last_args(), (std::vector<std::string>{"sources", "save", "--path=/rec/sources.json",
                                                   "--expected-revision=3", R"(--sources-json="x")"}));

  ok("recording_waveforms", R"({"startMs":1,"endMs":2,"sources":[]})", env);
  EXPECT_EQ(last_args().back(), "--keys-json=[]");
  ok("recording_waveforms", R"({"startMs":1,"endMs":2,"sources":["microphone","application:-x","microphone"]})", env);
  EXPECT_EQ(last_args().back(),
            R"(--keys-json=[{"source":"microphone"},{"source":"application","bundle_id":"-x"},{"source":"microphone"}])");
  ok("recording_preview", R"({"source":"application:org.a","atMs":9})", env);
  EXPECT_EQ(last_args(), (std::vector<std::string>{"sources", "preview", "--root=/rec", "--at-unix-ms=9",
                                                   R"(--source-json={"source":"application","bundle_id":"org.a"})"}));
  // Key texts are exact, nothing is trimmed; one refused key refuses the whole list.
  for (const std::string key : {"application:", "Microphone", " microphone", "application-org.a"}) {
    EXPECT_EQ(failure("recording_waveforms", R"({"startMs":1,"endMs":2,"sources":["microphone",")" + key + R"("]})", env),
              "Invalid waveform source");
    EXPECT_EQ(failure("recording_preview", R"({"source":")" + key + R"(","atMs":1})", env), "Invalid recording source");
  }
  // The unknown-action check comes before the connection is read.
  fs::remove(home() / "args");
  EXPECT_EQ(failure("recorder_control", R"({"action":"Status"})", env), "Unknown recording action");
  EXPECT_FALSE(fs::exists(home() / "args"));
  ok("recorder_control", R"({"action":"pause"})", env);
  EXPECT_EQ(last_args(), (std::vector<std::string>{"recorder", "status", "--json"}));

  // A location answer without a text root.
  EXPECT_EQ(failure("recording_storage", std::nullopt, stub_env(R"({"recording_root":1})")), "Missing recording root");
  const std::string text = failure("discover_applications", std::nullopt, stub_env("not json"));
  EXPECT_EQ(text.rfind("Invalid CLI response: ", 0), 0u) << text;
}

// Add app offers what the session's data folders install: two Flatpak applications in a second
// data folder named by XDG_DATA_DIRS, started by one shared launcher with different arguments,
// through the managed engine the window starts.
TEST_F(ProbeRecording, DiscoverOffersTheApplicationsOfEveryDataFolderOfTheSession) {
  if (!fs::exists("/usr/bin/pulseaudio")) GTEST_SKIP() << "pulseaudio missing";
  auto server = vd::test::PulseServer::start();
  ASSERT_TRUE(server);
  // As Flatpak lays them out: the entries under its exports folder, the launcher in a folder of
  // programs (here the user's own bin folder) that many applications share.
  const fs::path exports = home() / "flatpak" / "exports" / "share";
  fs::create_directories(exports / "applications");
  fs::create_directories(home() / "bin");
  const fs::path launcher = write_script("bin/flatpak", "#!/bin/sh\nexit 0\n");
  for (const auto& [id, name] : {std::pair{"org.example.Chat", "Example Chat"}, std::pair{"org.example.Meet", "Example Meet"}}) {
    std::ofstream(exports / "applications" / (std::string(id) + ".desktop"))
        << "[Desktop Entry]\nType=Application\nName=" << name << "\nExec=" << launcher.string()
        << " run --branch=stable --arch=x86_64 --command=" << id << " " << id << " @@u %U @@\n";
  }
  const std::vector<std::string> env{"PULSE_SERVER=" + server->server(),
                                     "XDG_DATA_DIRS=" + exports.string() + ":/usr/share"};
  const Value found = ok("discover_applications", std::nullopt, env);
  std::vector<std::string> offered;
  const Value* apps = found.find("applications");
  ASSERT_TRUE(apps != nullptr && apps->is_array()) << vd::json::to_compact(found);
  for (const Value& app : *apps->as_array()) {
    const std::string id = *app.find("bundle_id")->as_string();
    if (id.starts_with("org.example.")) offered.push_back(id + " " + *app.find("display_name")->as_string());
  }
  std::sort(offered.begin(), offered.end());
  EXPECT_EQ(offered, (std::vector<std::string>{"org.example.Chat Example Chat", "org.example.Meet Example Meet"}))
      << vd::json::to_compact(found);
}

TEST_F(ProbeRecording, StorageMigrationPlanMigrateAndStatus) {
  EXPECT_TRUE(ok("storage_migration", R"({"action":"status"})").is_null());
  const fs::path parent = home() / "-new parent";
  fs::create_directories(parent);
  const Value plan =
      ok("storage_migration", R"({"action":"plan","target":"audio","parent":")" + parent.string() + "\"}");
  ASSERT_TRUE(plan.find("destination") != nullptr) << vd::json::to_compact(plan);
  const fs::path destination = *plan.find("destination")->as_string();
  EXPECT_EQ(destination.parent_path(), parent);
  ok("storage_migration", R"({"action":"migrate","plan":)" + vd::json::to_compact(plan) + "}");
  EXPECT_TRUE(fs::is_directory(destination));
  EXPECT_FALSE(ok("storage_migration", R"({"action":"status"})").is_null());

  struct Case {
    std::string args;
    std::string text;
  };
  const Case refused[] = {
      {R"({"action":"x","parent":"/tmp"})", "Unknown storage operation"},
      {R"({"action":"Plan","target":"audio","parent":"/tmp"})", "Unknown storage operation"},
      {R"({"action":"plan","parent":"/tmp"})", "Missing storage target"},
      {R"({"action":"plan","target":"audio","parent":null})", "Missing destination"},
      {R"({"action":"migrate","plan":null})", "Missing approved plan"},
      {R"({"action":"plan","target":5})", "invalid args `target`: expected a string or null"},
  };
  for (const Case& c : refused) EXPECT_EQ(failure("storage_migration", c.args), c.text) << c.args;
  // A plan the engine did not make is the engine's refusal.
  EXPECT_EQ(failure("storage_migration", R"({"action":"migrate","plan":{"destination":"/tmp/x"}})").rfind("CLI failed: ", 0),
            0u);
  // Only a managed connection has a profile.
  EXPECT_EQ(failure("storage_migration", R"({"action":"status"})", stub_env("null")),
            "Existing CLI settings are edited in its dotenv file.");
}

}  // namespace
