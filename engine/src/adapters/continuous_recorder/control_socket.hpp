#pragma once
// The recorder's control socket `recorder.sock` in the recording root: one connection carries
// one request line ({"command":"<name>"}) and one reply line, each a single JSON object. The
// service side binds the socket and serves one connection at a time; `send_recorder_control`
// is the engine's client.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "adapters/continuous_recorder/recorder_shared.hpp"
#include "common/files.hpp"
#include "common/error.hpp"
#include "common/result.hpp"
#include "diagnostics/line_logger.hpp"
#include "domain/recording.hpp"

namespace vd::adapters {

inline constexpr std::string_view kControlSocketName = "recorder.sock";
// A request line longer than this is refused without being parsed.
inline constexpr std::size_t kMaxControlRequestBytes = 64 * 1024;
// How long the service waits for a connected client's whole request line: the service loop
// is not free until then, so a client that trickles its bytes is cut off after this time too.
inline constexpr std::chrono::milliseconds kControlReadTimeout{2000};

// The bound, non-blocking listener. The socket is created under umask 077 and set to 0600.
struct ControlListener {
  UniqueFd fd;
  std::filesystem::path path;
};

// Replaces a stale socket file (no listener answers); refuses when another recorder listens.
Result<ControlListener, ContinuousRecorderError> bind_control_socket(const std::filesystem::path& root);

// The parsed request, or the error reply's message ("invalid recorder control request: ...").
Result<domain::RecorderControlCommand, Error> parse_control_request(std::string_view line);

// Applies one command to the running service's shared state and builds the reply. `root` is
// the recording root as a path; the pause state and `sources.json` are read and written there.
domain::RecorderControlResponse handle_control_command(domain::RecorderControlCommand command,
                                                       const RecorderSharedState& shared,
                                                       const std::filesystem::path& root);

enum class ServeOutcome { Served, NoneWaiting };

// Accepts at most one waiting connection and serves it. A failure of the exchange itself
// (read, refusal, write) is logged and reported as served; only a failed accept, or a failure
// to set the read timeout, is an error, which ends the service loop.
Result<ServeOutcome, ContinuousRecorderError> serve_control_connection(const ControlListener& listener,
                                                                       const RecorderSharedState& shared,
                                                                       const std::filesystem::path& root,
                                                                       diagnostics::LineLogger& logger);

struct ControlClientLimits {
  std::chrono::milliseconds connect{5000};
  std::chrono::milliseconds read{15000};
};

// Connects to `<root>/recorder.sock`, sends the command, reads and parses one reply line.
// A recorder that does not accept or does not answer in time fails with the connect or the
// read error.
Result<domain::RecorderControlResponse, ContinuousRecorderError> send_recorder_control(
    const std::filesystem::path& root, domain::RecorderControlCommand command, ControlClientLimits limits = {});

}  // namespace vd::adapters
