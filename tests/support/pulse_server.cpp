#include "support/pulse_server.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>

#include "common/byte_order.hpp"
#include "common/subprocess.hpp"
#include "common/wav_header.hpp"
#include "support/eventually.hpp"

namespace vd::test {

namespace {

using namespace std::chrono_literals;

constexpr const char* kPulseaudio = "/usr/bin/pulseaudio";
constexpr const char* kDbusRunSession = "/usr/bin/dbus-run-session";
// PipeWire first, then its session manager and pulse server once its socket is there. The
// session manager keeps its state (the default devices) in the private state folder.
constexpr const char* kPipewireScript =
    "/usr/bin/pipewire & "
    "i=0; while [ ! -S \"$XDG_RUNTIME_DIR/pipewire-0\" ] && [ $i -lt 400 ]; do sleep 0.05; i=$((i+1)); done; "
    "/usr/bin/wireplumber & "
    "exec /usr/bin/pipewire-pulse";
constexpr const char* kPactl = "/usr/bin/pactl";
constexpr const char* kPaplay = "/usr/bin/paplay";
constexpr const char* kParec = "/usr/bin/parec";
constexpr const char* kEspeak = "/usr/bin/espeak-ng";
constexpr const char* kSox = "/usr/bin/sox";

std::string sink_name(const std::string& spec) { return spec.substr(0, spec.find(' ')); }

bool run_tool(const Subprocess& p, std::string* out, std::string* error) {
  auto r = p.run();
  if (!r.ok()) {
    if (error) *error = r.error().text;
    return false;
  }
  if (!r.value().succeeded()) {
    if (error) {
      *error = p.argv[0] + (r.value().timed_out ? " timed out" : " failed") + ": " + r.value().stderr_data;
    }
    return false;
  }
  if (out) *out = r.value().stdout_data;
  return true;
}

}  // namespace

const char* sound_server_name(SoundServerKind kind) {
  return kind == SoundServerKind::PipeWire ? "PipeWire" : "PulseAudio";
}

PulseServer::PulseServer(PulseServerOptions options) : kind_(options.kind), sink_specs_(std::move(options.sinks)) {
  if (sink_specs_.empty()) sink_specs_.push_back("vd_sink");
  for (const auto& spec : sink_specs_) sinks_.push_back(sink_name(spec));
  default_source_ = monitor_of(sinks_.front());
  // PipeWire's pulse server listens where a desktop's does: "pulse/native" in the runtime folder.
  socket_ = kind_ == SoundServerKind::PipeWire ? dir_.path() / "run" / "pulse" / "native" : dir_.path() / "native";
  for (const char* sub : {"home", "run", "state", "config"}) {
    std::filesystem::create_directories(dir_.path() / sub);
    ::chmod((dir_.path() / sub).c_str(), 0700);
  }
}

std::unique_ptr<PulseServer> PulseServer::start(PulseServerOptions options, std::string& error) {
  std::unique_ptr<PulseServer> server(new PulseServer(std::move(options)));
  if (!server->launch(error)) return nullptr;
  return server;
}

std::unique_ptr<PulseServer> PulseServer::start(PulseServerOptions options) {
  std::string error;
  const SoundServerKind kind = options.kind;
  auto server = start(std::move(options), error);
  if (!server) ADD_FAILURE() << "private " << sound_server_name(kind) << " server did not start: " << error;
  return server;
}

PulseServer::~PulseServer() { kill(); }

std::vector<std::string> PulseServer::daemon_env() const {
  const auto& d = dir_.path();
  if (kind_ == SoundServerKind::PipeWire) {
    return {
        "HOME=" + (d / "home").string(),
        "XDG_RUNTIME_DIR=" + (d / "run").string(),
        "XDG_CONFIG_HOME=" + (d / "config").string(),
        "XDG_STATE_HOME=" + (d / "state").string(),
        "PATH=/usr/bin:/bin",
        "LANG=C",
    };
  }
  return {
      "HOME=" + (d / "home").string(),
      "XDG_RUNTIME_DIR=" + (d / "run").string(),
      "PULSE_RUNTIME_PATH=" + (d / "run" / "pulse").string(),
      "PULSE_STATE_PATH=" + (d / "state").string(),
      "PULSE_CONFIG_PATH=" + (d / "config").string(),
      "PATH=/usr/bin:/bin",
      "LANG=C",
  };
}

std::vector<std::string> PulseServer::client_env() const {
  auto env = daemon_env();
  env.push_back("PULSE_SERVER=" + server());
  return env;
}

void PulseServer::write_script() const {
  std::ofstream pa(dir_.path() / "test.pa", std::ios::trunc);
  pa << "load-module module-native-protocol-unix auth-anonymous=1 socket=" << socket_.string() << "\n";
  for (const auto& spec : sink_specs_) {
    const std::string name = sink_name(spec);
    const std::string args = spec.size() > name.size() ? spec.substr(name.size()) : std::string();
    pa << "load-module module-null-sink sink_name=" << name << args << "\n";
  }
  pa << "set-default-sink " << sinks_.front() << "\n";
  pa << "set-default-source " << default_source_ << "\n";
}

bool PulseServer::launch(std::string& error) {
  Subprocess p;
  if (kind_ == SoundServerKind::PipeWire) {
    p.argv = {kDbusRunSession, "--", "/bin/sh", "-c", kPipewireScript};
  } else {
    write_script();
    p.argv = {kPulseaudio,       "-n",
              "-F",              (dir_.path() / "test.pa").string(),
              "--daemonize=no",  "--exit-idle-time=-1",
              "--use-pid-file=no", "--system=no",
              "--realtime=no",   "--high-priority=no",
              "--log-target=stderr"};
  }
  p.env = daemon_env();
  exited_ = false;
  pid_ = 0;
  {
    std::lock_guard lock(m_);
    launched_ = false;
    spawn_error_.clear();
    daemon_stderr_.clear();
  }
  p.on_started = [this](int pid) {
    std::lock_guard lock(m_);
    pid_ = pid;
    launched_ = true;
    cv_.notify_all();
  };
  daemon_thread_ = std::thread([this, p] {
    auto r = p.run();
    std::lock_guard lock(m_);
    if (!r.ok()) {
      spawn_error_ = r.error().text;
    } else {
      daemon_stderr_ = r.value().stderr_data;
    }
    exited_ = true;
    launched_ = true;
    cv_.notify_all();
  });
  {
    std::unique_lock lock(m_);
    cv_.wait(lock, [&] { return launched_; });
    if (!spawn_error_.empty()) {
      error = spawn_error_;
      lock.unlock();
      daemon_thread_.join();
      return false;
    }
  }
  if (!wait_reachable(error) || !configure(error)) {
    kill();
    std::lock_guard lock(m_);
    error += "; daemon output: " + daemon_stderr_;
    return false;
  }
  return true;
}

bool PulseServer::configure(std::string& error) {
  if (kind_ != SoundServerKind::PipeWire) return true;
  for (const auto& spec : sink_specs_) {
    std::vector<std::string> args{"load-module", "module-null-sink", "sink_name=" + sink_name(spec)};
    std::string rest = spec.size() > sink_name(spec).size() ? spec.substr(sink_name(spec).size() + 1) : "";
    for (std::size_t at = 0; at < rest.size();) {
      const std::size_t end = std::min(rest.find(' ', at), rest.size());
      if (end > at) args.push_back(rest.substr(at, end - at));
      at = end + 1;
    }
    if (!pactl(args, &error)) return false;
  }
  // The session manager names a default of its own choosing until told; the server answers
  // with its new defaults only once the sinks are in its graph.
  if (!pactl({"set-default-sink", sinks_.front()}, &error) || !pactl({"set-default-source", default_source_}, &error)) {
    return false;
  }
  const bool settled = eventually(
      [&] {
        auto info = pactl({"info"}, &error);
        return info && info->find("Default Sink: " + sinks_.front() + "\n") != std::string::npos &&
               info->find("Default Source: " + default_source_ + "\n") != std::string::npos;
      },
      std::chrono::seconds(20));
  if (!settled) error = "the default sink and source were not taken: " + error;
  return settled;
}

bool PulseServer::wait_reachable(std::string& error) {
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (exited_) {
      error = "daemon exited";
      return false;
    }
    std::string info_error;
    if (pactl({"info"}, &info_error)) return true;
    error = info_error;
    std::this_thread::sleep_for(100ms);
  }
  error = "daemon not reachable within 20 s: " + error;
  return false;
}

std::optional<std::string> PulseServer::pactl(const std::vector<std::string>& args, std::string* error) const {
  Subprocess p;
  p.argv = {kPactl};
  p.argv.insert(p.argv.end(), args.begin(), args.end());
  p.env = client_env();
  p.time_limit = 10s;
  std::string out;
  if (!run_tool(p, &out, error)) return std::nullopt;
  return out;
}

std::unique_ptr<BackgroundProcess> PulseServer::keep_rendering(const std::string& sink) {
  // Its audio goes to a file (8 kB/s), whose first bytes show that the sink renders.
  const auto file = dir_.path() / ("rendering-" + std::to_string(renderers_++) + ".raw");
  auto capture = std::make_unique<BackgroundProcess>(
      std::vector<std::string>{kParec, "-d", monitor_of(sink), "--latency-msec=20", "--rate=8000", "--channels=1",
                               "--format=u8", file.string()},
      client_env());
  const bool flowing = eventually(
      [&] {
        std::error_code ec;
        return capture->done() || (std::filesystem::file_size(file, ec) > 0 && !ec);
      },
      20s);
  if (!flowing || capture->done()) {
    ADD_FAILURE() << "parec on " << monitor_of(sink) << " received no audio: " << capture->result().stderr_data;
    return nullptr;
  }
  return capture;
}

bool PulseServer::play(const std::filesystem::path& wav, const std::string& sink) const {
  Subprocess p;
  p.argv = {kPaplay, "-d", sink, wav.string()};
  p.env = client_env();
  p.time_limit = 120s;
  std::string error;
  if (!run_tool(p, nullptr, &error)) {
    ADD_FAILURE() << "paplay: " << error;
    return false;
  }
  return true;
}

bool PulseServer::suspend_source(const std::string& name, bool suspend) const {
  // A monitor source is suspended with its sink; the server refuses it on its own.
  const std::string monitor = ".monitor";
  std::string error;
  bool ok;
  if (name.size() > monitor.size() && name.ends_with(monitor)) {
    ok = pactl({"suspend-sink", name.substr(0, name.size() - monitor.size()), suspend ? "1" : "0"}, &error)
             .has_value();
  } else {
    ok = pactl({"suspend-source", name, suspend ? "1" : "0"}, &error).has_value();
  }
  if (!ok) ADD_FAILURE() << "suspend " << name << ": " << error;
  return ok;
}

bool PulseServer::set_default_source(const std::string& name) {
  if (!pactl({"set-default-source", name})) return false;
  default_source_ = name;
  return true;
}

bool PulseServer::add_null_sink(const std::string& name) {
  if (!pactl({"load-module", "module-null-sink", "sink_name=" + name})) return false;
  // PipeWire adds the sink to its graph a moment after the module's answer.
  if (!eventually([&] {
        auto sinks = pactl({"list", "short", "sinks"});
        return sinks && sinks->find("\t" + name + "\t") != std::string::npos;
      })) {
    return false;
  }
  sinks_.push_back(name);
  sink_specs_.push_back(name);
  return true;
}

void PulseServer::kill() {
  const int pid = pid_.load();
  if (pid > 0 && !exited_) ::kill(-pid, SIGKILL);
  if (daemon_thread_.joinable()) daemon_thread_.join();
  pid_ = 0;
}

bool PulseServer::restart(std::string* error) {
  kill();
  std::string e;
  if (launch(e)) return true;
  if (error) *error = e;
  return false;
}

bool PulseServer::speech_wav(const std::string& text, const std::filesystem::path& path, int rate,
                             const std::vector<std::string>& voice_options) {
  const std::filesystem::path raw = path.string() + ".espeak.wav";
  Subprocess speak;
  speak.argv = {kEspeak};
  speak.argv.insert(speak.argv.end(), voice_options.begin(), voice_options.end());
  speak.argv.insert(speak.argv.end(), {"-w", raw.string(), text});
  speak.env = {"PATH=/usr/bin:/bin", "HOME=/nonexistent", "LANG=C"};
  speak.time_limit = 60s;
  std::string error;
  if (!run_tool(speak, nullptr, &error)) {
    ADD_FAILURE() << "espeak-ng: " << error;
    return false;
  }
  auto produced = read_wav_file(raw);
  if (!produced) {
    ADD_FAILURE() << "espeak-ng wrote no readable WAV";
    return false;
  }
  std::error_code ec;
  if (produced->rate == rate && produced->channels == 1) {
    std::filesystem::rename(raw, path, ec);
    return !ec;
  }
  Subprocess convert;
  // -R: no random dither, so the same text gives the same samples every run.
  convert.argv = {kSox, "-R", raw.string(), "-b", "16", "-c", "1", "-r", std::to_string(rate), path.string()};
  convert.env = {"PATH=/usr/bin:/bin", "HOME=/nonexistent", "LANG=C"};
  convert.time_limit = 60s;
  const bool ok = run_tool(convert, nullptr, &error);
  std::filesystem::remove(raw, ec);
  if (!ok) ADD_FAILURE() << "sox: " << error;
  return ok;
}

ScopedPulseEnv::ScopedPulseEnv(const PulseServer& server) {
  if (const char* old = ::getenv("PULSE_SERVER")) previous_ = old;
  ::setenv("PULSE_SERVER", server.server().c_str(), 1);
}

ScopedPulseEnv::~ScopedPulseEnv() {
  if (previous_) {
    ::setenv("PULSE_SERVER", previous_->c_str(), 1);
  } else {
    ::unsetenv("PULSE_SERVER");
  }
}

std::optional<WavSamples> read_wav(const std::vector<unsigned char>& b) {
  auto header = vd::wav::parse_header(b);
  if (!header || header->format.tag != vd::wav::kFormatPcm || header->format.bits_per_sample != 16) return std::nullopt;
  WavSamples out;
  out.channels = header->format.channels;
  out.rate = static_cast<int>(header->format.sample_rate);
  // espeak-ng writes a data size of its own guess while streaming; trust the file's end.
  const std::size_t body = header->data_offset;
  const std::size_t size = header->data_bytes;
  const std::size_t end = std::min(b.size(), size == 0xFFFFFFFFu ? b.size() : body + size);
  for (std::size_t i = body; i + 1 < end; i += 2) out.samples.push_back(static_cast<short>(vd::le16(b.data() + i)));
  return out;
}

std::optional<WavSamples> read_wav_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return read_wav(bytes);
}

}  // namespace vd::test
