#pragma once
// Streams a WAV file (RIFF/WAVE; 8/16/24/32-bit integer or 32-bit float PCM, any channel
// count and rate) as 16 kHz mono 16-bit samples, block by block, without reading the whole
// file into memory. Another rate is converted by a band-limited resampler, and whatever is not
// 16-bit already is rounded to 16 bits with dither.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "platform/resample/resampler.hpp"

namespace vd::ondevice {

class WavStream {
 public:
  static Result<WavStream, std::string> open(const std::filesystem::path& path);

  WavStream(WavStream&& other) noexcept;
  WavStream& operator=(WavStream&&) = delete;
  WavStream(const WavStream&) = delete;
  ~WavStream();

  // Fills `out` with the next samples (at most about `max_samples`); an empty `out` marks the
  // end of the audio. A read error is returned as its description.
  Result<void, std::string> next(std::vector<int16_t>& out, size_t max_samples);

 private:
  WavStream() = default;
  double read_frame_mono(const uint8_t* frame) const;

  std::FILE* file_ = nullptr;
  std::string path_;
  uint16_t channels_ = 1;
  uint16_t bits_ = 16;
  bool float_ = false;
  uint32_t rate_ = 16000;
  uint64_t remaining_ = 0;  // bytes left in the data chunk
  // From a rate other than 16 kHz: the converter, and whether its last samples were taken.
  std::optional<vd::platform::resample::Resampler> resampler_;
  bool flushed_ = false;
  uint64_t produced_ = 0;  // samples given out, which the dither is drawn from
};

}  // namespace vd::ondevice
