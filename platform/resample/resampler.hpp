#pragma once
// Mono sample-rate conversion for audio, streamed piece by piece: libsoxr's band-limited
// resampling at its high quality, so that nothing above the new rate's Nyquist frequency folds
// back into the band kept. The output starts at the input's start (the filter's delay is taken
// out) and, once `finish` has given the rest, holds round(N * target / source) samples for N in.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace platform::resample {

class Resampler {
 public:
  // None when a rate is 0 or the library cannot make the converter.
  static std::optional<Resampler> create(double source_rate, double target_rate);

  Resampler(Resampler&&) noexcept = default;
  Resampler& operator=(Resampler&&) noexcept = default;
  ~Resampler() = default;

  // Appends the output that `samples` (full scale +-1) completes to `out`.
  void process(std::span<const float> samples, std::vector<float>& out);
  // The end of the input: appends the output still held back.
  void finish(std::vector<float>& out);

 private:
  struct Free {
    void operator()(void* soxr) const;
  };
  Resampler(void* soxr, double ratio) : soxr_(soxr), ratio_(ratio) {}
  std::unique_ptr<void, Free> soxr_;
  double ratio_;
};

// Converts 16-bit samples (rounded and saturated back to 16 bits); equal rates give a copy.
std::vector<std::int16_t> resample_int16(std::span<const std::int16_t> samples, std::uint32_t source_rate,
                                         std::uint32_t target_rate);

}  // namespace platform::resample
