#pragma once
// A test's own files (fixtures, fake helpers, settings to start from) are written through the real
// effects' file replacement, whatever effects the test has put in place for the code under test.

#include <sys/types.h>

#include <filesystem>
#include <string_view>

#include "common/files.hpp"
#include "common/result.hpp"
#include "platform/effects/effects.hpp"

namespace vd::test {

inline Result<void, FileError> write_file(const std::filesystem::path& path, std::string_view bytes,
                                          mode_t mode = kPrivateFileMode) {
  platform::ReplaceOptions options;
  options.mode = mode;
  return platform::RealEffects().replace_file(path, bytes, options);
}

}  // namespace vd::test
