#pragma once
// Cloud speech recognition of one WAV clip: the work description of a recognition request,
// its answer, and the request itself through the cloud audio protocol.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "adapters/cloud_audio/cloud_audio.hpp"
#include "application/ports/transcriber.hpp"
#include "common/json.hpp"
#include "common/result.hpp"
#include "platform/http/http.hpp"

namespace vd::adapters::cloud_asr {

// {"cloud_asr_mode": "lite_ja" (lite only), "context": "speech_turn" | "capture",
//  "keywords": [...], "language": ... (when given)}
json::Object recognition_request(bool lite, const std::optional<std::string>& language,
                                 const std::vector<std::string>& keywords, bool speech_turn);

// The recognised text of an answer body ({"text": ...} or ["..."]), trimmed; unreadable:
// "asr_result_unknown".
Result<std::string, ports::TranscriberError> read_recognition(const std::string& body);

// Recognises one WAV clip for the signed-in account.
Result<std::string, ports::TranscriberError> recognize(
    bool lite, const platform::http::Client& client, std::span<const std::uint8_t> wav,
    const std::optional<std::string>& language, const std::vector<std::string>& keywords, bool speech_turn,
    const std::optional<std::filesystem::path>& state_directory, ports::TranscriptionProgressReporter* reporter,
    const std::optional<cloud_audio::RecoveryAttempt>& recovery);

}  // namespace vd::adapters::cloud_asr
