#pragma once
// `transcribe` of a recorded time range: checks the range and settings, previews it from the
// recording index's coverage, or holds a transcription slot and the chunks' leases while every
// selected source's recording is cut into captures and transcribed into one mixed run. A range
// that reaches into the future is waited for.

#include <cstdint>
#include <filesystem>

#include "cli/action.hpp"
#include "config/config.hpp"
#include "diagnostics/line_logger.hpp"

namespace vd::bootstrap::transcribe {

// Runs the command over [from_unix_ms, to_unix_ms) and returns its exit code.
int run_range(const config::Config& config, const std::filesystem::path& recording_root,
              const cli::RetroactiveTranscribeCliCommand& command, std::uint64_t from_unix_ms,
              std::uint64_t to_unix_ms, const diagnostics::LineLogger& logger);

}  // namespace vd::bootstrap::transcribe
