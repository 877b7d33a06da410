// The application subcommands of `sources` through the engine program: desktop entries in the
// temp profile's data folder stand in for installed applications.

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/json.hpp"
#include "engine_fixture.hpp"
#include "support/pulse_server.hpp"
#include "support/wav_bytes.hpp"
#include "support/eventually.hpp"

namespace {

using vd::test::eventually;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using vd::e2e::sources_golden;

class SourcesApplications : public vd::e2e::Engine {
 protected:
  void SetUp() override {
    // "Call" lives in apps/call (its program in apps/call/bin); its helper in apps/call/helper.
    install("org.example.Call", "Call", home() / "apps/call/bin/call");
    install("org.example.CallHelper", "Call Helper", home() / "apps/call/helper/call-helper");
    install("org.example.Notes", "Notes", home() / "apps/notes/notes");
  }
  void install(const std::string& id, const std::string& name, const fs::path& program) {
    fs::create_directories(program.parent_path());
    fs::copy_file("/bin/sleep", program, fs::copy_options::overwrite_existing);
    fs::create_directories(home() / "data/applications");
    std::ofstream(home() / "data/applications" / (id + ".desktop"))
        << "[Desktop Entry]\nType=Application\nName=" << name << "\nExec=" << program.string() << " %U\n";
  }
  vd::SubprocessResult sources(std::vector<std::string> args, std::vector<std::string> env = {}) {
    args.insert(args.begin(), "sources");
    env.push_back("XDG_DATA_DIRS=" + (home() / "no-system-data").string());
    return run(std::move(args), std::move(env));
  }
  std::string filled(std::string text) const {
    for (auto at = text.find("@HOME@"); at != std::string::npos; at = text.find("@HOME@", at)) {
      text.replace(at, 6, home().string());
    }
    return text;
  }
  void expect_line(const vd::SubprocessResult& r, const std::string& golden_name) {
    EXPECT_EQ(r.exit_code, 0) << r.stderr_data;
    EXPECT_EQ(r.stderr_data, "");
    EXPECT_EQ(r.stdout_data, filled(sources_golden(golden_name))) << golden_name;
  }
  static void expect_error(const vd::SubprocessResult& r, const std::string& message) {
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.stdout_data, "");
    EXPECT_EQ(r.stderr_data, vd::json::Value(vd::json::Object{{"error", vd::json::Value(message)}}).to_compact() + "\n");
  }
  // The saved time is the wall clock's: it is checked for being set, then masked.
  static std::string masked(const std::string& line) {
    std::smatch m;
    EXPECT_TRUE(std::regex_search(line, m, std::regex(R"("saved_at_unix_ms":([0-9]{13}),)"))) << line;
    return std::regex_replace(line, std::regex(R"("saved_at_unix_ms":[0-9]+,)"), R"("saved_at_unix_ms":@SAVED_AT@,)");
  }
  fs::path sources_path() const { return home() / "recording" / "sources.json"; }
};

constexpr const char* kMicEntry = R"({"source":{"source":"microphone"},"display_name":"Microphone","enabled":true})";
std::string app_entry(const std::string& id, const std::string& name, bool enabled) {
  return R"({"source":{"source":"application","bundle_id":")" + id + R"("},"display_name":")" + name +
         R"(","enabled":)" + (enabled ? "true" : "false") + "}";
}

TEST_F(SourcesApplications, InspectByIdOrInstallFolder) {
  expect_line(sources({"inspect", "org.example.Call"}), "inspect_call.json");
  expect_line(sources({"inspect", (home() / "apps/call").string()}), "inspect_call.json");
  expect_error(sources({"inspect", "org.example.Missing"}),
               "application discovery failed: no application information returned");
}

TEST_F(SourcesApplications, SaveRefusesAnApplicationTogetherWithItsEmbeddedHelper) {
  fs::create_directories(sources_path().parent_path());
  const std::string both = std::string("[") + kMicEntry + "," + app_entry("org.example.Call", "Call", true) + "," +
                           app_entry("org.example.CallHelper", "Helper", true) + "]";
  expect_error(sources({"save", "--path", sources_path().string(), "--expected-revision", "0", "--sources-json", both}),
               "cannot register a parent application and its embedded helper separately");
  EXPECT_FALSE(fs::exists(sources_path()));

  // A disabled helper, and an enabled application the system does not know, pass the check.
  const std::string ok = std::string("[") + kMicEntry + "," + app_entry("org.example.Call", "Call", true) + "," +
                         app_entry("org.example.CallHelper", "Helper", false) + "," +
                         app_entry("org.example.Gone", "Gone", true) + "]";
  auto saved = sources({"save", "--path", sources_path().string(), "--expected-revision", "0", "--sources-json", ok});
  EXPECT_EQ(saved.exit_code, 0) << saved.stderr_data;
  EXPECT_EQ(saved.stderr_data, "");
  EXPECT_EQ(masked(saved.stdout_data), sources_golden("save.json"));
  // `list` prints the same record back.
  auto listed = sources({"list", "--path", sources_path().string()});
  EXPECT_EQ(listed.stdout_data, saved.stdout_data);

  // A stale revision is refused and leaves the file as it was.
  expect_error(sources({"save", "--path", sources_path().string(), "--expected-revision", "0", "--sources-json",
                        std::string("[") + kMicEntry + "]"}),
               "recording sources changed: expected revision 0, actual 1");
  EXPECT_EQ(sources({"list", "--path", sources_path().string()}).stdout_data, saved.stdout_data);
}

TEST_F(SourcesApplications, SaveFailuresComeBeforeAnyWrite) {
  expect_error(sources({"save", "--path", "sources.json", "--expected-revision", "0", "--sources-json", "[]"}),
               "source storage path must be absolute");
  auto bad = sources({"save", "--path", sources_path().string(), "--expected-revision", "0", "--sources-json",
                      R"([{"source":{"source":"microphone"},"display_name":"Mic"}])"});
  expect_error(bad, "missing field `enabled` at line 1 column 56");
  // The list is validated by the store: a blank display name.
  fs::create_directories(sources_path().parent_path());
  auto blank = sources({"save", "--path", sources_path().string(), "--expected-revision", "0", "--sources-json",
                        R"([{"source":{"source":"microphone"},"display_name":" ","enabled":true}])"});
  EXPECT_EQ(blank.exit_code, 1);
  EXPECT_EQ(blank.stdout_data, "");
  EXPECT_FALSE(fs::exists(sources_path()));
}

TEST_F(SourcesApplications, DiscoverListsInstalledApplicationsRunningFirstAndTheAudioProcesses) {
  auto server = vd::test::PulseServer::start();
  ASSERT_TRUE(server);
  // "Call" is a copy of paplay playing a minute of a quiet tone into the private sink.
  const fs::path call = home() / "apps/call/bin/call";
  fs::copy_file("/usr/bin/paplay", call, fs::copy_options::overwrite_existing);
  std::vector<std::int16_t> tone(24000 * 60);
  for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<std::int16_t>((i % 48) < 24 ? 300 : -300);
  const auto wav = vd::test::make_wav(tone);
  std::ofstream(home() / "tone.wav", std::ios::binary).write(reinterpret_cast<const char*>(wav.data()),
                                                             static_cast<std::streamsize>(wav.size()));
  std::atomic<int> pid{0};
  std::thread playing([&] {
    vd::Subprocess p{.argv = {call.string(), (home() / "tone.wav").string()},
                     .env = server->client_env(),
                     .time_limit = std::chrono::seconds(90),
                     .on_started = [&](int started) { pid.store(started); }};
    (void)p.run();
  });
  while (pid.load() == 0) std::this_thread::sleep_for(10ms);

  // The engine's own query connection is a client of the server too; it is left out here.
  const std::string engine = fs::canonical(VD_ENGINE_BINARY).string();
  std::string shown;
  const bool seen = eventually([&] {
    auto r = sources({"discover"}, {"PULSE_SERVER=" + server->server()});
    if (r.exit_code != 0) return false;
    auto value = vd::json::parse(r.stdout_data);
    if (!value.ok() || !value->as_object()) return false;
    auto* processes = (*value->as_object())["processes"].as_array();
    if (!processes) return false;
    std::erase_if(*processes, [&](const vd::json::Value& p) {
      const auto* path = p.find("executable_path");
      return path && path->as_string() && *path->as_string() == engine;
    });
    shown = value->to_compact() + "\n";
    shown = std::regex_replace(shown, std::regex(R"re("(object_id|pid)":[0-9]+)re"), R"re("$1":@ID@)re");
    return shown.find("running_output\":true") != std::string::npos;
  });
  EXPECT_TRUE(seen) << shown;
  EXPECT_EQ(shown, filled(sources_golden("discover.json")));
  ::kill(pid.load(), SIGKILL);
  playing.join();

  // Without a sound server the snapshot cannot be taken.
  auto none = sources({"discover"}, {"PULSE_SERVER=unix:" + (home() / "no-such-socket").string()});
  EXPECT_EQ(none.exit_code, 1);
  EXPECT_EQ(none.stderr_data.rfind(R"({"error":"application discovery failed: process enumeration: )", 0), 0u)
      << none.stderr_data;
}

}  // namespace
