#pragma once
// Incompressible filler: `n` pseudo-random bytes, the same for the same seed.

#include <cstddef>
#include <random>
#include <string>

namespace vd::test {

inline std::string random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen());
  return s;
}

}  // namespace vd::test
