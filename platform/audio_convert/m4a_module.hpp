#pragma once
// The FFmpeg module (libvd-ffmpeg.so): m4a.cpp built on its own with FFmpeg's libraries, so
// that only an import loads them. The engine reaches it through m4a_loader.cpp, which gives
// convert_m4a its usual signature.

#include <cstdint>

#include "platform/audio_convert/m4a.hpp"

namespace vd::platform::audio_convert {

struct M4aModule {
  // Raised whenever this table or the types it passes change.
  static constexpr std::uint32_t kVersion = 1;
  std::uint32_t version = kVersion;
  Result<Converted, ConvertError> (*convert)(int fd, std::uint64_t max_samples) = nullptr;
};

inline constexpr const char* kM4aModuleFile = "libvd-ffmpeg.so";
inline constexpr const char* kM4aModuleEntry = "vd_module_ffmpeg";

}  // namespace vd::platform::audio_convert
