// The application and audio queries against a private PulseAudio daemon and a fake
// application installed in a temporary XDG data folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <stdlib.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <thread>

#include "adapters/application_audio/application_audio.hpp"
#include "support/fake_application.hpp"
#include "support/pulse_server.hpp"
#include "support/wav_bytes.hpp"
#include "support/eventually.hpp"

namespace vd::adapters::application_audio {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using vd::test::eventually;

TEST(ApplicationAudioQueries, ApplicationsProcessesAndTheDefaultOutput) {
  auto server = test::PulseServer::start();
  ASSERT_TRUE(server);
  test::ScopedPulseEnv env(*server);
  test::FakeApplication app(server->dir());
  const std::string install = fs::canonical(app.program.parent_path()).string();

  auto by_id = inspect_audio_application(app.id);
  ASSERT_TRUE(by_id.ok()) << by_id.error().text();
  EXPECT_EQ(by_id.value(), (AudioApplication{app.id, "Fake App", install}));
  auto by_path = inspect_audio_application(install);
  ASSERT_TRUE(by_path.ok()) << by_path.error().text();
  EXPECT_EQ(by_path.value(), by_id.value());
  EXPECT_FALSE(inspect_audio_application(server->dir().string()).ok());

  auto device = default_output_device();
  ASSERT_TRUE(device.ok()) << device.error().text();
  EXPECT_EQ(device.value().device_uid, std::optional<std::string>("vd_sink"));
  EXPECT_TRUE(device.value().device_name.has_value());
  EXPECT_FALSE(device.value().data_source.has_value());  // a null sink has no output port

  // Not running: listed all the same, since any installed application can be chosen to record.
  auto idle = application_audio_snapshot();
  ASSERT_TRUE(idle.ok()) << idle.error().text();
  EXPECT_NE(std::find(idle.value().applications.begin(), idle.value().applications.end(), by_id.value()),
            idle.value().applications.end());

  std::vector<std::int16_t> tone(24000 * 20);
  for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<std::int16_t>(3000 * std::sin(i * 0.1));
  const fs::path wav = server->dir() / "tone.wav";
  const auto bytes = test::make_wav(tone);
  std::ofstream(wav, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  auto playing = app.play(wav, server->default_sink(), server->client_env());
  auto outsider = std::make_unique<test::BackgroundProgram>(
      std::vector<std::string>{"/usr/bin/paplay", "-d", server->default_sink(), wav.string()}, server->client_env());

  ApplicationAudioSnapshot snapshot;
  const auto find = [&](int pid) -> const AudioProcess* {
    for (const auto& p : snapshot.processes) {
      if (p.pid == pid) return &p;
    }
    return nullptr;
  };
  ASSERT_TRUE(eventually([&] {
    auto s = application_audio_snapshot();
    if (!s.ok()) return false;
    snapshot = s.value();
    return find(playing->pid()) && find(outsider->pid()) && find(playing->pid())->running_output;
  }));
  // The running application comes first.
  ASSERT_FALSE(snapshot.applications.empty());
  EXPECT_EQ(snapshot.applications[0], by_id.value());
  const AudioProcess* mine = find(playing->pid());
  ASSERT_NE(mine, nullptr);
  EXPECT_EQ(mine->object_id, static_cast<std::uint32_t>(playing->pid()));
  EXPECT_EQ(mine->executable_path, fs::canonical(app.program).string());
  EXPECT_EQ(mine->bundle_id, app.id);
  EXPECT_TRUE(mine->running_output);
  const AudioProcess* other = find(outsider->pid());
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(other->executable_path, fs::canonical("/usr/bin/paplay").string());
  EXPECT_EQ(other->bundle_id, "");

  auto lists = resolve_application_processes({snapshot.applications[0]}, snapshot.processes);
  ASSERT_TRUE(lists.ok());
  ASSERT_EQ(lists.value().at(0).size(), 1u);
  EXPECT_EQ(lists.value()[0][0].pid, playing->pid());
}

TEST(ApplicationAudioQueries, UnreachableServer) {
  test::TempDir dir;
  ::setenv("PULSE_SERVER", ("unix:" + (dir.path() / "none").string()).c_str(), 1);
  auto snapshot = application_audio_snapshot();
  ASSERT_FALSE(snapshot.ok());
  EXPECT_TRUE(snapshot.error().text().starts_with("application discovery failed: process enumeration: "))
      << snapshot.error().text();
  auto device = default_output_device();
  ASSERT_TRUE(device.ok());
  EXPECT_EQ(device.value(), ports::DefaultOutputDevice{});
}

}  // namespace
}  // namespace vd::adapters::application_audio
