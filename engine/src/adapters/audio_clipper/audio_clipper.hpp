#pragma once
// Cuts a time window out of stored audio (WAV, or Ogg Opus by the "opus" extension) and returns
// it as a 16-bit integer PCM WAV with the source's channels and rate, for speaker voice samples.
// Sample boundaries are exact: frame = duration in nanoseconds * rate / 10^9, rounded down.

#include <cstdint>
#include <filesystem>
#include <span>

#include "application/ports/recorded_audio.hpp"
#include "application/ports/transcriber.hpp"
#include "common/result.hpp"

namespace vd::adapters {

namespace audio_clipper {

// Interleaved sample indices [first, end).
struct SampleRange {
  std::uint64_t first = 0;
  std::uint64_t end = 0;
  bool operator==(const SampleRange&) const = default;
};

// The window [start, start + length) (nanoseconds from the beginning) as sample indices, or
// SampleOutOfRange when it ends after the source's last frame.
Result<SampleRange, ports::AudioClipperError> resolve_sample_range(std::uint64_t sample_count,
                                                                   std::uint32_t sample_rate,
                                                                   std::uint16_t channels, std::uint64_t start_ns,
                                                                   std::uint64_t length_ns);

// The same clip as `WavAudioClipper` over WAV bytes in memory.
Result<ports::RecordedAudio, ports::AudioClipperError> clip_bytes(std::span<const std::uint8_t> wav,
                                                                  std::uint64_t start_ns, std::uint64_t length_ns);

}  // namespace audio_clipper

class WavAudioClipper final : public ports::AudioClipper {
 public:
  // Reads only the header and the window's samples of a WAV file; an "opus" file is decoded whole.
  Result<ports::RecordedAudio, ports::AudioClipperError> clip_wav_segment_ns(const std::filesystem::path& source,
                                                                             std::uint64_t start_ns,
                                                                             std::uint64_t length_ns);

  Result<ports::RecordedAudio, ports::AudioClipperError> clip_wav_segment(const std::filesystem::path& source,
                                                                          std::uint64_t start_ms,
                                                                          std::uint64_t duration_ms) override;
};

}  // namespace vd::adapters
