#pragma once
// Mono sample-rate conversion for audio, streamed piece by piece: libsoxr's band-limited
// resampling at its high quality, so that nothing above the new rate's Nyquist frequency folds
// back into the band kept. The output starts at the input's start (the filter's delay is taken
// out); the filter holds back the last few milliseconds until more input comes, or `finish`.
// After `finish`, N samples in have given round(N * target / source) out.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/result.hpp"

namespace vd::platform::resample {

struct SoxrModule;

class Resampler {
 public:
  // Fails with a one-line text when a rate is not positive or libsoxr cannot be had.
  static Result<Resampler, std::string> create(double source_rate, double target_rate);

  Resampler(Resampler&& other) noexcept;
  Resampler& operator=(Resampler&& other) noexcept;
  Resampler(const Resampler&) = delete;
  Resampler& operator=(const Resampler&) = delete;
  ~Resampler();

  // Appends the output that `samples` (full scale +-1) completes to `out`.
  void process(std::span<const float> samples, std::vector<float>& out);
  // The end of the input: appends the output still held back.
  void finish(std::vector<float>& out);

  // The same for 16-bit samples, rounded and saturated back to 16 bits.
  void process(std::span<const std::int16_t> samples, std::vector<std::int16_t>& out);
  void finish(std::vector<std::int16_t>& out);

 private:
  Resampler(const SoxrModule* module, void* state, double ratio) : module_(module), state_(state), ratio_(ratio) {}
  const SoxrModule* module_ = nullptr;
  void* state_ = nullptr;
  double ratio_ = 1;
  std::vector<float> scratch_in_, scratch_out_;
};

}  // namespace vd::platform::resample
