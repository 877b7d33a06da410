#include "adapters/performance/field_builders.hpp"

#include <cstdint>
#include <optional>
#include <span>

#include "common/wav_header.hpp"
#include "diagnostics/operation_ids.hpp"

namespace vd::performance {

Fields audio_fields(std::string_view bytes) {
  Fields f;
  f.audio_bytes = bytes.size();
  auto h = wav::parse_header(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  if (!h) return f;
  f.sample_rate = h->format.sample_rate;
  f.channels = h->format.channels;
  if (h->format.sample_rate != 0) {
    const uint64_t per_channel = h->data_bytes / h->format.frame_bytes();
    f.audio_ms = (per_channel * 1000 + h->format.sample_rate - 1) / h->format.sample_rate;
  }
  return f;
}

Fields correlation_fields(const diagnostics::Correlation& c) {
  auto hash_if_safe = [](const std::optional<std::string>& id) -> std::optional<std::string> {
    if (!id || !diagnostics::safe_request_id(*id)) return std::nullopt;
    return request_hash(*id);
  };
  Fields f;
  f.attempt_hash = hash_if_safe(c.attempt_id);
  f.scope_hash = hash_if_safe(c.scope_id);
  f.previous_request_hash = hash_if_safe(c.previous_request_id);
  f.invocation_hash = hash_if_safe(c.invocation_id);
  return f;
}

Fields http_fields(const platform::http::Response& response) {
  const std::optional<std::string> header = response.header("x-zozovezor-invocation-id");
  bool printable = header.has_value();
  if (header) {
    for (unsigned char c : *header) printable = printable && (c == '\t' || (c >= 0x20 && c <= 0x7E));
  }
  diagnostics::Correlation c;
  if (printable) c.invocation_id = header;
  Fields f = correlation_fields(c);
  f.http_status = static_cast<uint16_t>(response.status);
  if (!header) f.invocation_status = InvocationStatus::missing;
  else if (!printable || !diagnostics::safe_request_id(*header)) f.invocation_status = InvocationStatus::invalid;
  else f.invocation_status = InvocationStatus::present;
  return f;
}

}  // namespace vd::performance
