#pragma once
// One row of the recording store's gap events, as the source worker tests read them back.

#include <cstdint>
#include <string>

namespace vd::test {

struct GapRow {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::string reason;
  std::string detail;
};

}  // namespace vd::test
