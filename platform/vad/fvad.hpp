#pragma once
// Voice activity detection over 16-bit mono PCM, backed by the WebRTC detector that the
// system's audio-processing library exports. One detector keeps state between frames, so a
// stream is fed through one object in order; objects are independent of each other.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace platform::vad {

class Fvad {
 public:
  // A detector for 16 kHz input in mode 0 (least aggressive); none when the library cannot
  // allocate or initialise one.
  static std::optional<Fvad> create();

  Fvad(Fvad&& other) noexcept;
  Fvad& operator=(Fvad&& other) noexcept;
  Fvad(const Fvad&) = delete;
  Fvad& operator=(const Fvad&) = delete;
  ~Fvad();

  // 0 (quality) to 3 (very aggressive). False for any other mode.
  bool set_mode(int mode);
  // 8000, 16000, 32000 or 48000 Hz. False for any other rate.
  bool set_sample_rate(int rate);

  // Classifies one frame of 10, 20 or 30 ms at the set rate: 1 voice, 0 no voice, -1 when the
  // frame length does not fit the rate.
  int process(std::span<const std::int16_t> frame);

 private:
  explicit Fvad(void* instance) : instance_(instance) {}
  void* instance_ = nullptr;
  int rate_ = 16000;
};

}  // namespace platform::vad
