#pragma once
// Cloud diarization of a whole capture through the cloud audio protocol.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "adapters/cloud_audio/cloud_audio.hpp"
#include "application/ports/transcriber.hpp"
#include "common/result.hpp"
#include "domain/speech.hpp"
#include "platform/http/http.hpp"

namespace vd::adapters::cloud_diarization {

// The segments of an answer {"result": {"segments": [...]}}, in answer order with labels as
// sent. Unreadable, a blank label or start_ms >= end_ms anywhere: "asr_result_unknown".
Result<std::vector<domain::DiarizationSegment>, ports::TranscriberError> read_diarization(const std::string& body);

// {"max_speakers": n} with a bound, {} without.
Result<std::vector<domain::DiarizationSegment>, ports::TranscriberError> diarize(
    const platform::http::Client& client, std::span<const std::uint8_t> wav, std::optional<std::uint64_t> max_speakers,
    const std::optional<std::filesystem::path>& state_directory, ports::TranscriptionProgressReporter* reporter,
    const std::optional<cloud_audio::RecoveryAttempt>& recovery);

}  // namespace vd::adapters::cloud_diarization
