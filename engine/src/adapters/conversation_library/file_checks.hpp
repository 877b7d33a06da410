#pragma once
// File checks the speaker library's files share.

#include <filesystem>
#include <system_error>

namespace vd::adapters {

// A regular file at `p` (following links); false when it cannot be inspected.
inline bool is_regular(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::is_regular_file(p, ec);
}

}  // namespace vd::adapters
