#pragma once
// `transcribe` of an imported audio file: decodes the file, previews it, or holds a
// transcription slot while the file's audio is cut into captures and transcribed into a
// single-source run.

#include <filesystem>

#include "cli/action.hpp"
#include "config/config.hpp"
#include "diagnostics/line_logger.hpp"

namespace vd::bootstrap::transcribe {

// Runs the command over `file` and returns its exit code.
int run_file(const config::Config& config, const std::filesystem::path& recording_root,
             const cli::RetroactiveTranscribeCliCommand& command, const cli::TranscribeFileInput& file,
             const diagnostics::LineLogger& logger);

}  // namespace vd::bootstrap::transcribe
