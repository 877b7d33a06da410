#pragma once
// The preview of an imported file's transcription (`transcribe --dry-run` with an audio file):
// its range and settings, read from the configuration and the decoded file only. The range
// preview is declared with the command (commands_transcribe.hpp).

#include <cstdint>
#include <string>

#include "cli/action.hpp"
#include "common/json.hpp"
#include "config/config.hpp"

namespace vd::bootstrap {

// The file preview as a JSON object; `end_unix_ms` is the recording time plus `duration_ms`.
json::Value file_preview(const config::Config& config, const cli::RetroactiveTranscribeCliCommand& command,
                         const cli::TranscribeFileInput& file, std::uint64_t duration_ms, std::uint64_t end_unix_ms);

// The file preview's text form.
std::string file_preview_text(const cli::TranscribeFileInput& file, std::uint64_t end_unix_ms,
                              const json::Value& preview);

}  // namespace vd::bootstrap
