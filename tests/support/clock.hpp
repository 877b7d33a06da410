#pragma once
// The real wall clock, for tests that lay out recordings and runs around the present moment while
// the code under test reads the same clock through the effects.

#include <cstdint>

#include "platform/effects/effects.hpp"

namespace vd::test {

inline std::uint64_t wall_clock_ms() { return platform::RealEffects().wall_ms(); }

}  // namespace vd::test
