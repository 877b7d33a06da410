#pragma once
// The engine's side of the cloud audio protocol: one piece of audio (a whole capture or one
// speech turn, as a WAV file) with a JSON description goes to one operation of the product's
// cloud service as an admission that reserves capacity, then a submission that carries the
// audio. Around them: at most four requests in flight per process, waits when the service
// asks for them (bounded to 600 s per request), a recovery journal so an interrupted run
// resumes the same request id, and one error code for every failure. Also the recovery proof
// that precedes the turns of a capture being recovered.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "adapters/cloud_audio_journal/cloud_audio_journal.hpp"
#include "application/ports/transcriber.hpp"
#include "common/json.hpp"
#include "common/result.hpp"
#include "platform/http/http.hpp"

namespace vd::adapters::cloud_audio {

using cloud_audio_journal::RecoveryAttempt;
using ports::TranscriberError;

inline constexpr std::size_t kMaxInFlight = 4;
inline constexpr std::uint64_t kMaxWaitMs = 600'000;
inline constexpr std::uint64_t kMaxResumeWaitMs = 60'000;

// The time sources and the sleeper of cloud requests. Tests install a fake so waits take no
// real time.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::uint64_t unix_ns() = 0;  // wall clock; 0 before the epoch
  virtual std::uint64_t monotonic_ms() = 0;
  virtual void sleep_ms(std::uint64_t ms) = 0;
};

// The clock requests use: the system's unless a test installed another. Returns the previous
// one (null for the system clock). The installed clock must outlive its installation.
Clock* set_clock(Clock* clock);
Clock& clock();

// A held admission slot; released when it ends.
class Permit {
 public:
  Permit() = default;
  Permit(Permit&& other) noexcept : held_(std::exchange(other.held_, false)) {}
  Permit& operator=(Permit&& other) noexcept;
  Permit(const Permit&) = delete;
  Permit& operator=(const Permit&) = delete;
  ~Permit() { release(); }

  // Waits while four slots are held, then takes one.
  static Permit acquire();
  void release();
  bool held() const { return held_; }

 private:
  bool held_ = false;
};

// Slots held right now in this process.
std::size_t slots_in_flight();

// The WAV facts both protocol requests describe.
struct AudioFacts {
  std::uint64_t audio_bytes = 0;
  std::uint64_t audio_ms = 0;  // rounded up
  std::uint64_t frames = 0;    // samples of one channel
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  std::string sha256;
};

// Fails with "asr_invalid_input" for an unreadable header, a rate of 0 or no channel.
Result<AudioFacts, TranscriberError> audio_facts(std::span<const std::uint8_t> wav);

// The error of an answer that is not a success, by status and (for 409 and 502) body fields.
TranscriberError classify(const platform::http::Response& response);

// Seconds to wait before retrying: for a 429, or for any answer when `allow_capacity` says the
// caller judged it a retryable capacity answer. "Retry-After" as whole seconds clamped to
// 1..60; missing or unreadable: 5.
std::optional<std::uint64_t> retry_delay(const platform::http::Response& response, bool allow_capacity);

// Sends `audio` with `description` to `endpoint` (the API base, "/api/" and the operation).
// Returns the successful submission's answer with its body unread by this layer.
Result<platform::http::Response, TranscriberError> request(
    const platform::http::Client& client, const std::string& endpoint, const std::string& token,
    std::span<const std::uint8_t> audio, json::Object description,
    const std::optional<std::filesystem::path>& journal_directory, ports::TranscriptionProgressReporter* reporter,
    const std::optional<RecoveryAttempt>& recovery);

// One speech turn of the capture as sample-frame ranges [start, end).
using Member = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

// The members of turns given in milliseconds: start and end scaled to frames (rounding down,
// saturating), each end cut to the audio's frame count.
std::vector<Member> members_from_turns(const std::vector<std::vector<std::pair<std::uint64_t, std::uint64_t>>>& turns,
                                       std::uint32_t sample_rate, std::uint64_t total_frames);

// The recovery proof against an already resolved operation endpoint and token: the whole
// capture and its members go to "<endpoint>/recovery-proof"; the answer holds one hash per
// member.
Result<std::vector<std::string>, TranscriberError> prove_members_at(const platform::http::Client& client,
                                                                    const std::string& endpoint,
                                                                    const std::string& token,
                                                                    std::span<const std::uint8_t> audio,
                                                                    const std::vector<Member>& members,
                                                                    const RecoveryAttempt& recovery);

// The same after resolving the "asr" operation of the signed-in account.
Result<std::vector<std::string>, TranscriberError> prove_members(const platform::http::Client& client,
                                                                 std::span<const std::uint8_t> audio,
                                                                 const std::vector<Member>& members,
                                                                 const RecoveryAttempt& recovery,
                                                                 ports::TranscriptionProgressReporter* reporter);

}  // namespace vd::adapters::cloud_audio
