#pragma once
// Captured audio as it travels between recorders, stores and transcribers: the bytes of a
// mono 16-bit PCM WAV file and their media type.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vd::ports {

inline constexpr const char* kWavMediaType = "audio/wav";

// Where the samples of a WAV lie in its bytes: 16-bit little-endian, interleaved, from
// `data_offset` to the end.
struct PcmLayout {
  std::uint16_t channels = 1;
  std::uint32_t sample_rate = 0;
  std::size_t data_offset = 0;

  bool operator==(const PcmLayout&) const = default;
};

struct RecordedAudio {
  std::vector<std::uint8_t> bytes{};
  std::string media_type = kWavMediaType;
  // Set by the recorder and the audio clipper on the WAVs they write, so that the samples are
  // used where they lie instead of being read back through the header; empty for audio from
  // anywhere else.
  std::optional<PcmLayout> pcm{};

  // The same audio: the layout only tells where its samples lie.
  bool operator==(const RecordedAudio& other) const {
    return bytes == other.bytes && media_type == other.media_type;
  }
};

}  // namespace vd::ports
