#pragma once
// A private sound server for one test suite: its own runtime, state and config folders in a temp
// dir, a native-protocol socket there, null sinks and the first sink's monitor as the default
// source. Nothing touches a sound server of the machine. It is PulseAudio (anonymous auth), or
// PipeWire with WirePlumber and its pulse server under a session bus of their own, as a Debian 12
// desktop runs them.
//
// Typical use:
//   auto server = vd::test::PulseServer::start();          // aborts the test on failure
//   vd::test::ScopedPulseEnv env(*server);                 // PULSE_SERVER for this process
//   server->play(wav, server->default_sink());

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/background_process.hpp"
#include "support/temp_dir.hpp"

namespace vd::test {

enum class SoundServerKind { PulseAudio, PipeWire };

// "PulseAudio" or "PipeWire": test names and messages.
const char* sound_server_name(SoundServerKind kind);

inline void PrintTo(SoundServerKind kind, std::ostream* out) { *out << sound_server_name(kind); }

// Both kinds, for tests run against each: INSTANTIATE_TEST_SUITE_P(Servers, T, kSoundServers, ...).
inline const auto kSoundServers = ::testing::Values(SoundServerKind::PulseAudio, SoundServerKind::PipeWire);
struct SoundServerTestName {
  std::string operator()(const ::testing::TestParamInfo<SoundServerKind>& info) const {
    return sound_server_name(info.param);
  }
};

struct PulseServerOptions {
  // Null sinks to create; the first one is the default sink and its monitor the default
  // source. Each entry is a sink name, optionally followed by module arguments such as
  // "rate=48000 channels=2".
  std::vector<std::string> sinks{"vd_sink"};
  SoundServerKind kind = SoundServerKind::PulseAudio;
};

class PulseServer {
 public:
  // Starts the daemon and waits until it answers. Returns null with `error` filled when the
  // daemon cannot be started or does not answer within 20 s.
  static std::unique_ptr<PulseServer> start(PulseServerOptions options, std::string& error);
  // The same, failing the current GoogleTest test (fatal) instead of returning null.
  static std::unique_ptr<PulseServer> start(PulseServerOptions options = {});

  ~PulseServer();
  PulseServer(const PulseServer&) = delete;
  PulseServer& operator=(const PulseServer&) = delete;

  SoundServerKind kind() const { return kind_; }
  // The value for PULSE_SERVER: "unix:" and the socket path.
  std::string server() const { return "unix:" + socket_.string(); }
  const std::filesystem::path& dir() const { return dir_.path(); }
  std::string default_sink() const { return sinks_.front(); }
  static std::string monitor_of(const std::string& sink) { return sink + ".monitor"; }

  // Environment for the sound tools (pactl, paplay) pointed at this daemon.
  std::vector<std::string> client_env() const;

  // Runs pactl with the given arguments; returns its standard output, or nullopt with
  // `error` holding what went wrong.
  std::optional<std::string> pactl(const std::vector<std::string>& args, std::string* error = nullptr) const;

  // Plays a WAV file into `sink` and waits until it has been played. False on failure.
  bool play(const std::filesystem::path& wav, const std::string& sink) const;
  bool suspend_source(const std::string& name, bool suspend) const;
  // Keeps `sink` rendering in short blocks while the returned process lives: a low-latency
  // capture of its monitor. An idle null sink renders in blocks of up to 2 s, so a new capture
  // waits that long for its first audio, which a busy machine stretches past a capture's stall
  // limit. Returns once the capture has received audio, null (with a test failure) when it
  // does not within 20 s.
  std::unique_ptr<BackgroundProcess> keep_rendering(const std::string& sink);
  bool set_default_source(const std::string& name);
  bool add_null_sink(const std::string& name);

  // SIGKILLs the server (every process of it) and waits for it; `restart` starts it again on the same socket with
  // the same sinks and default source.
  void kill();
  bool restart(std::string* error = nullptr);
  bool running() const { return pid_.load() > 0 && !exited_.load(); }

  // Synthetic speech: espeak-ng writes `text` to `path` as mono 16-bit WAV, converted to
  // `rate` Hz by sox when espeak's own rate differs. `voice_options` go to espeak-ng before
  // the text (a voice, a speed). False on failure.
  static bool speech_wav(const std::string& text, const std::filesystem::path& path, int rate = 24000,
                         const std::vector<std::string>& voice_options = {});

 private:
  explicit PulseServer(PulseServerOptions options);
  bool launch(std::string& error);
  // PipeWire: the null sinks and defaults, made through its pulse server once it answers.
  bool configure(std::string& error);
  bool wait_reachable(std::string& error);
  std::vector<std::string> daemon_env() const;
  void write_script() const;

  SoundServerKind kind_;
  TempDir dir_;
  std::filesystem::path socket_;
  std::vector<std::string> sinks_;       // names
  std::vector<std::string> sink_specs_;  // names with their module arguments
  int renderers_ = 0;                    // keep_rendering captures started
  std::string default_source_;
  std::thread daemon_thread_;
  std::atomic<int> pid_{0};
  std::atomic<bool> exited_{false};
  std::mutex m_;
  std::condition_variable cv_;
  bool launched_ = false;       // the daemon was spawned, or spawning failed
  std::string spawn_error_;
  std::string daemon_stderr_;  // written by the daemon thread when the daemon ended
};

// Points this process's PULSE_SERVER at the daemon while alive (libpulse reads it when a
// context connects), restoring the previous value afterwards.
class ScopedPulseEnv {
 public:
  explicit ScopedPulseEnv(const PulseServer& server);
  ~ScopedPulseEnv();
  ScopedPulseEnv(const ScopedPulseEnv&) = delete;
  ScopedPulseEnv& operator=(const ScopedPulseEnv&) = delete;

 private:
  std::optional<std::string> previous_;
};

// Mono 16-bit samples of a PCM WAV (file or bytes), read through its "fmt " and "data" chunks.
struct WavSamples {
  int rate = 0;
  int channels = 0;
  std::vector<short> samples;
};
std::optional<WavSamples> read_wav(const std::vector<unsigned char>& bytes);
std::optional<WavSamples> read_wav_file(const std::filesystem::path& path);

}  // namespace vd::test
