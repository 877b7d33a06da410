#pragma once
// Builds and reads canonical 44-byte-header PCM WAV files in tests.

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace vd::test {

inline void put_le(std::vector<std::uint8_t>& out, std::uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// A 16-bit PCM WAV of the interleaved samples.
inline std::vector<std::uint8_t> make_wav(const std::vector<std::int16_t>& samples, std::uint32_t rate = 24000,
                                          std::uint16_t channels = 1) {
  std::vector<std::uint8_t> out;
  const auto data = static_cast<std::uint32_t>(samples.size() * 2);
  out.insert(out.end(), {'R', 'I', 'F', 'F'});
  put_le(out, 36 + data, 4);
  out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  put_le(out, 16, 4);
  put_le(out, 1, 2);
  put_le(out, channels, 2);
  put_le(out, rate, 4);
  put_le(out, rate * channels * 2, 4);
  put_le(out, channels * 2, 2);
  put_le(out, 16, 2);
  out.insert(out.end(), {'d', 'a', 't', 'a'});
  put_le(out, data, 4);
  for (const std::int16_t s : samples) put_le(out, static_cast<std::uint16_t>(s), 2);
  return out;
}

// The samples of a 16-bit PCM WAV whose "data" chunk is found by walking the chunks; empty
// when the bytes are no such WAV.
inline std::optional<std::vector<std::int16_t>> wav_samples(const std::string& wav) {
  if (wav.size() < 12 || wav.compare(0, 4, "RIFF") != 0 || wav.compare(8, 4, "WAVE") != 0) return std::nullopt;
  std::size_t pos = 12;
  while (pos + 8 <= wav.size()) {
    std::uint32_t len = 0;
    std::memcpy(&len, wav.data() + pos + 4, 4);
    if (wav.compare(pos, 4, "data") == 0) {
      if (pos + 8 + len > wav.size()) return std::nullopt;
      std::vector<std::int16_t> out(len / 2);
      std::memcpy(out.data(), wav.data() + pos + 8, out.size() * 2);
      return out;
    }
    pos += 8 + len + (len & 1u);
  }
  return std::nullopt;
}

}  // namespace vd::test
