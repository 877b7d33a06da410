#pragma once
// The symbolizer module (libvd-dw.so): return addresses of this process to function names and
// source lines with libdw, loaded only when a crash report collects its stack.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vd::diagnostics {

struct RawFrame {
  std::string symbol;  // the mangled name; empty when no module or symbol covers the address
  std::optional<uint32_t> lineno = std::nullopt;
};

struct SymbolizerModule {
  // Raised whenever this table or the types it passes change.
  static constexpr std::uint32_t kVersion = 1;
  std::uint32_t version = kVersion;
  // One frame per address, in the order given; empty when the process cannot be read.
  std::vector<RawFrame> (*symbolize)(const std::uintptr_t* addresses, std::size_t count) = nullptr;
};

inline constexpr const char* kSymbolizerModuleFile = "libvd-dw.so";
inline constexpr const char* kSymbolizerModuleEntry = "vd_module_dw";

}  // namespace vd::diagnostics
