#pragma once
// Captured audio as it travels between recorders, stores and transcribers: the bytes of a
// mono 16-bit PCM WAV file and their media type.

#include <cstdint>
#include <string>
#include <vector>

namespace vd::ports {

inline constexpr const char* kWavMediaType = "audio/wav";

struct RecordedAudio {
  std::vector<std::uint8_t> bytes{};
  std::string media_type = kWavMediaType;

  bool operator==(const RecordedAudio&) const = default;
};

}  // namespace vd::ports
