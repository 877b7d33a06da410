#pragma once
// The libarchive module (libvd-archive.so): extract.cpp built on its own with libarchive, so that
// only a runtime preparation loads it. The engine reaches it through extract_loader.cpp, which
// keeps `extract`'s usual signature.

#include <cstdint>
#include <filesystem>

#include "adapters/runtime_assets/preparation.hpp"

namespace vd::adapters::runtime_assets {

struct ArchiveModule {
  // Raised whenever this table or the types it passes change.
  static constexpr std::uint32_t kVersion = 1;
  std::uint32_t version = kVersion;
  Result<void, Error> (*extract)(const std::filesystem::path& archive, const std::filesystem::path& directory) = nullptr;
};

inline constexpr const char* kArchiveModuleFile = "libvd-archive.so";
inline constexpr const char* kArchiveModuleEntry = "vd_module_archive";

}  // namespace vd::adapters::runtime_assets
