#pragma once
// Diarization of one WAV by the pyannote API under the user's own key: register a media
// object, upload the audio to the address the service gives, start a job, then poll the job
// every 2 seconds (for at most 600 seconds) until it ends.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "adapters/application_identity/application_identity.hpp"
#include "application/ports/transcriber.hpp"
#include "common/result.hpp"
#include "domain/speech.hpp"
#include "platform/paths/environment.hpp"

namespace vd::adapters::byok_diarization {

inline constexpr std::string_view kBaseVariable = "VIDUZA_DAZO_PYANNOTE_BASE_URL";
inline constexpr std::string_view kDefaultBase = "https://api.pyannote.ai";

// The clocks of a call, replaceable in tests.
struct Clock {
  std::function<std::uint64_t()> wall_ns;                                  // Unix time in nanoseconds
  std::function<std::chrono::steady_clock::time_point()> monotonic;
  std::function<void(std::chrono::milliseconds)> sleep;
  static Clock system();
};

struct Service {
  std::string base_address{};  // https://, or loopback http:// set for tests
  Clock clock = Clock::system();
  const application_identity::SecretLookup* lookup = nullptr;  // the keyring unless given
  std::chrono::milliseconds request_timeout = std::chrono::seconds(300);

  // The pyannote API, or the address VIDUZA_DAZO_PYANNOTE_BASE_URL names (https:// or loopback http://).
  static Result<Service, ports::TranscriberError> from_environment(const platform::Environment& env);
};

// Anonymous speaker turns of the WAV, in the service's order, in whole milliseconds.
Result<std::vector<domain::DiarizationSegment>, ports::TranscriberError> diarize(
    const Service& service, std::string_view configured_key, std::span<const std::uint8_t> wav,
    std::optional<std::uint64_t> max_speakers);

}  // namespace vd::adapters::byok_diarization
