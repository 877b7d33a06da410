#pragma once
// The local diarizer: runs the runtime's "Community-1" worker on one WAV recording in a child
// process and answers with anonymous speaker turns. The engine writes the audio and a request
// into a fresh private exchange folder, runs the worker with an allow-listed environment and a
// one-hour limit, and reads its answer file; the folder is removed when the run ends.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "adapters/runtime_assets/runtime_assets.hpp"
#include "adapters/runtime_workers/runtime_workers.hpp"
#include "application/ports/transcriber.hpp"
#include "common/error.hpp"
#include "common/result.hpp"
#include "domain/speech.hpp"
#include "platform/paths/environment.hpp"
#include "platform/effects/effects.hpp"

namespace vd::adapters::community_diarizer {

inline constexpr const char* kModelDirVariable = "VIDUZA_DAZO_COMMUNITY_MODEL_DIR";
inline constexpr std::chrono::milliseconds kTimeLimit = std::chrono::hours(1);

inline constexpr const char* kIncompleteRuntime = "Bundled runtime is incomplete or not absolute";
inline constexpr const char* kNotPrepared =
    "Community-1 is not prepared. See desktop/runtime/README.md for the official model setup. No audio was uploaded.";
inline constexpr const char* kTimedOut = "Community-1 timed out after one hour";
inline constexpr const char* kInvalidSegment = "Community-1 returned an invalid segment";

// What the diarizer looks at: the engine's environment, the development checkout and the
// host description the runtime check reads. Tests point these at their own.
struct Setup {
  platform::Environment env{};
  std::filesystem::path checkout = runtime_workers::development_checkout();
  std::filesystem::path os_release = runtime_assets::kOsReleasePath;
  std::chrono::milliseconds time_limit = kTimeLimit;

  static Setup from_process() { return Setup{platform::effects().environment_snapshot()}; }
};

struct WorkerPaths {
  std::string interpreter;  // a command text: a path, or a bare name looked up on PATH
  std::filesystem::path script;
  std::filesystem::path model_directory;
};

// The interpreter, worker script and model folder, or the message saying why they are not ready.
Result<WorkerPaths, Error> worker_paths(const Setup& setup);

// Whether the worker could run: resolves the paths and drops them; starts nothing.
Result<void, Error> check_available(const Setup& setup);

// Diarizes one WAV recording. Every failure is the local-failure kind of TranscriberError.
Result<std::vector<domain::DiarizationSegment>, ports::TranscriberError> diarize(
    const Setup& setup, std::span<const std::uint8_t> wav, std::optional<std::uint64_t> max_speakers);

}  // namespace vd::adapters::community_diarizer
