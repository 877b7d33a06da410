#pragma once
// Which recorder: `continuous_recorder` is the recorder service, the long-running program
// behind `recorder run` (not a `ports::Recorder`: those are recorder, recording_range_recorder
// and recorded_audio_recorder).
//
// The long-running recorder behind `recorder run`: one per recording root. It holds the root's
// runtime lock, keeps one worker thread per enabled source in `sources.json`, serves the
// control socket, publishes the status, records changes of the default output device, runs
// retention cleanup every 60 s, and on shutdown stops and joins every worker, whose open
// chunks are then finalized.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "adapters/continuous_recorder/recorder_shared.hpp"
#include "application/ports/recording_store.hpp"
#include "common/result.hpp"
#include "diagnostics/line_logger.hpp"
#include "domain/source.hpp"

namespace vd::adapters {

struct RecordingServiceConfig {
  std::filesystem::path recording_root;
  std::chrono::duration<std::uint64_t> retention{0};
  std::uint64_t max_bytes = 0;
};

// What one source worker is handed when the service starts it.
struct SourceWorkerStart {
  domain::RecordingSource source;
  std::string display_name;
  std::filesystem::path recording_root;
  std::uint64_t retention_ms = 0;
  std::uint64_t max_bytes = 0;
  WorkerSettings settings;
  RecorderSharedState shared;  // the worker's own copy: its own stop flag
  diagnostics::LineLogger logger;
};

// The body of one worker thread: records the source until its stop flag is set, then returns
// success; any other return is the worker's failure.
using SourceWorkerBody = std::function<Result<void, ContinuousRecorderError>(SourceWorkerStart)>;

// Reads the system's default output device; empty when it cannot be read.
using DefaultOutputReader = std::function<std::optional<ports::DefaultOutputDevice>()>;

struct ContinuousRecorderService {
  RecordingServiceConfig recording;
  diagnostics::LineLogger logger;
  WorkerSettings settings;
  SourceWorkerBody worker_body;
  DefaultOutputReader default_output_device{};

  // Start-up, the service loop and shutdown. Success is an orderly stop by `shutdown` or by
  // SIGINT/SIGTERM; a second signal ends the process at once with status 130.
  Result<void, ContinuousRecorderError> run() &&;
};

}  // namespace vd::adapters
