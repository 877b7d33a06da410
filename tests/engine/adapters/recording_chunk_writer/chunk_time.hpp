#pragma once
// The recording time the chunk writer tests name their chunks after.

#include <cstdint>

namespace vd::test {

inline constexpr std::uint64_t kT = 1733999400000;  // 2024-12-12 10:30:00 UTC

}  // namespace vd::test
