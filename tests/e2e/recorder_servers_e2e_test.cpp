// The built engine's `recorder run` on each sound server a Linux desktop runs: PulseAudio, and
// PipeWire with its pulse server (Debian 12's GNOME). The microphone, an ordinary application and
// one in a Flatpak sandbox of its own (mount and pid namespaces, so its stream reports pid 1) are
// recorded, each with only its own sound; two applications not chosen, started the same way, are
// recorded nowhere. Chunks are cut on rotation, and the recording goes on after the server went
// away and came back.

#include <signal.h>

#include <cmath>
#include <fstream>
#include <map>

#include "adapters/audio_codec/audio_codec.hpp"
#include "adapters/recording_store/sqlite_recording_store.hpp"
#include "common/json.hpp"
#include "e2e/engine_fixture.hpp"
#include "support/background_process.hpp"
#include "support/clock.hpp"
#include "support/eventually.hpp"
#include "support/fake_application.hpp"
#include "support/flatpak_sandbox.hpp"
#include "support/pulse_server.hpp"
#include "support/tone_power.hpp"
#include "support/wav_bytes.hpp"

namespace {

namespace fs = std::filesystem;
using vd::test::eventually;
using vd::test::SoundServerKind;

struct App {
  std::string id;
  bool chosen;
  bool sandboxed;
  int frequency;
};
const App kApps[] = {
    {"org.example.Plain", true, false, 500},
    {"org.example.Boxed", true, true, 1300},
    {"org.example.Other", false, false, 1900},
    {"org.example.Shut", false, true, 1900},
};

class RecorderOnServer : public vd::e2e::Engine, public ::testing::WithParamInterface<SoundServerKind> {
 protected:
  void SetUp() override {
    if (!vd::test::flatpak_sandboxes_work()) GTEST_SKIP() << "no mount and pid namespaces here";
    server_ = vd::test::PulseServer::start({{"vd_sink"}, GetParam()});
    ASSERT_TRUE(server_);
    fs::create_directories(root());
    std::ofstream(home() / "recording.env") << "VIDUZA_DAZO_RECORDING_ROOT=" << root().string() << "\n"
                                            << "VIDUZA_DAZO_STORAGE_ROOT=" << (home() / "s").string() << "\n"
                                            << "VIDUZA_DAZO_AUDIO_STORAGE_ROOT=" << (home() / "a").string() << "\n"
                                            << "VIDUZA_DAZO_AUDIO_COMPRESSION_ENABLED=0\n";
    std::string sources = R"({"version":1,"revision":1,"saved_at_unix_ms":1,"sources":[)"
                          R"({"source":{"source":"microphone"},"display_name":"Microphone","enabled":true})";
    for (const App& app : kApps) {
      // Each application's player is its own program: PulseAudio tells two sandboxes' streams
      // apart only by the program that each one's pid 1 runs.
      const fs::path program = home() / "apps" / app.id / ("play-" + std::to_string(app.frequency));
      fs::create_directories(program.parent_path());
      fs::copy_file(fs::canonical("/usr/bin/paplay"), program);
      programs_[app.id] = program;
      if (app.sandboxed) {
        // As Flatpak exports it: the entry names the sandbox's application.
        fs::create_directories(exports() / "applications");
        std::ofstream(exports() / "applications" / (app.id + ".desktop"))
            << "[Desktop Entry]\nType=Application\nName=" << app.id << "\nX-Flatpak=" << app.id
            << "\nExec=/usr/bin/flatpak run --branch=stable --command=play " << app.id << " @@u %U @@\n";
      } else {
        fs::create_directories(home() / "data/applications");
        std::ofstream(home() / "data/applications" / (app.id + ".desktop"))
            << "[Desktop Entry]\nType=Application\nName=" << app.id << "\nExec=" << program.string() << " %f\n";
      }
      if (app.chosen) {
        sources += R"(,{"source":{"source":"application","bundle_id":")" + app.id + R"("},"display_name":")" +
                   app.id + R"(","enabled":true})";
      }
      tones_[app.id] = tone(app.frequency);
    }
    std::ofstream(root() / "sources.json") << sources << "]}";
  }

  fs::path root() const { return home() / "r"; }
  fs::path exports() const { return home() / "flatpak/exports/share"; }

  fs::path tone(int frequency) {
    const fs::path path = home() / ("tone-" + std::to_string(frequency) + ".wav");
    std::vector<std::int16_t> samples(24000 * 120);
    for (std::size_t i = 0; i < samples.size(); ++i) {
      samples[i] = static_cast<std::int16_t>(5000 * std::sin(2 * M_PI * frequency * static_cast<double>(i) / 24000));
    }
    const auto bytes = vd::test::make_wav(samples);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    return path;
  }

  std::unique_ptr<vd::test::BackgroundProcess> start_recorder() {
    return std::make_unique<vd::test::BackgroundProcess>(
        std::vector<std::string>{VD_ENGINE_BINARY, "recorder", "run", "--config", (home() / "recording.env").string()},
        std::vector<std::string>{"HOME=" + home().string(), "PATH=/usr/bin:/bin", "PULSE_SERVER=" + server_->server(),
                                 "XDG_DATA_HOME=" + (home() / "data").string(), "XDG_DATA_DIRS=" + exports().string()},
        std::chrono::seconds(300), SIGKILL);
  }

  // Every application starts playing its tone, the sandboxed ones each in a sandbox of its own.
  void play_all() {
    players_.clear();
    for (const App& app : kApps) {
      const std::vector<std::string> play{programs_[app.id].string(), "-d", server_->default_sink(),
                                          tones_[app.id].string()};
      auto argv = app.sandboxed ? vd::test::flatpak_sandbox_argv(sandboxes_.path(), app.id,
                                                                 {home(), server_->dir()}, play)
                                : play;
      players_.push_back(
          std::make_unique<vd::test::BackgroundProgram>(argv, server_->client_env(), app.sandboxed ? SIGKILL : SIGTERM));
    }
  }

  vd::SubprocessResult control(const std::string& action, bool json = false) {
    std::vector<std::string> args{"recorder", action};
    if (json) args.push_back("--json");
    args.insert(args.end(), {"--config", (home() / "recording.env").string()});
    return run(args);
  }

  // The kind of each source's state, by its label ("microphone", "application:<id>").
  std::map<std::string, std::string> source_states() {
    std::map<std::string, std::string> out;
    auto status = vd::json::parse(control("status", true).stdout_data);
    if (!status.ok() || !status->find("status") || !status->find("status")->find("sources")) return out;
    const auto* list = status->find("status")->find("sources")->as_array();
    if (!list) return out;
    for (const auto& entry : *list) {
      const auto* source = entry.find("source");
      const auto* kind = entry.find("state") ? entry.find("state")->find("kind") : nullptr;
      if (!source || !kind || !kind->as_string()) continue;
      const auto* bundle = source->find("bundle_id");
      out[bundle && bundle->as_string() ? "application:" + *bundle->as_string() : "microphone"] = *kind->as_string();
    }
    return out;
  }
  bool all_chosen_active() {
    auto states = source_states();
    if (states["microphone"] != "active") return false;
    for (const App& app : kApps) {
      if (app.chosen && states["application:" + app.id] != "active") return false;
    }
    return true;
  }

  std::vector<vd::ports::StoredRecordingChunk> chunks(const vd::domain::RecordingSource& source) {
    if (!fs::exists(root() / "index.sqlite3")) return {};
    auto store = vd::adapters::SqliteRecordingStore::open_read_only(root());
    if (!store.ok()) return {};
    auto found = store->chunks_for_source_range(source, 0, UINT64_MAX >> 2);
    return found.ok() ? *found : std::vector<vd::ports::StoredRecordingChunk>{};
  }
  // Rotates until every chosen source has a chunk that ends after `after_ms` holding at least a
  // second of audio since then.
  bool recorded_after(std::uint64_t after_ms) {
    std::vector<vd::domain::RecordingSource> sources{vd::domain::RecordingSource::microphone()};
    for (const App& app : kApps) {
      if (app.chosen) sources.push_back(vd::domain::RecordingSource::application(app.id));
    }
    return eventually(
        [&] {
          control("rotate");
          for (const auto& source : sources) {
            const auto list = chunks(source);
            if (std::none_of(list.begin(), list.end(), [&](const auto& c) { return c.end_unix_ms > after_ms + 1000; }))
              return false;
          }
          return true;
        },
        std::chrono::seconds(90));
  }
  std::vector<std::int16_t> samples(const vd::domain::RecordingSource& source) {
    std::vector<std::int16_t> out;
    for (const auto& c : chunks(source)) {
      auto bytes = vd::adapters::audio_codec::read(root() / c.relative_path);
      if (!bytes.ok()) continue;
      auto wav = vd::test::read_wav(*bytes);
      if (wav) out.insert(out.end(), wav->samples.begin(), wav->samples.end());
    }
    return out;
  }

  std::unique_ptr<vd::test::PulseServer> server_;
  vd::test::TempDir sandboxes_;  // the sandboxes' roots, outside the folders they see
  std::map<std::string, fs::path> programs_;
  std::map<std::string, fs::path> tones_;
  std::vector<std::unique_ptr<vd::test::BackgroundProgram>> players_;
};

TEST_P(RecorderOnServer, RecordsEachChosenSourceWithItsOwnSoundThroughRotationsAndAServerRestart) {
  auto recorder = start_recorder();
  play_all();
  ASSERT_TRUE(eventually([&] { return all_chosen_active(); }, std::chrono::seconds(60)))
      << control("status", true).stdout_data;
  ASSERT_TRUE(recorded_after(vd::test::wall_clock_ms())) << control("status", true).stdout_data;

  // The server goes away: its clients end with it. It comes back, the applications play again,
  // and every source is recorded again.
  server_->kill();
  players_.clear();
  ASSERT_TRUE(eventually([&] { return source_states()["microphone"] == "error"; }, std::chrono::seconds(60)))
      << control("status", true).stdout_data;
  std::string error;
  ASSERT_TRUE(server_->restart(&error)) << error;
  const std::uint64_t back = vd::test::wall_clock_ms();
  play_all();
  ASSERT_TRUE(eventually([&] { return all_chosen_active(); }, std::chrono::seconds(90)))
      << control("status", true).stdout_data;
  ASSERT_TRUE(recorded_after(back)) << control("status", true).stdout_data;
  players_.clear();
  EXPECT_EQ(control("shutdown").exit_code, 0);
  const auto& ended = recorder->finish();
  EXPECT_EQ(ended.exit_code, 0) << ended.stderr_data;

  // Each chosen application holds its own tone and no other's; the others have nothing.
  EXPECT_FALSE(chunks(vd::domain::RecordingSource::microphone()).empty());
  for (const App& app : kApps) {
    SCOPED_TRACE(app.id);
    const auto source = vd::domain::RecordingSource::application(app.id);
    if (!app.chosen) {
      EXPECT_TRUE(chunks(source).empty());
      continue;
    }
    const auto recorded = samples(source);
    const double own = vd::test::tone_power(recorded, app.frequency);
    EXPECT_GT(own, 1e5);
    for (const App& other : kApps) {
      if (other.frequency != app.frequency) {
        EXPECT_LT(vd::test::tone_power(recorded, other.frequency) * 100, own) << "tone of " << other.id;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Servers, RecorderOnServer, vd::test::kSoundServers, vd::test::SoundServerTestName());

}  // namespace
