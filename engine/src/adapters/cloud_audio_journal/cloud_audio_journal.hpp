#pragma once
// What the engine keeps on disk, per capture, to resume cloud work after an interruption
// without paying twice or losing a request: the recovery scope ("recovery-scope.json", one per
// capture, reused by every later attempt on the same audio) and one request journal
// ("<key>.json", one per cloud request) holding the request id and how far it got.
// Every failure that reaches a caller is "asr_unavailable"; the cause is not kept.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "application/ports/transcriber.hpp"
#include "common/file_lock.hpp"
#include "common/files.hpp"
#include "common/json.hpp"
#include "common/result.hpp"
#include "domain/transcription_preset.hpp"

namespace vd::adapters::cloud_audio_journal {

inline constexpr const char* kScopeFile = "recovery-scope.json";
inline constexpr const char* kScopeLockFile = "recovery.lock";

// The recovery scope of one capture. In memory `attempt_id` is always the current attempt's id;
// the file keeps the id of the attempt that created the scope.
struct RecoveryAttempt {
  domain::CloudAsrMode cloud_asr_mode = domain::CloudAsrMode::Quality;  // written only when lite_ja
  std::string scope_id;                                                 // "capture-" + creating attempt id
  std::string attempt_id;                                               // "attempt-<pid>-<ns since epoch>"
  std::string capture_sha256;                                           // of the capture's WAV bytes
  std::optional<std::string> previous_request_id;

  // Begins (or rejoins) the scope of the capture whose state lives in `state_directory`. No
  // directory: no attempt and nothing touched. A stored scope with another mode or other audio
  // fails. A new scope names the lowest-numbered request id of the journals already in the
  // directory as the previous request.
  static Result<std::optional<RecoveryAttempt>, ports::TranscriberError> begin(
      const std::optional<std::filesystem::path>& state_directory, std::span<const std::uint8_t> wav,
      domain::CloudAsrMode cloud_asr_mode);

  bool operator==(const RecoveryAttempt&) const = default;
};

const json::RecordDesc& json_describe(json::Tag<RecoveryAttempt>);

// One request journal's state.
struct State {
  std::string request_id;
  std::string phase;  // "waiting", "submitted" or "finished"
  std::uint64_t next_attempt_unix_ms = 0;

  bool operator==(const State&) const = default;
};

const json::RecordDesc& json_describe(json::Tag<State>);

// The key by which request ids are ordered when the previous request of a new scope is chosen:
// the third "-"-separated field as an unsigned decimal (optional leading "+"); anything else
// sorts last.
unsigned __int128 request_order_key(std::string_view request_id);

// One open request journal. It holds "<key>.lock" exclusively for its whole life, so two
// processes never drive one request at once; a second opener waits.
class Journal {
 public:
  // Opens the journal "<key>.json" in `state_directory`. A stored "waiting" state is resumed
  // unchanged (its request id and next attempt time); anything else starts afresh as
  // (`request_id`, "waiting", 0). The state is saved before returning.
  static Result<Journal, ports::TranscriberError> open(const std::filesystem::path& state_directory,
                                                       const std::string& key, const std::string& request_id);

  // Writes the state as compact JSON and a line feed, replacing the file atomically.
  Result<void, FileError> save() const;
  // Replaces phase and next attempt time and saves; a failed save is "asr_unavailable" and
  // the new values stay in memory.
  Result<void, ports::TranscriberError> update(const std::string& phase, std::uint64_t next_attempt_unix_ms);

  const State& state() const { return state_; }
  const std::filesystem::path& path() const { return path_; }

 private:
  Journal(std::filesystem::path path, FileLock lock, State state)
      : path_(std::move(path)), lock_(std::move(lock)), state_(std::move(state)) {}

  std::filesystem::path path_;
  FileLock lock_;
  State state_;
};

}  // namespace vd::adapters::cloud_audio_journal
