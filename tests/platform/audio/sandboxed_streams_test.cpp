// The tap of one chosen Flatpak application beside a second sandboxed application that was not
// chosen, on both sound servers. Each application is a bubblewrap sandbox as Flatpak makes one
// (a pid namespace of its own, where its player is pid 2, and a `.flatpak-info` naming it at its
// root), and both run a player of the same name, so their streams report the same pid and
// program. PipeWire names each stream's Flatpak: the chosen one is recorded and the other not.
// PulseAudio names nothing: while both play, neither is recorded, whichever started first, and
// the note says why; the other application's sound never reaches the chosen one's tap.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/audio/process_tap.hpp"
#include "platform/audio/pulse.hpp"
#include "platform/audio/stream_origin.hpp"
#include "support/bubblewrap_sandbox.hpp"
#include "support/eventually.hpp"
#include "support/fake_application.hpp"
#include "support/pulse_server.hpp"
#include "support/wav_bytes.hpp"

namespace vd::platform::audio {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::eventually;

// Names of this test process's own: sandboxes of other tests running beside it would fit too.
const std::string kRun = std::to_string(::getpid());
const std::string kChosen = "org.example.Chosen" + kRun;
const std::string kOther = "org.example.Other" + kRun;
constexpr double kChosenTone = 400;
constexpr double kOtherTone = 1300;

// The amplitude of `frequency` in float samples at `rate` (Goertzel over the whole span).
double amplitude(const std::vector<float>& samples, double rate, double frequency) {
  if (samples.empty()) return 0;
  const double k = 2 * std::cos(2 * M_PI * frequency / rate);
  double s1 = 0, s2 = 0;
  for (const float x : samples) {
    const double s0 = x + k * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  const double power = s1 * s1 + s2 * s2 - k * s1 * s2;
  return 2 * std::sqrt(std::max(power, 0.0)) / static_cast<double>(samples.size());
}

class SandboxedStreams : public ::testing::TestWithParam<test::SoundServerKind> {
 protected:
  void SetUp() override {
    if (!test::bubblewrap_works()) GTEST_SKIP() << "bubblewrap cannot make a pid namespace here";
    server_ = test::PulseServer::start({{"vd_sink"}, GetParam()});
    ASSERT_TRUE(server_);
    env_ = std::make_unique<test::ScopedPulseEnv>(*server_);
    rendering_ = server_->keep_rendering(server_->default_sink());
    ASSERT_TRUE(rendering_);
    player_ = dir_.path() / ("bin/player" + kRun);
    fs::create_directories(player_.parent_path());
    fs::copy_file(fs::canonical("/usr/bin/paplay"), player_);
    (void)take_stream_origin_notes();
  }

  fs::path tone(double frequency) {
    const fs::path path = dir_.path() / ("tone-" + std::to_string(static_cast<int>(frequency)) + ".wav");
    std::vector<std::int16_t> samples(24000 * 100);
    for (std::size_t i = 0; i < samples.size(); ++i) {
      samples[i] = static_cast<std::int16_t>(6000 * std::sin(2 * M_PI * frequency * static_cast<double>(i) / 24000));
    }
    const auto bytes = test::make_wav(samples);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
  }

  // The player in a sandbox of `app_id`, playing `frequency`.
  std::unique_ptr<test::BackgroundProgram> play(const std::string& app_id, double frequency) {
    auto argv = test::bubblewrap_sandbox_argv(dir_.path(), app_id, {dir_.path(), server_->dir()},
                                              {player_.string(), "-d", server_->default_sink(), tone(frequency).string()});
    auto env = server_->client_env();
    env.push_back("PATH=/usr/bin:/bin");
    return std::make_unique<test::BackgroundProgram>(argv, env, SIGKILL);
  }

  // The host pid of the player in the sandbox of `app_id`; 0 while there is none.
  std::int32_t player_of(const std::string& app_id) const {
    for (const auto& entry : fs::directory_iterator("/proc")) {
      const std::string name = entry.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      const std::int32_t pid = std::stoi(name);
      if (process_executable(pid) != player_.string()) continue;
      std::ifstream in(entry.path() / "root/.flatpak-info");
      std::stringstream text;
      text << in.rdbuf();
      if (flatpak_id_of_info(text.str()) == app_id) return pid;
    }
    return 0;
  }

  std::size_t playing_streams() const {
    const auto listed = server_->pactl({"list", "short", "sink-inputs"});
    if (!listed) return 0;
    std::size_t n = 0;
    std::istringstream lines(*listed);
    for (std::string line; std::getline(lines, line);) {
      if (!line.empty()) ++n;
    }
    return n;
  }

  // The next `seconds` of the tap's mix.
  std::vector<float> mix(ProcessTap& tap, double seconds) {
    const auto wanted = static_cast<std::size_t>(seconds * tap.format().sample_rate);
    std::vector<float> out;
    std::vector<std::uint8_t> bytes(1 << 16);
    std::uint64_t dropped = 0;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (out.size() < wanted && std::chrono::steady_clock::now() < deadline) {
      if (!tap.wait_readable(200ms)) continue;
      const std::size_t n = tap.read(bytes, dropped);
      const auto* samples = reinterpret_cast<const float*>(bytes.data());
      out.insert(out.end(), samples, samples + n / sizeof(float));
    }
    EXPECT_GE(out.size(), wanted);
    return out;
  }

  // Everything the tap has mixed so far.
  void drain(ProcessTap& tap) {
    std::vector<std::uint8_t> bytes(1 << 16);
    std::uint64_t dropped = 0;
    while (tap.read(bytes, dropped) > 0) {
    }
  }

  bool noted_both() {
    for (const std::string& note : take_stream_origin_notes()) {
      notes_.push_back(note);
    }
    for (const std::string& note : notes_) {
      if (note.find(kChosen) != std::string::npos && note.find(kOther) != std::string::npos &&
          note.find("\"" + player_.filename().string() + "\"") != std::string::npos && note.find("recorded for no application") != std::string::npos) {
        return true;
      }
    }
    return false;
  }

  bool pulseaudio() const { return GetParam() == test::SoundServerKind::PulseAudio; }

  test::TempDir dir_;
  std::unique_ptr<test::PulseServer> server_;
  std::unique_ptr<test::ScopedPulseEnv> env_;
  std::unique_ptr<test::BackgroundProcess> rendering_;
  fs::path player_;
  std::vector<std::string> notes_;
};

TEST_P(SandboxedStreams, TheChosenSandboxStartedFirstNeverTakesTheOthersSound) {
  auto chosen = play(kChosen, kChosenTone);
  std::int32_t pid = 0;
  ASSERT_TRUE(eventually([&] { return (pid = player_of(kChosen)) != 0; }));
  auto created = ProcessTap::create({pid});
  ASSERT_TRUE(created.ok()) << created.error();
  ProcessTap& tap = *created.value();
  // Alone, the chosen sandbox's stream is its own on both servers.
  ASSERT_TRUE(eventually([&] { return tap.stream_count() == 1; }));
  (void)mix(tap, 1.0);
  const auto alone = mix(tap, 1.5);
  EXPECT_GT(amplitude(alone, tap.format().sample_rate, kChosenTone), 0.05);

  auto other = play(kOther, kOtherTone);
  ASSERT_TRUE(eventually([&] { return playing_streams() == 2; }));
  if (pulseaudio()) {
    // The two streams can no longer be told apart: neither is recorded, and the log says why.
    ASSERT_TRUE(eventually([&] { return noted_both(); }));
    ASSERT_TRUE(eventually([&] { return tap.stream_count() == 0; }));
    // Said to each application while it lasts, for its source's state.
    EXPECT_FALSE(unresolved_stream_origin_notes(kChosen).empty());
    EXPECT_FALSE(unresolved_stream_origin_notes(kOther).empty());
  } else {
    ASSERT_TRUE(eventually([&] { return player_of(kOther) != 0; }));
  }
  drain(tap);
  (void)mix(tap, 1.0);  // what was mixed before the change
  const auto beside = mix(tap, 1.5);
  const double rate = tap.format().sample_rate;
  EXPECT_LT(amplitude(beside, rate, kOtherTone), 0.005);
  if (pulseaudio()) {
    EXPECT_LT(amplitude(beside, rate, kChosenTone), 0.005);
    EXPECT_EQ(tap.stream_count(), 0u);
  } else {
    EXPECT_GT(amplitude(beside, rate, kChosenTone), 0.05);
    EXPECT_EQ(tap.stream_count(), 1u);
    EXPECT_FALSE(noted_both());
  }

  // The other application gone, the chosen one's stream is its own again.
  other.reset();
  ASSERT_TRUE(eventually([&] { return tap.stream_count() == 1; }));
}

TEST_P(SandboxedStreams, TheChosenSandboxStartedSecondIsRecordedOnlyWhereTheServerTellsThemApart) {
  auto other = play(kOther, kOtherTone);
  ASSERT_TRUE(eventually([&] { return player_of(kOther) != 0 && playing_streams() == 1; }));
  auto chosen = play(kChosen, kChosenTone);
  std::int32_t pid = 0;
  ASSERT_TRUE(eventually([&] { return (pid = player_of(kChosen)) != 0 && playing_streams() == 2; }));
  auto created = ProcessTap::create({pid});
  ASSERT_TRUE(created.ok()) << created.error();
  ProcessTap& tap = *created.value();
  if (pulseaudio()) {
    ASSERT_TRUE(eventually([&] { return noted_both(); }));
  } else {
    ASSERT_TRUE(eventually([&] { return tap.stream_count() == 1; }));
  }
  drain(tap);
  (void)mix(tap, 1.0);
  const auto heard = mix(tap, 1.5);
  const double rate = tap.format().sample_rate;
  EXPECT_LT(amplitude(heard, rate, kOtherTone), 0.005);
  if (pulseaudio()) {
    EXPECT_LT(amplitude(heard, rate, kChosenTone), 0.005);
    EXPECT_EQ(tap.stream_count(), 0u);
  } else {
    EXPECT_GT(amplitude(heard, rate, kChosenTone), 0.05);
    EXPECT_EQ(tap.stream_count(), 1u);
  }
}

// A host program that reports the chosen sandbox's inner pid and program: PipeWire did not mark
// its stream as a sandbox's, so it is never taken for the chosen application's. (PulseAudio
// proves nothing either way.)
TEST_P(SandboxedStreams, AHostProgramClaimingTheSandboxsPidIsNotTheSandboxsUnderPipeWire) {
  if (pulseaudio()) GTEST_SKIP() << "PulseAudio does not tell a sandbox's stream from a host program's";
  auto chosen = play(kChosen, kChosenTone);
  std::int32_t pid = 0;
  ASSERT_TRUE(eventually([&] { return (pid = player_of(kChosen)) != 0; }));
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::stringstream text;
  text << status.rdbuf();
  const auto inner = namespace_pids(text.str());
  ASSERT_GE(inner.size(), 2u);
  auto created = ProcessTap::create({pid});
  ASSERT_TRUE(created.ok()) << created.error();
  ProcessTap& tap = *created.value();
  ASSERT_TRUE(eventually([&] { return tap.stream_count() == 1; }));

  auto env = server_->client_env();
  env.push_back("PATH=/usr/bin:/bin");
  test::BackgroundProgram impostor({player_.string(), "-d", server_->default_sink(),
                                    "--property=application.process.id=" + std::to_string(inner.back()),
                                    tone(kOtherTone).string()},
                                   env, SIGKILL);
  ASSERT_TRUE(eventually([&] { return playing_streams() == 2; }));
  drain(tap);
  (void)mix(tap, 1.0);
  const auto heard = mix(tap, 1.5);
  const double rate = tap.format().sample_rate;
  EXPECT_EQ(tap.stream_count(), 1u);
  EXPECT_LT(amplitude(heard, rate, kOtherTone), 0.005);
  EXPECT_GT(amplitude(heard, rate, kChosenTone), 0.05);
}

INSTANTIATE_TEST_SUITE_P(Servers, SandboxedStreams, test::kSoundServers, test::SoundServerTestName());

}  // namespace
}  // namespace vd::platform::audio
