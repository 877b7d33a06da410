#pragma once
// A speaker runtime release built at test time, as a release build would make one: a runtime
// directory (interpreter, the checkout's worker scripts from workers/speaker, the diarization
// model from .models/community-1, embedding model files, runtime-manifest.json and
// asset-inventory.json listing every file) and its tar.gz archive; the resource root that
// describes it (runtime-release.json and the load-check script runtime-verifier/verify.py); and a
// prepared managed runtime for tests that need one without downloading.
//
// The interpreter python/bin/python3.11 is a regular file: a small shell script that runs the
// system's /usr/bin/python3.11, so worker scripts may use whatever that interpreter has.
//
// Every helper throws std::runtime_error when a step fails.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "adapters/runtime_assets/runtime_assets.hpp"

namespace vd::test {

// A load check that accepts any runtime.
inline constexpr const char* kPassingLoadCheck = "import sys\nsys.exit(0)\n";

struct RuntimeSpec {
  // Worker scripts by their name in the runtime ("speaker_embedder.py", "community_diarizer.py",
  // "echo_canceller.py") -> the script to copy in place of the checkout's own.
  std::map<std::string, std::filesystem::path> workers{};
  // More files: path inside the runtime -> the file to copy (mode 0644, or 0755 when the source
  // is executable). For modules the workers import.
  std::map<std::string, std::filesystem::path> extra_files{};
  // More files given by content: path inside the runtime -> bytes (mode 0644).
  std::map<std::string, std::string> extra_text{};
};

struct RuntimeRelease {
  std::filesystem::path directory{};  // the runtime as built; also usable in place as a resource runtime
  std::filesystem::path archive{};    // its tar.gz: the runtime's files at the archive's top level
  std::string archive_sha256{};
  uint64_t archive_bytes = 0;
  std::string inventory_sha256{};
  std::map<std::string, std::string> files{};  // path inside the runtime -> content, inventory and manifest excluded

  // The release description for the archive served at `url` (https://... or file://...).
  adapters::runtime_assets::Release release(const std::string& url) const;
  // "file://" + the archive's path.
  std::string file_url() const;
};

// Builds `<work>/runtime` and `<work>/runtime.tar.gz`. `work` must exist and hold neither.
RuntimeRelease build_runtime_release(const std::filesystem::path& work, const RuntimeSpec& spec = {});

// Writes `<resource root>/runtime-release.json` naming the archive at `url`, and
// `<resource root>/runtime-verifier/verify.py` with `load_check`. Creates the root if needed.
void write_resource_root(const std::filesystem::path& resource_root, const RuntimeRelease& built,
                         const std::string& url, const std::string& load_check = kPassingLoadCheck);

// Where the launcher places this release's managed runtime: <profile root>/local-assets/<sha256>.
std::filesystem::path managed_runtime_directory(const std::filesystem::path& profile_root, const RuntimeRelease& built);

// A ready managed runtime without a download: the archive unpacked at `runtime_directory` (which
// must not exist yet) with a receipt for this host.
void install_prepared_runtime(const RuntimeRelease& built, const std::filesystem::path& runtime_directory,
                              const std::filesystem::path& os_release = adapters::runtime_assets::kOsReleasePath);

// The environment entries that place the runtime for an engine run:
// VIDUZA_DAZO_RESOURCE_ROOT=<resource root> and VIDUZA_DAZO_BUNDLED_RUNTIME=<runtime directory>.
std::vector<std::string> runtime_environment(const std::filesystem::path& resource_root,
                                             const std::filesystem::path& runtime_directory);

}  // namespace vd::test
