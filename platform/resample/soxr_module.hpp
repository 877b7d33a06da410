#pragma once
// The calls into libsoxr behind `Resampler`: the table of the module libvd-soxr.so.

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/result.hpp"

namespace vd::platform::resample {

struct SoxrModule {
  // Raised whenever this table or the types it passes change.
  static constexpr std::uint32_t kVersion = 1;
  std::uint32_t version = kVersion;
  // A mono float converter at high quality on one thread, or null.
  void* (*create)(double source_rate, double target_rate) = nullptr;
  // Converts from `in` (null: the end of the input) into `out`; tells how much was used and made.
  void (*process)(void* state, const float* in, std::size_t in_count, std::size_t* used, float* out,
                  std::size_t room, std::size_t* made) = nullptr;
  void (*destroy)(void* state) = nullptr;
};

extern const SoxrModule kSoxrCalls;  // soxr_calls.cpp, in the module

inline constexpr const char* kSoxrModuleFile = "libvd-soxr.so";
inline constexpr const char* kSoxrModuleEntry = "vd_module_soxr";

// The module's table, loaded on first use (soxr_loaded.cpp), or why it cannot be had.
Result<const SoxrModule*, std::string> soxr_module();

}  // namespace vd::platform::resample
