#pragma once
// The sound server as the recorder sees it, on libpulse: a connection (one context on its
// own threaded main loop), questions about the default devices, and record streams.
//
// The server is found the way every PulseAudio client finds it (PULSE_SERVER, client.conf,
// the user's runtime socket); a missing server is never spawned. Works with PulseAudio and
// with PipeWire's pulse server. Every blocking call waits at most a few seconds, so a wedged
// server shows up as an error rather than a hang.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace vd::platform::audio {

// libpulse's own text of what went wrong.
struct AudioError {
  std::string text;
  bool operator==(const AudioError&) const = default;
};

struct SampleSpec {
  std::string format;  // short name: "I16", "F32", "I24", "I32", "U8", "A-law", "mu-law", "?"
  std::uint16_t channels = 0;
  std::uint32_t rate = 0;
  bool operator==(const SampleSpec&) const = default;
};

struct SourceInfo {
  std::string name;         // the server's device name (stable id)
  std::string description;  // the human-readable name
  SampleSpec spec;
  bool monitor = false;  // the monitor of a sink rather than a capture device
};

struct ServerDefaults {
  std::string default_source;  // empty when the server has none
  std::string default_sink;
  std::uint32_t source_count = 0;  // capture sources, monitors included
};

// The default output device in the terms the recording index stores: four-character codes of
// the transport and of the active output's kind, derived from the sink's bus and active port.
struct DefaultOutputDevice {
  std::optional<std::string> device_uid;   // sink name
  std::optional<std::string> device_name;  // sink description
  std::optional<std::int64_t> transport_type;
  std::optional<std::int64_t> data_source;
  bool operator==(const DefaultOutputDevice&) const = default;
};

// Four-character codes for `transport_type` and `data_source`.
constexpr std::int64_t four_cc(const char (&code)[5]) {
  return (std::int64_t{static_cast<unsigned char>(code[0])} << 24) |
         (std::int64_t{static_cast<unsigned char>(code[1])} << 16) |
         (std::int64_t{static_cast<unsigned char>(code[2])} << 8) | std::int64_t{static_cast<unsigned char>(code[3])};
}
inline constexpr std::int64_t kTransportBuiltIn = four_cc("bltn");
inline constexpr std::int64_t kTransportUsb = four_cc("usb ");
inline constexpr std::int64_t kTransportBluetooth = four_cc("blue");
inline constexpr std::int64_t kTransportHdmi = four_cc("hdmi");
inline constexpr std::int64_t kTransportVirtual = four_cc("virt");
inline constexpr std::int64_t kDataSourceSpeaker = four_cc("ispk");
inline constexpr std::int64_t kDataSourceHeadphones = four_cc("hdpn");

// What a sink's properties say, reduced to the codes above (pure; tested with tables).
// `bus` is the "device.bus" property, `device_class` "device.class", `port_type` the active
// port's pa_device_port_type value (0 when unknown or no port), `port_name` its name.
std::optional<std::int64_t> transport_type_of(std::string_view bus, std::string_view device_class,
                                              int port_type);
std::optional<std::int64_t> data_source_of(int port_type, std::string_view port_name);

// The notes of streams that fit the sandboxes of several applications and were recorded for
// none (`take_origin_notes`, platform/audio/stream_origin.hpp), from wherever the sound server
// is asked.
std::vector<std::string> take_stream_origin_notes();
// The notes of the streams that fit the sandbox of `flatpak_id` among others, while they do
// (`unresolved_origin_notes`).
std::vector<std::string> unresolved_stream_origin_notes(std::string_view flatpak_id);

// A local process that is a client of the sound server, with what it plays now.
struct AudioClientProcess {
  std::int32_t pid = 0;
  std::string application_id;   // the client's "application.id"; empty when it gives none
  bool running_output = false;  // some playback stream of the process is not corked
  bool operator==(const AudioClientProcess&) const = default;
};

struct RecordSpec {
  std::uint32_t rate = 24000;
  std::uint16_t channels = 1;
  std::chrono::milliseconds fragment{20};
};

// Called on the main loop thread. `data` gets interleaved signed 16-bit samples; `error`
// gets a stream or connection failure, at most once per stream.
struct RecordCallbacks {
  std::function<void(std::span<const std::int16_t>)> data;
  std::function<void(const std::string&)> error;
};

class Connection;

// A running record stream. Destroying it disconnects it; it must not outlive its Connection.
class RecordStream {
 public:
  ~RecordStream();
  RecordStream(const RecordStream&) = delete;
  RecordStream& operator=(const RecordStream&) = delete;
  struct State;

 private:
  friend class Connection;
  explicit RecordStream(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

class Connection {
 public:
  // Connects within `timeout`; fails with libpulse's text (e.g. "Connection refused").
  static Result<std::unique_ptr<Connection>, AudioError> open(
      std::string_view client_name, std::chrono::milliseconds timeout = std::chrono::seconds(5));
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // False once the connection to the server has failed.
  bool alive() const;

  // From the kept answer once `watch` ran, else asked of the server.
  Result<ServerDefaults, AudioError> defaults();
  // Keeps the defaults and the default output device current from the server's change events
  // from now on, so that `defaults` and `default_output_device` answer without a round trip.
  Result<void, AudioError> watch();
  // None when the server has no source of that name.
  Result<std::optional<SourceInfo>, AudioError> source(const std::string& name);
  Result<DefaultOutputDevice, AudioError> default_output_device();
  // The client processes of the server, one entry per process id, sorted by pid. Clients that
  // give no process id are left out.
  Result<std::vector<AudioClientProcess>, AudioError> client_processes();

  // A record stream on `source` in the requested format; the server converts from the
  // device's own format, channel layout and rate. `build_error` distinguishes a stream that
  // could not be created (true) from one that did not start.
  struct StartError {
    AudioError error;
    bool build_error = false;
  };
  Result<std::unique_ptr<RecordStream>, StartError> record(const std::string& source, const RecordSpec& spec,
                                                           RecordCallbacks callbacks);

  struct Impl;

 private:
  explicit Connection(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// One connection for short queries, opened on first use and again after the server dropped
// it: opening one per query costs a thread and a handshake, and the recorder asks several
// times a second. Queries through it run one at a time.
class KeptConnection {
 public:
  // Runs `f` on the connection; an open failure is returned as f's error.
  template <class F>
  auto with(F f) -> decltype(f(std::declval<Connection&>())) {
    std::lock_guard lock(mutex_);
    if (!connection_ || !connection_->alive()) {
      connection_.reset();
      auto opened = Connection::open(client_name_);
      if (!opened.ok()) return ::vd::fail(std::move(opened).error());
      connection_ = std::move(opened).value();
      // Without the watch every question is a round trip to the server.
      (void)connection_->watch();
    }
    auto result = f(*connection_);
    if (!result.ok() || !connection_->alive()) connection_.reset();
    return result;
  }

 private:
  friend KeptConnection& kept_connection();
  explicit KeptConnection(std::string client_name) : client_name_(std::move(client_name)) {}
  std::mutex mutex_;
  std::string client_name_;
  std::unique_ptr<Connection> connection_;
};

// The process's kept connection, client name "viduza-dazo"; never destroyed, as threads may
// still query it while the process exits.
KeptConnection& kept_connection();

}  // namespace vd::platform::audio
