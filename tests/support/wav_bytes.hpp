#pragma once
// Builds and reads canonical 44-byte-header PCM WAV files in tests, through the product's header module.

#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/wav_header.hpp"

namespace vd::test {

inline void put_le(std::vector<std::uint8_t>& out, std::uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// A 16-bit PCM WAV of the interleaved samples.
inline std::vector<std::uint8_t> make_wav(const std::vector<std::int16_t>& samples, std::uint32_t rate = 24000,
                                          std::uint16_t channels = 1) {
  const auto h = wav::pcm16_header(channels, rate, static_cast<std::uint32_t>(samples.size() * 2));
  std::vector<std::uint8_t> out(h.begin(), h.end());
  for (const std::int16_t s : samples) put_le(out, static_cast<std::uint16_t>(s), 2);
  return out;
}

// The canonical 16-bit PCM header of `data_bytes`, as text, for files built in strings.
inline std::string wav_header_text(std::uint32_t data_bytes, std::uint32_t rate, std::uint16_t channels = 1) {
  const auto h = wav::pcm16_header(channels, rate, data_bytes);
  return std::string(h.begin(), h.end());
}

// make_wav as text.
inline std::string make_wav_text(const std::vector<std::int16_t>& samples, std::uint32_t rate = 24000,
                                 std::uint16_t channels = 1) {
  const std::vector<std::uint8_t> wav = make_wav(samples, rate, channels);
  return std::string(wav.begin(), wav.end());
}

// The samples of a 16-bit PCM WAV whose "data" chunk is found by walking the chunks; empty
// when the bytes are no such WAV or its data chunk is cut short.
inline std::optional<std::vector<std::int16_t>> wav_samples(std::span<const std::uint8_t> wav) {
  auto header = wav::parse_header(wav);
  if (!header || header->data_offset + header->data_bytes > wav.size()) return std::nullopt;
  std::vector<std::int16_t> out(header->data_bytes / 2);
  std::memcpy(out.data(), wav.data() + header->data_offset, out.size() * 2);
  return out;
}
inline std::optional<std::vector<std::int16_t>> wav_samples(const std::string& wav) {
  return wav_samples(std::span(reinterpret_cast<const std::uint8_t*>(wav.data()), wav.size()));
}

}  // namespace vd::test
