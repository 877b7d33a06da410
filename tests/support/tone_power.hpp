#pragma once
// How much of one tone a recording holds: the mean power of `frequency` (Hz) in 24 kHz samples, over
// blocks of 100 ms (Goertzel). Tones that make whole periods in a block add nothing at one another's
// frequencies, so each application's recording can be checked for its own tone and no other.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vd::test {

inline double tone_power(const std::vector<std::int16_t>& samples, double frequency) {
  constexpr std::size_t kBlock = 2400;
  const double k = 2 * std::cos(2 * M_PI * frequency / 24000.0);
  double total = 0;
  std::size_t blocks = 0;
  for (std::size_t at = 0; at + kBlock <= samples.size(); at += kBlock, ++blocks) {
    double s1 = 0, s2 = 0;
    for (std::size_t i = at; i < at + kBlock; ++i) {
      const double s0 = samples[i] + k * s1 - s2;
      s2 = s1;
      s1 = s0;
    }
    total += (s1 * s1 + s2 * s2 - k * s1 * s2) / (kBlock * kBlock);
  }
  return blocks == 0 ? 0 : total / static_cast<double>(blocks);
}

}  // namespace vd::test
