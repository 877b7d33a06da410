#pragma once
// Checks on a downloaded release: the zip archive before anything of it is written, its unpacking
// into a staging folder, and the verification of the unpacked application bundle against the
// signed release.
//
// The bundle is a plain folder tree (Zozovezor.app/Contents/...). Contents/Info.plist is the XML
// property list the build writes, read as every program reads it (platform/bundle).
// Contents/_CodeSignature/CodeResources lists every other file of the
// bundle, nested login items included, and Contents/_CodeSignature/CodeSignature holds the base64
// Ed25519 signature over that list, made with the bundle-signing key the updater is built with.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop_api/desktop_api.hpp"
#include "common/json.hpp"
#include "common/result.hpp"
#include "desktop_update/release.hpp"

namespace desktop::desktop_update {

// One file of the signed bundle listing.
struct SignedFile {
  std::string path;   // relative to the bundle folder
  std::string type;   // "file", "directory" or "symlink"
  uint32_t mode = 0;  // permission bits (07777)
  uint64_t size = 0;
  std::string sha256;      // of a regular file's content; empty otherwise
  std::string target;      // of a symbolic link; empty otherwise
  std::string identifier;  // bundle identifier of the (possibly nested) bundle the file belongs to
  std::string team;
  bool operator==(const SignedFile&) const = default;
};

struct CodeResources {
  std::string identifier;
  std::string team;
  std::vector<SignedFile> files;
};

const vd::json::RecordDesc& json_describe(vd::json::Tag<SignedFile>);
const vd::json::RecordDesc& json_describe(vd::json::Tag<CodeResources>);

namespace bundle {

inline constexpr std::size_t kMaxEntries = 100000;
inline constexpr uint64_t kMaxTotalBytes = 2147483648ULL;  // 2 GiB uncompressed
inline constexpr uint64_t kMaxLinkBytes = 4096;
inline constexpr std::string_view kSignatureDir = "Contents/_CodeSignature";
// A file of the archive or of the bundle could not be read or written.
inline const Code kIo = "update_io";

// Archive limits; tests lower them only to keep their fixtures small.
struct Limits {
  std::size_t max_entries = kMaxEntries;
  uint64_t max_total_bytes = kMaxTotalBytes;
};

bool safe_path(std::string_view path);

// Structural validation of the archive: "update_io", "update_invalid_archive", "update_archive_too_large".
vd::Result<void, Code> validate_archive(const std::filesystem::path& archive, std::string_view app_name,
                                        const Limits& limits = {});

// Validates the archive, then writes its entries under `staging` (an existing, empty folder) without
// following links and without replacing anything. "__MACOSX" entries are not written.
vd::Result<void, Code> extract_archive(const std::filesystem::path& archive, std::string_view app_name,
                                       const std::filesystem::path& staging, const Limits& limits = {});

// Build identity from a bundle's Info.plist: "update_bundle_mismatch" or "update_io".
vd::Result<vd::build_info::BuildInfo, Code> build_info(const std::filesystem::path& bundle);

// Checks the signed file listing against the tree and the requirement (identifier and team):
// "update_bundle_verification_failed" on any difference.
vd::Result<void, Code> verify_signature(const std::filesystem::path& bundle, std::string_view identifier,
                                        std::string_view team, std::string_view signing_key);

// The ELF facts the updater checks on an executable.
struct ElfInfo {
  std::string architecture;  // "x86_64", "arm64", ... or "unknown-<machine>"
  bool position_independent = false;
  bool non_executable_stack = false;
  bool full_relro = false;
};
vd::Result<ElfInfo, Code> read_elf(const std::filesystem::path& executable);

// The running system's version: the glibc version.
std::string system_version();

struct VerifyOptions {
  std::string signing_key;     // bundle-signing key; empty: the built-in one
  std::string system_version;  // empty: the running system's
};

vd::Result<void, Code> verify(const std::filesystem::path& bundle, const Release& release, const Target& target,
                              const VerifyOptions& options = {});

// "update_no_new_version" unless the candidate is an update for the bundle's build.
vd::Result<void, Code> require_newer(const std::filesystem::path& bundle, const vd::build_info::BuildInfo& candidate,
                                     std::string_view environment);

}  // namespace bundle
}  // namespace desktop::desktop_update
