// Application audio capture against a private PulseAudio daemon. The application is a copy of
// paplay installed in a folder of its own with a desktop entry in a temporary XDG data folder;
// the system paplay plays into the same sink as an outsider.
#include "adapters/core_audio_process_tap/process_tap_session.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "adapters/recorder/microphone.hpp"
#include "support/audio_match.hpp"
#include "support/bubblewrap_sandbox.hpp"
#include "support/fake_application.hpp"
#include "support/pulse_server.hpp"
#include "common/files.hpp"
#include "platform/resample/soxr_module.hpp"
#include "support/temp_dir.hpp"
#include "support/tone_power.hpp"
#include "support/wav_bytes.hpp"
#include "support/eventually.hpp"

namespace vd::adapters {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using domain::RecorderSourceState;
using test::PulseServer;

constexpr const char* kAppId = "org.example.FakeApp";

diagnostics::LineLogger quiet_logger() { return diagnostics::LineLogger(nullptr, false); }

using vd::test::eventually;

// The best normalised correlation of `played` anywhere in `captured` (a coarse search on decimated
// signals, refined at full rate): a search of every lag at a finer step took most of this test's
// time, minutes on a busy machine.
double best_correlation(const std::vector<double>& captured, const std::vector<double>& played) {
  return test::best_alignment(captured, played).first;
}

std::vector<double> samples_of(const ports::RecordedAudio& audio) {
  const auto wav = test::read_wav(std::vector<unsigned char>(audio.bytes.begin(), audio.bytes.end()));
  if (!wav) return {};
  return {wav->samples.begin(), wav->samples.end()};
}

bool is_unavailable(const RecorderSourceState& s, const std::string& detail) {
  const auto* u = std::get_if<RecorderSourceState::Unavailable>(&s.value);
  return u && u->detail == detail;
}

class ProcessTapSession : public ::testing::Test {
 protected:
  void start_server(const std::string& sink) {
    server_ = PulseServer::start({{sink}});
    ASSERT_TRUE(server_);
    env_ = std::make_unique<test::ScopedPulseEnv>(*server_);
    app_.emplace(server_->dir());
  }

  std::unique_ptr<test::BackgroundProgram> launch_app(const fs::path& wav) {
    return app_->play(wav, server_->default_sink(), server_->client_env());
  }
  std::unique_ptr<test::BackgroundProgram> play_outsider(const fs::path& wav) {
    return std::make_unique<test::BackgroundProgram>(
        std::vector<std::string>{"/usr/bin/paplay", "-d", server_->default_sink(), wav.string()},
        server_->client_env());
  }

  fs::path write_wav(const std::string& name, const std::vector<std::int16_t>& samples, std::uint32_t rate = 24000) {
    const fs::path path = server_->dir() / name;
    const auto bytes = test::make_wav(samples, rate);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                               static_cast<std::streamsize>(bytes.size()));
    return path;
  }

  std::unique_ptr<CoreAudioProcessTapSession> start_session() {
    CoreAudioProcessTapRecorder recorder(kAppId, quiet_logger());
    auto session = recorder.start();
    EXPECT_TRUE(session.ok()) << (session.ok() ? "" : session.error().text());
    return session.ok() ? std::move(session).value() : nullptr;
  }

  std::unique_ptr<PulseServer> server_;
  std::unique_ptr<test::ScopedPulseEnv> env_;
  std::optional<test::FakeApplication> app_;
};

TEST_F(ProcessTapSession, CapturesTheApplicationAndNotTheOutsider) {
  start_server("vd_sink");
  // Speech after 2.5 s of silence, so that the stream is followed before the words begin.
  const fs::path raw_speech = server_->dir() / "speech-raw.wav";
  ASSERT_TRUE(PulseServer::speech_wav("The quick brown fox jumps over the lazy dog near the river bank.", raw_speech));
  const auto speech_wav = test::read_wav_file(raw_speech);
  ASSERT_TRUE(speech_wav);
  std::vector<std::int16_t> speech(60000, 0);
  speech.insert(speech.end(), speech_wav->samples.begin(), speech_wav->samples.end());
  const fs::path speech_path = write_wav("speech.wav", speech);
  std::vector<std::int16_t> tone(24000 * 6);
  for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<std::int16_t>(5000 * std::sin(i * 2 * M_PI * 440 / 24000));
  const fs::path tone_path = write_wav("tone.wav", tone);

  auto session = start_session();
  ASSERT_TRUE(session);
  auto state = session->recording_state();
  ASSERT_TRUE(state.ok()) << state.error().text();
  EXPECT_TRUE(is_unavailable(state.value(), "application audio process has not appeared"));
  // The outsider plays first, so that the microphone (the sink's monitor) flows at once.
  auto outsider = play_outsider(tone_path);
  MicrophoneRecorder microphone(quiet_logger());
  auto mic = microphone.start();
  ASSERT_TRUE(mic.ok()) << mic.error().text();
  ASSERT_TRUE(eventually([&] {
    auto m = mic.value()->recording_state();
    return m.ok() && std::holds_alternative<RecorderSourceState::Active>(m.value().value);
  }));
  auto app = launch_app(speech_path);
  bool saw_active = false;
  bool followed_app = false;
  while (!app->done()) {
    auto s = session->recording_state();
    ASSERT_TRUE(s.ok()) << s.error().text();
    saw_active = saw_active || std::holds_alternative<RecorderSourceState::Active>(s.value().value);
    auto d = session->diagnostics();
    ASSERT_TRUE(d.ok());
    for (const auto& p : d.value().processes) followed_app = followed_app || p.pid == app->pid();
    auto m = mic.value()->recording_state();
    ASSERT_TRUE(m.ok()) << m.error().text();
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(app->wait());
  EXPECT_TRUE(saw_active);
  EXPECT_TRUE(followed_app);
  ASSERT_TRUE(outsider->wait());
  std::this_thread::sleep_for(500ms);
  // The application has quit: no process of it is left to follow.
  EXPECT_TRUE(eventually([&] {
    auto s = session->recording_state();
    return s.ok() && is_unavailable(s.value(), "application audio process has not appeared");
  }));

  auto captured = session->drain_buffered_pcm();
  ASSERT_TRUE(captured.ok());
  ASSERT_TRUE(captured.value());
  const auto got = samples_of(*captured.value());
  const std::vector<double> speech_d(speech_wav->samples.begin(), speech_wav->samples.end());
  const std::vector<double> tone_d(tone.begin(), tone.begin() + 24000 * 2);
  EXPECT_GT(best_correlation(got, speech_d), 0.8);
  EXPECT_LT(best_correlation(got, tone_d), 0.2);

  // The microphone (the sink's monitor) still hears both: the tap takes nothing away.
  auto heard = mic.value()->drain_buffered_pcm();
  ASSERT_TRUE(heard.ok() && heard.value());
  const auto mic_got = samples_of(*heard.value());
  EXPECT_GT(best_correlation(mic_got, tone_d), 0.5);
  EXPECT_GT(best_correlation(mic_got, speech_d), 0.3);
}

TEST_F(ProcessTapSession, QuittingAndRestartingTheApplication) {
  start_server("vd_sink");
  std::vector<std::int16_t> tone(24000 * 30);
  for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<std::int16_t>(4000 * std::sin(i * 0.1));
  const fs::path tone_path = write_wav("long.wav", tone);

  auto app = launch_app(tone_path);
  ASSERT_TRUE(eventually([&] { return app->pid() > 0 && viduza_dazo_application_is_running(kAppId); }));
  auto session = start_session();
  ASSERT_TRUE(session);
  auto active = [&] {
    auto s = session->recording_state();
    return s.ok() && std::holds_alternative<RecorderSourceState::Active>(s.value().value);
  };
  ASSERT_TRUE(eventually(active));

  app->quit();
  EXPECT_TRUE(eventually([&] { return !viduza_dazo_application_is_running(kAppId); }));
  EXPECT_TRUE(eventually([&] {
    auto s = session->recording_state();
    return s.ok() && is_unavailable(s.value(), "application audio process has not appeared");
  }));

  // Started again: the same session follows the new process.
  auto again = launch_app(tone_path);
  ASSERT_TRUE(eventually([&] { return again->pid() > 0; }));
  EXPECT_TRUE(eventually([&] {
    auto d = session->diagnostics();
    return d.ok() && d.value().processes.size() == 1 && d.value().processes[0].pid == again->pid() &&
           d.value().processes[0].running_output;
  }));
  EXPECT_TRUE(eventually(active));
  const auto before = session->buffered_samples();
  std::this_thread::sleep_for(1s);
  auto d = session->recording_state();
  ASSERT_TRUE(d.ok());
  EXPECT_GT(session->buffered_samples().value(), before.value());
}

TEST_F(ProcessTapSession, NoSampleIsLostAt44100Hz) {
  start_server("vd_sink rate=44100");
  double rate = 0;
  std::uint32_t bits = 0;
  bool is_float = false;
  char error[512] = {};
  ViduzaDazoProcessTap* tap = viduza_dazo_process_tap_create(nullptr, 0, 0, &rate, &bits, &is_float, error, sizeof error);
  ASSERT_NE(tap, nullptr) << error;
  EXPECT_EQ(rate, 44100.0);
  EXPECT_EQ(bits, 32u);
  EXPECT_TRUE(is_float);

  SampleBuffer buffer;
  std::atomic<bool> stop{false};
  Result<void, ports::RecorderError> result;
  std::thread ingest([&] { result = run_process_tap_ingest(tap, {rate, bits, is_float}, buffer, stop); });
  std::this_thread::sleep_for(20s);
  stop = true;
  ingest.join();
  ASSERT_TRUE(result.ok()) << result.error().text();

  // What the ingest consumed: everything written minus what is still in the ring. The writer
  // may run during the final read, so the count is known within the bytes written meanwhile.
  std::vector<std::uint8_t> rest(8 * 1024 * 1024);
  std::uint64_t callbacks = 0, before = 0, after = 0, dropped = 0;
  viduza_dazo_process_tap_progress(tap, &callbacks, &before);
  const std::size_t n = viduza_dazo_process_tap_read(tap, rest.data(), rest.size(), &dropped);
  viduza_dazo_process_tap_progress(tap, &callbacks, &after);
  viduza_dazo_process_tap_destroy(tap);
  ASSERT_EQ(dropped, 0u);

  // The finished stream holds what the resampler gives for the consumed input: its duration to
  // the nearest sample, or without libsoxr every output position before the last input sample.
  const bool soxr = platform::resample::soxr_module().ok();
  auto outputs_for = [&](std::uint64_t frames) {
    return soxr ? (frames * 24000 * 2 + 44100) / (44100 * 2) : ((frames - 1) * 24000 + 44100 - 1) / 44100;
  };
  const std::uint64_t low = outputs_for((before - n) / 4);
  const std::uint64_t high = outputs_for((after - n) / 4);
  EXPECT_GT(before / 4, 44100u * 15);
  std::lock_guard lock(buffer.mutex);
  EXPECT_GE(buffer.samples.size(), low) << "frames read: " << (before - n) / 4;
  EXPECT_LE(buffer.samples.size(), high);
}

TEST_F(ProcessTapSession, FullRingReportsTheOverflow) {
  // A fast sink fills the 4 MiB ring in under three seconds.
  start_server("vd_sink rate=384000");
  double rate = 0;
  std::uint32_t bits = 0;
  bool is_float = false;
  char error[512] = {};
  ViduzaDazoProcessTap* tap = viduza_dazo_process_tap_create(nullptr, 0, 0, &rate, &bits, &is_float, error, sizeof error);
  ASSERT_NE(tap, nullptr) << error;
  ASSERT_EQ(rate, 384000.0);
  // Nobody reads while about 6 MiB are produced: 4 MiB fit, the rest is dropped whole.
  std::uint64_t callbacks = 0, written = 0;
  ASSERT_TRUE(eventually([&] {
    viduza_dazo_process_tap_progress(tap, &callbacks, &written);
    return written + 64 * 1024 > 4u * 1024 * 1024;
  }, 60s));
  std::this_thread::sleep_for(1500ms);

  SampleBuffer buffer;
  std::atomic<bool> stop{false};
  auto result = run_process_tap_ingest(tap, {rate, bits, is_float}, buffer, stop);
  ASSERT_FALSE(result.ok());
  const std::string text = result.error().text();
  EXPECT_TRUE(text.starts_with("stream callback failed: Core Audio process tap ring buffer overflowed: dropped_bytes="))
      << text;
  const std::uint64_t dropped = std::stoull(text.substr(text.find('=') + 1));
  EXPECT_GT(dropped, 1024u * 1024);
  EXPECT_EQ(dropped % 4, 0u);
  std::uint64_t again = 1;
  std::vector<std::uint8_t> out(16);
  viduza_dazo_process_tap_read(tap, out.data(), out.size(), &again);
  EXPECT_LT(again, dropped);  // reported once; only what was dropped since
  viduza_dazo_process_tap_destroy(tap);
}


// Thread names on Linux hold 15 bytes; a longer name is refused and the thread keeps its
// program's name.
std::vector<std::string> thread_names() {
  std::vector<std::string> names;
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    names.push_back(name);
  }
  return names;
}

TEST_F(ProcessTapSession, DrainsExactLengthsAndReportsAShortfall) {
  start_server("vd_sink");
  auto session = start_session();
  ASSERT_TRUE(session);
  // Zeros flow on the tap's clock even while nothing plays.
  ASSERT_TRUE(eventually([&] { return session->buffered_samples().value() >= 24000; }));
  const auto names = thread_names();
  EXPECT_NE(std::find(names.begin(), names.end(), "vd-tap-ingest"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "vd-tap-mixer"), names.end());
  auto chunk = session->drain_wav_chunk({0, 500'000'000});
  ASSERT_TRUE(chunk.ok()) << chunk.error().text();
  const auto samples = samples_of(chunk.value());
  EXPECT_EQ(samples.size(), 12000u);
  EXPECT_TRUE(std::all_of(samples.begin(), samples.end(), [](double v) { return v == 0.0; }));

  const auto buffered = session->buffered_samples().value();
  auto shortfall = session->drain_wav_chunk({100, 0});
  ASSERT_FALSE(shortfall.ok());
  const std::string text = shortfall.error().text();
  EXPECT_TRUE(text.starts_with("recording callback did not provide enough samples: expected_samples=2400000 "
                               "available_samples="))
      << text;
  EXPECT_GE(std::stoull(text.substr(text.rfind('=') + 1)), buffered);
  EXPECT_GE(session->buffered_samples().value(), buffered);  // nothing was removed

  // A whole second asked with less than that buffered: padded with up to 12000 zeros.
  (void)session->drain_buffered_pcm();
  std::this_thread::sleep_for(800ms);
  auto padded = session->drain_wav_chunk({1, 0});
  ASSERT_TRUE(padded.ok()) << padded.error().text();
  EXPECT_EQ(samples_of(padded.value()).size(), 24000u);
}

TEST_F(ProcessTapSession, LosingTheSoundServerFailsTheState) {
  start_server("vd_sink");
  auto session = start_session();
  ASSERT_TRUE(session);
  ASSERT_TRUE(session->recording_state().ok());
  server_->kill();
  std::optional<ports::RecorderError> error;
  EXPECT_TRUE(eventually([&] {
    auto s = session->recording_state();
    if (!s.ok()) error = s.error();
    return error.has_value();
  }));
  ASSERT_TRUE(error);
  EXPECT_TRUE(error->text().starts_with("failed to start Core Audio process tap: application discovery failed: "))
      << error->text();
}

// A chosen Flatpak application beside another sandboxed one that was not chosen, both playing,
// both running a player of the same name, under PulseAudio, which cannot tell their streams apart:
// the chosen application's chunks hold neither's sound, and the session's log says why.
TEST(SandboxedApplicationTap, TwoSandboxesThatCannotBeToldApartAreRecordedForNeitherAndTheLogSaysWhy) {
  if (!test::bubblewrap_works()) GTEST_SKIP() << "bubblewrap cannot make a pid namespace here";
  auto server = PulseServer::start({{"vd_sink"}});
  ASSERT_TRUE(server);
  test::ScopedPulseEnv env(*server);
  auto rendering = server->keep_rendering(server->default_sink());
  ASSERT_TRUE(rendering);
  test::TempDir dir;
  const std::string run = std::to_string(::getpid());
  const std::string chosen = "org.example.Chosen" + run;
  const std::string other = "org.example.Other" + run;
  const fs::path player = dir.path() / ("bin/player" + run);
  fs::create_directories(player.parent_path());
  fs::copy_file(fs::canonical("/usr/bin/paplay"), player);
  // The chosen application as Flatpak exports its entry.
  fs::create_directories(dir.path() / "data/applications");
  std::ofstream(dir.path() / "data/applications" / (chosen + ".desktop"))
      << "[Desktop Entry]\nType=Application\nName=Chosen\nX-Flatpak=" << chosen
      << "\nExec=/usr/bin/flatpak run --branch=stable --command=player " << chosen << "\n";
  const char* old_data_home = std::getenv("XDG_DATA_HOME");
  const std::optional<std::string> kept = old_data_home ? std::optional<std::string>(old_data_home) : std::nullopt;
  ::setenv("XDG_DATA_HOME", (dir.path() / "data").c_str(), 1);
  struct Restore {
    std::optional<std::string> value;
    ~Restore() { value ? (void)::setenv("XDG_DATA_HOME", value->c_str(), 1) : (void)::unsetenv("XDG_DATA_HOME"); }
  } restore{kept};

  const auto play = [&](const std::string& id, int frequency) {
    std::vector<std::int16_t> tone(24000 * 100);
    for (std::size_t i = 0; i < tone.size(); ++i) {
      tone[i] = static_cast<std::int16_t>(6000 * std::sin(2 * M_PI * frequency * static_cast<double>(i) / 24000));
    }
    const fs::path wav = dir.path() / (id + ".wav");
    const auto bytes = test::make_wav(tone);
    std::ofstream(wav, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    auto client = server->client_env();
    client.push_back("PATH=/usr/bin:/bin");
    return std::make_unique<test::BackgroundProgram>(
        test::bubblewrap_sandbox_argv(dir.path(), id, {dir.path(), server->dir()},
                                      {player.string(), "-d", server->default_sink(), wav.string()}),
        client, SIGKILL);
  };
  auto chosen_app = play(chosen, 400);
  auto other_app = play(other, 1300);
  ASSERT_TRUE(eventually([&] {
    const auto listed = server->pactl({"list", "short", "sink-inputs"});
    return listed && std::count(listed->begin(), listed->end(), '\n') == 2;
  }));

  const fs::path log = dir.path() / "recorder.log";
  const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  struct Close {
    int fd;
    ~Close() { ::close(fd); }
  } close_log{fd};
  CoreAudioProcessTapRecorder recorder(chosen, diagnostics::LineLogger(std::make_shared<diagnostics::LogSink>(fd), false));
  auto started = recorder.start();
  ASSERT_TRUE(started.ok()) << started.error().text();
  auto& session = *started.value();
  const auto logged = [&] { return vd::read_file(log).value_or(""); };
  ASSERT_TRUE(eventually([&] {
    (void)session.recording_state();
    const std::string text = logged();
    return text.find("recorded for no application") != std::string::npos && text.find(chosen) != std::string::npos &&
           text.find(other) != std::string::npos;
  })) << logged();
  // Said once, not at every look.
  std::this_thread::sleep_for(1s);
  (void)session.recording_state();
  const std::string text = logged();
  EXPECT_EQ(text.find("recorded for no application"), text.rfind("recorded for no application")) << text;
  // The source's state says why for as long as it lasts, not that no audio has appeared.
  std::string detail;
  EXPECT_TRUE(eventually([&] {
    auto state = session.recording_state();
    const auto* u = state.ok() ? std::get_if<RecorderSourceState::Unavailable>(&state.value().value) : nullptr;
    detail = u ? u->detail : "";
    return detail.starts_with("application audio cannot be told apart from another application's: ");
  })) << detail;
  EXPECT_NE(detail.find(other), std::string::npos) << detail;

  std::vector<std::int16_t> heard;
  for (int i = 0; i < 3; ++i) {
    std::this_thread::sleep_for(1s);
    auto chunk = session.drain_wav_chunk({1, 0});
    ASSERT_TRUE(chunk.ok()) << chunk.error().text();
    const auto wav = test::read_wav(std::vector<unsigned char>(chunk->bytes.begin(), chunk->bytes.end()));
    ASSERT_TRUE(wav);
    if (i > 0) heard.insert(heard.end(), wav->samples.begin(), wav->samples.end());
  }
  EXPECT_LT(test::tone_power(heard, 1300), 1e3);
  EXPECT_LT(test::tone_power(heard, 400), 1e3);
}

}  // namespace
}  // namespace vd::adapters
