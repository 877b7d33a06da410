// Microphone capture against a private PulseAudio daemon: speech played into a null sink is
// captured through its monitor, the default source.
#include "adapters/recorder/microphone.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>

#include "support/audio_match.hpp"
#include "support/pulse_server.hpp"
#include "support/eventually.hpp"

namespace vd::adapters {
namespace {

using namespace std::chrono_literals;
using ports::RecorderError;
using test::best_alignment;
using test::PulseServer;
using test::rms;

diagnostics::LineLogger quiet_logger() { return diagnostics::LineLogger(nullptr, false); }

using vd::test::eventually;

std::vector<double> as_double(const std::vector<short>& s) { return {s.begin(), s.end()}; }

class Microphone : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = PulseServer::start({{"vd_sink rate=44100 channels=2"}});
    ASSERT_TRUE(server_);
    env_ = std::make_unique<test::ScopedPulseEnv>(*server_);
  }
  void TearDown() override {
    env_.reset();
  }

  std::unique_ptr<MicrophoneRecordingSession> start() {
    MicrophoneRecorder recorder(quiet_logger());
    auto session = recorder.start();
    EXPECT_TRUE(session.ok()) << (session.ok() ? "" : session.error().text());
    return session.ok() ? std::move(session).value() : nullptr;
  }

  // Polls the state as the worker does until it is active.
  static bool becomes_active(MicrophoneRecordingSession& s) {
    return eventually([&] {
      auto state = s.recording_state();
      return state.ok() && std::holds_alternative<domain::RecorderSourceState::Active>(state.value().value);
    });
  }

  // Polls until the state query fails; returns its error.
  static std::optional<RecorderError> state_error(MicrophoneRecordingSession& s) {
    std::optional<RecorderError> error;
    eventually([&] {
      auto state = s.recording_state();
      if (!state.ok()) error = state.error();
      return error.has_value();
    });
    return error;
  }

  std::unique_ptr<PulseServer> server_;
  std::unique_ptr<test::ScopedPulseEnv> env_;
};

TEST_F(Microphone, CapturesPlayedSpeech) {
  const auto wav = server_->dir() / "speech.wav";
  ASSERT_TRUE(PulseServer::speech_wav("The quick brown fox jumps over the lazy dog near the river bank.", wav));
  const auto played_wav = test::read_wav_file(wav);
  ASSERT_TRUE(played_wav);
  const auto played = as_double(played_wav->samples);

  auto session = start();
  ASSERT_TRUE(session);
  EXPECT_EQ(session->sample_rate(), 24000u);
  EXPECT_EQ(session->channels(), 1u);
  EXPECT_EQ(session->device_id(), "vd_sink.monitor");
  ASSERT_TRUE(becomes_active(*session));
  (void)session->drain_buffered_pcm();  // start from now

  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(server_->play(wav, server_->default_sink()));
  std::this_thread::sleep_for(500ms);
  auto state = session->recording_state();
  ASSERT_TRUE(state.ok()) << state.error().text();

  auto frames = session->available_frame_count();
  ASSERT_TRUE(frames.ok());
  const std::uint64_t ms = frames.value() * 1000 / 24000;
  auto chunk = session->drain_wav_chunk(domain::ExactDuration::from_millis(ms));
  ASSERT_TRUE(chunk.ok()) << chunk.error().text();
  const auto captured_wav = test::read_wav(chunk.value().bytes);
  ASSERT_TRUE(captured_wav);
  EXPECT_EQ(captured_wav->rate, 24000);
  EXPECT_EQ(captured_wav->channels, 1);
  const auto captured = as_double(captured_wav->samples);
  EXPECT_EQ(captured.size(), ms * 24);
  ASSERT_GT(captured.size(), played.size());

  const auto [correlation, lag] = best_alignment(captured, played);
  EXPECT_GT(correlation, 0.8) << "lag " << lag;
  // Loud where the speech is, silent before it.
  const double speech = rms(captured, lag, played.size());
  const double before = rms(captured, 0, std::min<std::size_t>(lag, 4800));
  EXPECT_GT(speech, 500.0);
  EXPECT_GT(speech, 20 * (before + 1)) << "speech " << speech << " before " << before;
}

TEST_F(Microphone, DigitalSilenceIsExactZero) {
  auto session = start();
  ASSERT_TRUE(session);
  ASSERT_TRUE(becomes_active(*session));
  std::this_thread::sleep_for(1200ms);
  auto chunk = session->drain_wav_chunk(domain::ExactDuration::from_seconds(1));
  ASSERT_TRUE(chunk.ok()) << chunk.error().text();
  const auto wav = test::read_wav(chunk.value().bytes);
  ASSERT_TRUE(wav);
  ASSERT_EQ(wav->samples.size(), 24000u);
  EXPECT_TRUE(std::all_of(wav->samples.begin(), wav->samples.end(), [](short s) { return s == 0; }));
}

TEST_F(Microphone, SuspendedSourceStallsAndKeepsItsAudio) {
  auto session = start();
  ASSERT_TRUE(session);
  ASSERT_TRUE(becomes_active(*session));
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(server_->suspend_source("vd_sink.monitor", true));
  const auto suspended_at = std::chrono::steady_clock::now();
  auto error = state_error(*session);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->text(), "stream callback failed: microphone PCM has not advanced for 2000 ms");
  EXPECT_GE(std::chrono::steady_clock::now() - suspended_at, 1900ms);
  auto rest = session->drain_buffered_pcm();
  ASSERT_TRUE(rest.ok());
  ASSERT_TRUE(rest.value());
  EXPECT_GT(test::read_wav(rest.value()->bytes)->samples.size(), 2400u);
  auto again = session->drain_buffered_pcm();
  ASSERT_TRUE(again.ok());
  EXPECT_FALSE(again.value());
}

TEST_F(Microphone, KilledServerReachesTheStateAndTheDrain) {
  auto session = start();
  ASSERT_TRUE(session);
  ASSERT_TRUE(becomes_active(*session));
  server_->kill();
  auto error = state_error(*session);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->kind, RecorderError::Kind::StreamCallback) << error->text();
  EXPECT_TRUE(error->text().starts_with("stream callback failed: ")) << error->text();
  EXPECT_NE(error->text(), "stream callback failed: microphone PCM has not advanced for 2000 ms");

  // A new session cannot start while the server is gone, and says why in the server's words.
  MicrophoneRecorder recorder(quiet_logger());
  auto next = recorder.start_recording();
  ASSERT_FALSE(next.ok());
  EXPECT_EQ(next.error().text(), "failed to build input stream: cannot reach the sound server (Connection refused); "
                                 "looked for it at " + server_->server() + " (PULSE_SERVER)");
  EXPECT_FALSE(next.error().is_permission());
  EXPECT_EQ(microphone_authorization_status(), MicrophoneAuthorization::NotDetermined);
  EXPECT_EQ(default_input_device(), "");
}

TEST_F(Microphone, DefaultSourceChangeEndsTheSession) {
  auto session = start();
  ASSERT_TRUE(session);
  ASSERT_TRUE(becomes_active(*session));
  ASSERT_TRUE(server_->add_null_sink("vd_headset"));
  ASSERT_TRUE(server_->set_default_source("vd_headset.monitor"));
  auto error = state_error(*session);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->text(), "stream callback failed: default microphone changed; restarting this source");
  EXPECT_EQ(default_input_device(), "vd_headset.monitor");
  auto next = start();
  ASSERT_TRUE(next);
  EXPECT_EQ(next->device_id(), "vd_headset.monitor");
}

TEST_F(Microphone, DebugLinesNameTheDeviceAndItsFormat) {
  const auto log_path = server_->dir() / "debug.log";
  const int fd = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  {
    MicrophoneRecorder recorder(diagnostics::LineLogger(std::make_shared<diagnostics::LogSink>(fd), true));
    auto session = recorder.start();
    ASSERT_TRUE(session.ok()) << session.error().text();
    EXPECT_EQ(session.value()->source_display_name("Mic"), "Mic \xC2\xB7 " + session.value()->device_name());
  }
  ::close(fd);
  std::ifstream in(log_path);
  const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(log.find("[debug] input device selected: Monitor of "), std::string::npos) << log;
  EXPECT_NE(log.find("[debug] recording starts: sample_format=I16 channels=2 sample_rate=44100\n"), std::string::npos)
      << log;
}

TEST_F(Microphone, DefaultOutputDeviceIsTheDefaultSink) {
  auto device = default_output_device();
  ASSERT_TRUE(device.ok()) << device.error().text;
  EXPECT_EQ(device.value().device_uid, "vd_sink");
  EXPECT_EQ(device.value().transport_type, platform::audio::kTransportVirtual);
  EXPECT_FALSE(device.value().data_source);
  server_->kill();
  // The kept connection follows the server's events on its own thread, so it learns of the
  // server's death a moment after the kill.
  auto gone = default_output_device();
  eventually([&] {
    gone = default_output_device();
    return !gone.ok();
  });
  ASSERT_FALSE(gone.ok());
  EXPECT_TRUE(gone.error().text.starts_with("application discovery failed: ")) << gone.error().text;
}

TEST_F(Microphone, NoCaptureSourceIsNotAuthorized) {
  EXPECT_EQ(microphone_authorization_status(), MicrophoneAuthorization::Authorized);
  EXPECT_EQ(default_input_device(), "vd_sink.monitor");
  ASSERT_TRUE(server_->pactl({"unload-module", "module-null-sink"}));
  EXPECT_EQ(microphone_authorization_status(), MicrophoneAuthorization::Denied);
  MicrophoneRecorder recorder(quiet_logger());
  auto session = recorder.start_recording();
  ASSERT_FALSE(session.ok());
  EXPECT_EQ(session.error().kind, RecorderError::Kind::MicrophoneNotAuthorized);
}

// An unreachable sound server is a failure that says so and where it was looked for, not a
// permission problem: a path with nothing at it, a socket nobody listens on any more, and no
// PULSE_SERVER at all (the per-user socket under XDG_RUNTIME_DIR, then the system's).
TEST(MicrophoneWithoutServer, StartFailsSayingWhereTheServerWasLookedFor) {
  test::TempDir dir;
  const auto dead = dir.path() / "dead-socket";
  {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, dead.c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(fd, 1), 0);
    ::close(fd);
  }
  const std::string runtime = (dir.path() / "runtime").string();
  struct Case {
    std::optional<std::string> pulse_server;
    std::optional<std::string> runtime_dir;
    std::string where;
  };
  const Case cases[] = {
      {"unix:" + (dir.path() / "nothing-here").string(), std::nullopt,
       "unix:" + (dir.path() / "nothing-here").string() + " (PULSE_SERVER)"},
      {"unix:" + dead.string(), std::nullopt, "unix:" + dead.string() + " (PULSE_SERVER)"},
      {std::nullopt, runtime, runtime + "/pulse/native and /var/run/pulse/native"},
      {std::nullopt, std::nullopt, "/var/run/pulse/native (XDG_RUNTIME_DIR is not set)"},
  };
  const char* saved_runtime = ::getenv("XDG_RUNTIME_DIR");
  const std::optional<std::string> previous_runtime =
      saved_runtime ? std::optional<std::string>(saved_runtime) : std::nullopt;
  const std::optional<std::string> previous_home = ::getenv("HOME") ? std::optional<std::string>(::getenv("HOME")) : std::nullopt;
  // No client.conf of the machine's user names another server.
  ::setenv("HOME", dir.path().c_str(), 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    auto set = [](const char* name, const std::optional<std::string>& value) {
      if (value) ::setenv(name, value->c_str(), 1);
      else ::unsetenv(name);
    };
    set("PULSE_SERVER", c.pulse_server);
    set("XDG_RUNTIME_DIR", c.runtime_dir);
    MicrophoneRecorder recorder(quiet_logger());
    auto session = recorder.start_recording();
    const auto status = microphone_authorization_status();
    ::unsetenv("PULSE_SERVER");
    set("XDG_RUNTIME_DIR", previous_runtime);
    ASSERT_FALSE(session.ok());
    EXPECT_EQ(session.error().kind, RecorderError::Kind::StreamBuild);
    EXPECT_EQ(session.error().text(),
              "failed to build input stream: cannot reach the sound server (Connection refused); looked for it at " +
                  c.where);
    EXPECT_EQ(status, MicrophoneAuthorization::NotDetermined);
  }
  if (previous_home) ::setenv("HOME", previous_home->c_str(), 1);
}

}  // namespace
}  // namespace vd::adapters
