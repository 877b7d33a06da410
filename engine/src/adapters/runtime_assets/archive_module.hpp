#pragma once
// The libarchive module (libvd-archive.so): extract.cpp built on its own with libarchive, so that
// only a runtime preparation loads it. The engine reaches it through extract_loader.cpp, which
// keeps `extract`'s usual signature and checks the archive's inventory before unpacking.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "adapters/runtime_assets/preparation.hpp"

namespace vd::adapters::runtime_assets {

// The size each file may have, by its name in the archive.
using DeclaredSizes = std::map<std::string, std::uint64_t>;

// The bytes of the regular file `name` in the tar.gz `archive`, nothing when the archive has no
// such file; kExtractionFailed for an unreadable archive or a file over `max_bytes`.
Result<std::optional<std::string>, Error> read_archive_member(const std::filesystem::path& archive,
                                                              const std::string& name, std::uint64_t max_bytes);

// Unpacks like `extract`, refusing before it is written any file that `sizes` does not list (names
// compared in their plain form), that comes twice or that declares more than its listed size, and
// stopping a file's data as soon as it passes that size.
Result<void, Error> extract_bounded(const std::filesystem::path& archive, const std::filesystem::path& directory,
                                    const DeclaredSizes& sizes);

struct ArchiveModule {
  // Raised whenever this table or the types it passes change.
  static constexpr std::uint32_t kVersion = 2;
  std::uint32_t version = kVersion;
  Result<std::optional<std::string>, Error> (*read_member)(const std::filesystem::path& archive,
                                                          const std::string& name, std::uint64_t max_bytes) = nullptr;
  Result<void, Error> (*extract)(const std::filesystem::path& archive, const std::filesystem::path& directory,
                                 const DeclaredSizes& sizes) = nullptr;
};

inline constexpr const char* kArchiveModuleFile = "libvd-archive.so";
inline constexpr const char* kArchiveModuleEntry = "vd_module_archive";

}  // namespace vd::adapters::runtime_assets
