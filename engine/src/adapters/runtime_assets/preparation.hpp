#pragma once
// Preparation of the managed speaker runtime: download the release's archive (size and digest
// checked while it streams), unpack it into a staging folder, verify it against its inventory,
// run the application's load check with the runtime's own interpreter, write the receipt and
// put the result in place in one rename or exchange. One preparation per runtime store at a
// time, across processes (prepare.lock). A runtime whose files are intact but whose receipt is
// stale is only checked again, not downloaded.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "adapters/runtime_assets/runtime_assets.hpp"

namespace vd::adapters::runtime_assets {

inline constexpr const char* kAlreadyRunning = "Runtime preparation is already running. Recheck its status.";
inline constexpr const char* kMissingStore = "Missing runtime store";
inline constexpr const char* kInvalidLocalArchive = "Invalid local runtime archive path";
inline constexpr const char* kDownloadTooLarge = "Runtime download exceeds expected size";
inline constexpr const char* kDownloadMismatch =
    "Runtime download incomplete or checksum mismatch. Retry preparation.";
inline constexpr const char* kExtractionFailed = "Runtime extraction failed. Check available disk space and retry.";
inline constexpr const char* kLoadCheckFailed =
    "Runtime load/inference verification failed. Retry preparation or update the app.\n";
inline constexpr const char* kInvalidRuntimePath = "Invalid runtime path";

// At most this much of the load check's error output is shown.
inline constexpr std::size_t kLoadCheckOutputLimit = 8192;

// The load check: given the runtime folder to check and the resource root.
using LoadCheck = std::function<Result<void, Error>(const std::filesystem::path& runtime,
                                                    const std::filesystem::path& resource_root)>;

// How preparation reaches the host; the engine uses the defaults.
struct PreparationHost {
  std::filesystem::path os_release = kOsReleasePath;
  // Trust only this certificate authority for the download (tests serving HTTPS on loopback).
  std::optional<std::filesystem::path> ca_file{};
  std::chrono::milliseconds connect_timeout = std::chrono::seconds(30);
  std::chrono::milliseconds download_timeout = std::chrono::seconds(3600);
  std::chrono::milliseconds load_check_limit = std::chrono::minutes(10);
};

// Makes `runtime` (the managed runtime folder; its parent is the runtime store) ready for
// `release`. Progress goes to `progress_path` when given.
Result<void, Error> prepare(const std::filesystem::path& runtime, const std::filesystem::path& resource_root,
                            const Release& release, const std::optional<std::filesystem::path>& progress_path,
                            const PreparationHost& host = {});
Result<void, Error> prepare_with(const std::filesystem::path& runtime, const std::filesystem::path& resource_root,
                                 const Release& release, const std::optional<std::filesystem::path>& progress_path,
                                 const LoadCheck& load_check, const PreparationHost& host = {});

// Streams the archive at `url` (https:// or file://) into `archive`, checking its size and
// digest against the release.
Result<void, Error> download(const std::string& url, const std::filesystem::path& archive, const Release& release,
                             const std::optional<std::filesystem::path>& progress_path,
                             const PreparationHost& host = {});

// Unpacks a tar.gz into the existing, empty folder `directory`. Only regular files and folders
// with plain relative names are accepted: an absolute name, a ".." component, a link of either
// kind, a device, a FIFO or a socket fails the whole extraction. Set-id and sticky bits are
// dropped; ownership is the extracting user's. The archive's asset-inventory.json must have the
// digest `inventory_sha256` (else kInventoryMismatch, before anything is written); every file
// must be listed there, once, and is stopped as soon as it grows past its listed size.
Result<void, Error> extract(const std::filesystem::path& archive, const std::filesystem::path& directory,
                            const std::string& inventory_sha256);

// Runs <resource root>/runtime-verifier/verify.py with the runtime's interpreter in a cleared
// environment; a non-zero exit fails with its error output.
Result<void, Error> runtime_load_check(const std::filesystem::path& runtime, const std::filesystem::path& resource_root,
                                       std::chrono::milliseconds limit = std::chrono::minutes(10));

}  // namespace vd::adapters::runtime_assets
