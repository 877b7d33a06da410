#pragma once
// What the continuous recorder and the recording commands need of the configuration.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "platform/paths/environment.hpp"

namespace vd::config {

struct RecordingConfigError {
  enum class Kind { ReadEnvFile, Invalid, MissingValue, BlankValue, NotPositiveInteger, TooLarge, RelativePath, NotLocalRoot };
  Kind kind = Kind::Invalid;
  std::string name;     // the configuration key, where the case has one
  std::string detail;   // the reader's text, message, value or path

  std::string text() const;
  bool operator==(const RecordingConfigError&) const = default;
};

struct RecordingConfig {
  std::filesystem::path recording_root;
  // Whole seconds, unsigned: the largest accepted retention does not fit a signed count.
  std::chrono::duration<uint64_t> retention{0};
  uint64_t max_bytes = 0;
  bool audio_compression_enabled = false;

  // settings.json (no byte quota) or a dotenv file with the environment; in both cases
  // VIDUZA_DAZO_RECORDING_EXECUTION_ROOT from the environment replaces the recording root.
  static Result<RecordingConfig, RecordingConfigError> from_path(const std::filesystem::path& path,
                                                                const platform::Environment& env);
  static Result<RecordingConfig, RecordingConfigError> from_values(const std::map<std::string, std::string>& values);

  bool operator==(const RecordingConfig&) const = default;
};

// The value of `key`, or `fallback` when absent; "+" once, then decimal digits, above zero.
Result<uint64_t, RecordingConfigError> resolve_positive_u64(const std::map<std::string, std::string>& values,
                                                            std::string_view key, uint64_t fallback);

}  // namespace vd::config
