#pragma once
// Client of the recorder's control socket: one fresh connection per request, the answering
// process identified before anything is sent, one command line out, one answer line back.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "common/json.hpp"
#include "common/result.hpp"
#include "domain/recording.hpp"

namespace agent {

// The process at the other end of the socket: its id, its login session and its start time,
// which tells it apart from a later process that reuses the id.
struct RecorderPeer {
  std::int32_t processID = 0;
  std::int32_t sessionID = 0;
  std::int64_t version = 0;
  bool operator==(const RecorderPeer&) const = default;
};

// Error of the agent's shared code. `socket` carries its whole description; `json` is a JSON
// reader error passed on as it is.
struct AgentError {
  enum class Kind { socket, invalidConfiguration, json };
  Kind kind = Kind::socket;
  std::string text;

  static AgentError socket(std::string text) { return {Kind::socket, std::move(text)}; }
  static AgentError invalidConfiguration() { return {Kind::invalidConfiguration, {}}; }
  static AgentError json(std::string text) { return {Kind::json, std::move(text)}; }
  // The text shown for this error.
  std::string message() const;
};

struct RecorderResponse {
  vd::json::Object message;
  RecorderPeer peer;
};

// Answers are read up to this size; the bytes held then are parsed as they are.
inline constexpr std::size_t kMaxAnswerBytes = 1048576;
// The longest socket path (in bytes) a Unix-domain address holds here.
inline constexpr std::size_t kMaxSocketPathBytes = 103;

struct SocketTimeouts {
  std::chrono::seconds send{1};
  std::chrono::seconds receive{1};
};

vd::Result<RecorderResponse, AgentError> socketRequest(const std::filesystem::path& directory,
                                                       vd::domain::RecorderControlCommand command,
                                                       const std::optional<RecorderPeer>& expectedPeer,
                                                       SocketTimeouts timeouts = {});

// The caller's own login session (never 0); "Could not identify login session" otherwise.
vd::Result<std::int32_t, AgentError> currentLoginSessionID();

// The identity of a running process, as the socket client reports a peer; nothing when the
// process is gone or its session is unreadable.
std::optional<RecorderPeer> peerOfProcess(std::int32_t pid);

}  // namespace agent
