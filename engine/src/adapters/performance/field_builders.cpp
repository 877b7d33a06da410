#include "adapters/performance/field_builders.hpp"

#include <cstdint>
#include <optional>

#include "diagnostics/operation_ids.hpp"

namespace vd::performance {

namespace {

uint32_t le32(std::string_view b, size_t at) {
  return static_cast<uint32_t>(static_cast<uint8_t>(b[at])) | static_cast<uint32_t>(static_cast<uint8_t>(b[at + 1])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(b[at + 2])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(b[at + 3])) << 24;
}
uint16_t le16(std::string_view b, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8);
}

struct WavHeader {
  uint32_t sample_rate = 0;
  uint16_t channels = 0;
  uint64_t samples = 0;  // all channels together
};

// RIFF/WAVE with a PCM, float or extensible "fmt " chunk ahead of the "data" chunk.
std::optional<WavHeader> read_header(std::string_view b) {
  if (b.size() < 12 || b.substr(0, 4) != "RIFF" || b.substr(8, 4) != "WAVE") return std::nullopt;
  std::optional<WavHeader> fmt;
  uint16_t bytes_per_sample = 0;
  size_t at = 12;
  while (b.size() - at >= 8) {
    const std::string_view id = b.substr(at, 4);
    const uint64_t len = le32(b, at + 4);
    at += 8;
    if (id == "fmt ") {
      if (len < 16 || b.size() - at < 16) return std::nullopt;
      const uint16_t format = le16(b, at);
      if (format != 1 && format != 3 && format != 0xFFFE) return std::nullopt;
      WavHeader h;
      h.channels = le16(b, at + 2);
      h.sample_rate = le32(b, at + 4);
      const uint16_t block_align = le16(b, at + 12);
      if (h.channels == 0 || block_align == 0 || block_align % h.channels != 0) return std::nullopt;
      bytes_per_sample = block_align / h.channels;
      fmt = h;
    } else if (id == "data") {
      if (!fmt) return std::nullopt;
      fmt->samples = len / bytes_per_sample;
      return fmt;
    }
    if (b.size() - at < len + (len & 1)) return std::nullopt;
    at += len + (len & 1);  // chunks are padded to even lengths
  }
  return std::nullopt;
}

}  // namespace

Fields audio_fields(std::string_view bytes) {
  Fields f;
  f.audio_bytes = bytes.size();
  auto h = read_header(bytes);
  if (!h) return f;
  f.sample_rate = h->sample_rate;
  f.channels = h->channels;
  if (h->sample_rate != 0) {
    const uint64_t per_channel = h->samples / h->channels;
    f.audio_ms = (per_channel * 1000 + h->sample_rate - 1) / h->sample_rate;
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
