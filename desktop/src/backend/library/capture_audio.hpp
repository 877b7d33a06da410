#pragma once
// The audio of one capture of one source of a saved run, as WAV bytes: found in the engine's
// inspect answer and read through the engine's playback reader.

#include <cstdint>
#include <string>
#include <vector>

#include "backend/core/context.hpp"

namespace desktop::backend {

Result<std::vector<std::uint8_t>> transcript_audio_inner(const Context& ctx, const Connection& connection,
                                                         const std::string& run_id, const std::string& source,
                                                         std::uint64_t capture_index);

}  // namespace desktop::backend
