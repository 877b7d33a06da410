#pragma once
// Recording health events for the engine's diagnostic queue: the consent read from the
// profile's settings, and the detector that notices an active source whose newest saved
// chunk stops advancing.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "agent/core/supervision.hpp"
#include "common/json.hpp"

namespace agent {

inline constexpr double kStallSeconds = 180.0;
inline constexpr double kObservationGapSeconds = 10.0;
inline constexpr double kDiagnosticFlushSeconds = 30.0;
inline constexpr std::size_t kPendingDiagnosticLimit = 20;

// The consent generation when the settings file allows diagnostics; nothing otherwise.
std::optional<std::uint64_t> diagnosticConsent(const std::filesystem::path& configPath);

struct RecordingDiagnosticTracker {
  struct Progress {
    double latest = 0;
    TimeStamp changed = 0;
    bool reported = false;
  };
  std::map<std::string, Progress> progress;
  std::optional<TimeStamp> previousPoll;
  std::optional<std::uint64_t> generation;

  // True when a stall is to be reported for this observation.
  bool observe(std::string_view state, const vd::json::Array& sources, TimeStamp now,
               std::optional<std::uint64_t> consent);
};

}  // namespace agent
