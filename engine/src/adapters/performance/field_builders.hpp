#pragma once
// Builders of span fields from the data a step handles.

#include <string_view>

#include "application/ports/performance.hpp"
#include "diagnostics/diagnostic_event.hpp"
#include "platform/http/http.hpp"

namespace vd::performance {

// `audio_bytes` always; `sample_rate`, `channels` and `audio_ms` (rounded up) when the bytes
// start with a readable WAV header.
Fields audio_fields(std::string_view bytes);

// The hashes of the correlation's ids that pass the safe-id rule (attempt, scope, previous
// request and invocation); no other field is set.
Fields correlation_fields(const diagnostics::Correlation& correlation);

// From a cloud response: `http_status`, and the invocation id of the first
// "x-zozovezor-invocation-id" header as `invocation_hash` with its `invocation_status`
// ("present", "missing", or "invalid" for a value with other bytes than tab and 0x20-0x7E
// or one that fails the safe-id rule).
Fields http_fields(const platform::http::Response& response);

}  // namespace vd::performance
