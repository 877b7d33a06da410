#pragma once
// Builders of span fields from the data a step handles.

#include <string_view>

#include "application/ports/performance.hpp"

namespace vd::performance {

// `audio_bytes` always; `sample_rate`, `channels` and `audio_ms` (rounded up) when the bytes
// start with a readable WAV header.
Fields audio_fields(std::string_view bytes);

}  // namespace vd::performance
