// The built agent recording applications that Flatpak, snapd and a shared launcher start: each
// application is a player process made to look as they make it (a Flatpak sandbox, with its
// `.flatpak-info` at the root of its own mount and pid namespaces, where the player is pid 1, a
// Flatpak scope or a snap scope of the cgroup tree, or the launcher's program with the entry's
// arguments), each playing a tone of its own. The applications chosen as sources are recorded, each with its own sound only; the
// others, started the same way, are not.

#include <unistd.h>

#include <cmath>
#include <fstream>
#include <map>

#include "adapters/audio_codec/audio_codec.hpp"
#include "adapters/recording_store/sqlite_recording_store.hpp"
#include "agent/agent_fixture.hpp"
#include "support/flatpak_sandbox.hpp"
#include "support/tone_power.hpp"
#include "support/wav_bytes.hpp"

namespace {

namespace fs = std::filesystem;
using vd::agent_test::AgentFixture;
using vd::agent_test::Program;
using vd::test::eventually;

// The mount point of the cgroup v2 tree; empty when there is none.
fs::path cgroup2_root() {
  std::ifstream mounts("/proc/self/mounts");
  for (std::string device, point, type, rest; mounts >> device >> point >> type && std::getline(mounts, rest);) {
    if (type == "cgroup2") return point;
  }
  return {};
}

class ApplicationSources : public AgentFixture {
 protected:
  void SetUp() override {
    AgentFixture::SetUp();
    if (HasFatalFailure()) return;
    const fs::path root = cgroup2_root();
    cgroups_ = root / ("vd-test-" + std::to_string(::getpid()) + "-" + home().filename().string());
    std::error_code ec;
    if (root.empty() || !fs::create_directory(cgroups_, ec)) GTEST_SKIP() << "no writable cgroup v2 tree here";
    if (!vd::test::flatpak_sandboxes_work()) GTEST_SKIP() << "no mount and pid namespaces here";
    // The launcher: a program in a shared folder (~/.local/bin) that several entries start.
    player_ = home() / ".local/bin/paplay";
    fs::create_directories(player_.parent_path());
    fs::copy_file(fs::canonical("/usr/bin/paplay"), player_);
    // Another application's player under another name: PulseAudio tells two sandboxes' streams
    // apart only by the program that each sandbox's pid 1 runs (PipeWire names their Flatpak).
    other_player_ = home() / ".local/bin/otherplay";
    fs::copy_file(fs::canonical("/usr/bin/paplay"), other_player_);
  }
  void TearDown() override {
    players_.clear();  // killed and reaped: their cgroups are empty
    std::error_code ec;
    if (!cgroups_.empty()) {
      for (const auto& scope : scopes_) fs::remove(scope, ec);
      fs::remove(cgroups_, ec);
    }
    AgentFixture::TearDown();
  }

  fs::path flatpak_entries() const { return home() / "flatpak/exports/share/applications"; }
  fs::path snap_entries() const { return home() / "snapd/desktop/applications"; }
  std::string data_dirs() const {
    return "XDG_DATA_DIRS=" + flatpak_entries().parent_path().string() + ":" + snap_entries().parent_path().string();
  }

  static void entry(const fs::path& file, const std::string& exec, const std::string& extra = "") {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "[Desktop Entry]\nType=Application\nName=" << file.stem().string() << "\nExec=" << exec
                        << "\n" << extra;
  }

  // A tone of `frequency` Hz, `seconds` long.
  fs::path tone(int frequency, int seconds) {
    const fs::path path = home() / ("tone-" + std::to_string(frequency) + "-" + std::to_string(seconds) + ".wav");
    std::vector<std::int16_t> samples(24000 * static_cast<std::size_t>(seconds));
    for (std::size_t i = 0; i < samples.size(); ++i) {
      samples[i] = static_cast<std::int16_t>(6000 * std::sin(2 * M_PI * frequency * static_cast<double>(i) / 24000));
    }
    const auto bytes = vd::test::make_wav(samples);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    return path;
  }

  // The player with `arguments`, playing `frequency` for `seconds`; inside the cgroup `scope` (a
  // new one below the test's folder) when one is named, as systemd places a sandboxed application;
  // for a scope "sandbox:<id>", in a root of its own holding the `.flatpak-info` of <id>, as
  // Flatpak's sandbox has it.
  void play(int frequency, int seconds, const std::vector<std::string>& arguments, const std::string& scope,
            const fs::path& program) {
    std::vector<std::string> argv;
    if (scope.starts_with("sandbox:")) {
      argv = vd::test::flatpak_sandbox_argv(roots_.path(), scope.substr(8), {home(), server_->dir()}, {});
    } else if (!scope.empty()) {
      const fs::path group = cgroups_ / scope;
      fs::create_directory(group);
      scopes_.push_back(group);
      argv = {"/bin/sh", "-c", "echo $$ > \"$1\" && shift && exec \"$@\"", "sh", (group / "cgroup.procs").string()};
    }
    argv.push_back(program.string());
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    argv.insert(argv.end(), {"-d", server_->default_sink(), tone(frequency, seconds).string()});
    auto env = server_->client_env();
    env.push_back("PATH=/usr/bin:/bin:/usr/sbin:/sbin");
    players_.push_back(std::make_unique<Program>(argv, env));
  }

  // The chunks recorded for an application source, their samples joined.
  std::vector<std::int16_t> recorded(const std::string& id) {
    std::vector<std::int16_t> out;
    if (!fs::exists(recording_root() / "index.sqlite3")) return out;
    auto store = vd::adapters::SqliteRecordingStore::open(recording_root());
    if (!store.ok()) return out;
    auto chunks = store->chunks_for_source_range(vd::domain::RecordingSource::application(id), 0, UINT64_MAX >> 2);
    if (!chunks.ok()) return out;
    for (const auto& c : *chunks) {
      auto bytes = vd::adapters::audio_codec::read(recording_root() / c.relative_path);
      if (!bytes.ok()) continue;
      auto wav = vd::test::read_wav(*bytes);
      if (wav) out.insert(out.end(), wav->samples.begin(), wav->samples.end());
    }
    return out;
  }
  // How many times the recorder noted the application source as not running.
  int waits(const std::string& id) {
    if (!fs::exists(recording_root() / "index.sqlite3")) return 0;
    auto store = vd::adapters::SqliteRecordingStore::open(recording_root());
    if (!store.ok()) return 0;
    auto rows = store->connection().fetch_all(
        "SELECT count(*) FROM recording_events WHERE source='application' AND application_bundle_id=?1 AND detail="
        "'target application is not running; waiting for launch'",
        vd::adapters::sqlite::Arguments().add(id));
    return rows.ok() && !rows->empty() ? static_cast<int>(rows->front().get_i64(0).value_or(0)) : 0;
  }

  vd::test::TempDir roots_;  // the sandboxes' roots, outside the folders they see
  fs::path cgroups_;
  fs::path player_;
  fs::path other_player_;
  std::vector<fs::path> scopes_;
  std::vector<std::unique_ptr<Program>> players_;
};

TEST_F(ApplicationSources, RecordsTheChosenSandboxedAndLaunchedApplicationsEachWithItsOwnSound) {
  const std::string uuid = "0c8d9d31-5d0a-4fe4-9ab8-7a8e2f2e8d11";
  const struct {
    std::string id;
    bool chosen;
    int frequency;
    std::vector<std::string> arguments;  // the player's, after its program
    std::string scope;                   // its cgroup scope; empty for none
  } apps[] = {
      {"org.example.Flat", true, 400, {"--client-name=flat"}, "app-flatpak-org.example.Flat-4242.scope"},
      {"org.example.Boxed", true, 1300, {"--client-name=boxed"}, "sandbox:org.example.Boxed"},
      {"org.example.Shut", false, 1900, {"--client-name=boxed"}, "sandbox:org.example.Shut"},
      {"org.example.Other", false, 1900, {"--client-name=flat"}, "app-flatpak-org.example.Other-4243.scope"},
      {"ex-snap_ex-snap", true, 700, {"--client-name=snap"}, "snap.ex-snap.ex-snap-" + uuid + ".scope"},
      {"other-snap_other-snap", false, 1900, {"--client-name=snap"}, "snap.other-snap.other-snap-" + uuid + ".scope"},
      {"web.one", true, 1000, {"--client-name=one"}, ""},
      {"web.two", false, 1900, {"--client-name=two"}, ""},
  };
  // The entries as Flatpak and snapd export them, and two of the launcher's.
  for (const char* id : {"org.example.Flat", "org.example.Other", "org.example.Boxed", "org.example.Shut"}) {
    entry(flatpak_entries() / (std::string(id) + ".desktop"),
          std::string("/usr/bin/flatpak run --branch=stable --arch=x86_64 --command=paplay ") + id + " @@u %U @@",
          std::string("X-Flatpak=") + id + "\n");
  }
  for (const char* snap : {"ex-snap", "other-snap"}) {
    const std::string id = std::string(snap) + "_" + snap;
    entry(snap_entries() / (id + ".desktop"),
          "env BAMF_DESKTOP_FILE_HINT=/var/lib/snapd/desktop/applications/" + id + ".desktop /snap/bin/" + snap + " %U",
          std::string("X-SnapInstanceName=") + snap + "\n");
  }
  entry(home() / ".local/share/applications/web.one.desktop", player_.string() + " --client-name=one %f");
  entry(home() / ".local/share/applications/web.two.desktop", player_.string() + " --client-name=two %f");

  std::ofstream(recording_root() / "sources.json", std::ios::trunc)
      << R"({"version":1,"revision":2,"saved_at_unix_ms":1,"sources":[)"
      << R"({"source":{"source":"application","bundle_id":"org.example.Flat"},"display_name":"Flat","enabled":true},)"
      << R"({"source":{"source":"application","bundle_id":"org.example.Boxed"},"display_name":"Boxed","enabled":true},)"
      << R"({"source":{"source":"application","bundle_id":"ex-snap_ex-snap"},"display_name":"Snap","enabled":true},)"
      << R"({"source":{"source":"application","bundle_id":"web.one"},"display_name":"One","enabled":true}]})";
  auto agent = start_agent({"--profile", profile().string()}, {data_dirs()});

  // The applications not chosen play first: the chosen ones are still waited for, again and again.
  for (const auto& app : apps) {
    if (!app.chosen) {
      play(app.frequency, 150, app.arguments, app.scope, app.scope.starts_with("sandbox:") ? other_player_ : player_);
    }
  }
  for (const auto& app : apps) {
    if (!app.chosen) continue;
    const int before = waits(app.id);
    ASSERT_TRUE(eventually([&] { return waits(app.id) >= before + 2; }, std::chrono::seconds(60)))
        << app.id << "\n" << vd::read_file(state() / "recorder.log").value_or("");
    EXPECT_TRUE(recorded(app.id).empty()) << app.id;
  }

  // Then the chosen ones, beside the others still playing: each is recorded (its chunk ends when
  // it quits).
  for (const auto& app : apps) {
    if (app.chosen) play(app.frequency, 15, app.arguments, app.scope, player_);
  }
  for (const auto& app : apps) {
    if (!app.chosen) continue;
    ASSERT_TRUE(eventually([&] { return recorded(app.id).size() >= 24000 * 3; }, std::chrono::seconds(90)))
        << app.id << "\n" << vd::read_file(state() / "recorder.log").value_or("");
  }
  agent->signal(SIGTERM);
  EXPECT_EQ(agent->finish().exit_code, 0);

  // Each chosen application's recording holds its own tone, and no other application's.
  std::map<std::string, std::vector<std::int16_t>> recordings;
  for (const auto& app : apps) recordings[app.id] = recorded(app.id);
  for (const auto& app : apps) {
    SCOPED_TRACE(app.id);
    if (!app.chosen) {
      EXPECT_TRUE(recordings[app.id].empty());
      continue;
    }
    const double own = vd::test::tone_power(recordings[app.id], app.frequency);
    EXPECT_GT(own, 1e5);
    for (const auto& other : apps) {
      if (other.frequency != app.frequency) {
        EXPECT_LT(vd::test::tone_power(recordings[app.id], other.frequency) * 100, own) << "tone of " << other.id;
      }
    }
  }
}

}  // namespace
