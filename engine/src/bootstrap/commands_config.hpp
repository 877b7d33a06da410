#pragma once
// `config show`: the engine configuration as resolved for this run, as readable
// "key: value" lines or as one pretty-printed JSON object. API keys are never printed.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "common/json.hpp"
#include "config/config.hpp"
#include "config/recording.hpp"

namespace vd::bootstrap {

// The printed form of the configuration; member order is the JSON member order.
struct JsonConfig {
  bool audio_compression_enabled = false;
  std::string processing_location;
  std::string processing_mode;
  std::string config_path;
  std::string storage_root;
  std::string audio_storage_root;
  std::string recording_root;
  uint64_t recording_retention_hours = 0;
  uint64_t recording_max_bytes = 0;
  std::string transcription_pipeline;
  std::string transcription_language;
  uint64_t transcription_max_duration_seconds = 0;
  uint64_t recording_duration_seconds = 0;
  uint64_t capture_duration_seconds = 0;
  uint64_t capture_overlap_seconds = 0;
  std::optional<double> capture_silence_threshold_dbfs;  // absent when not finite: printed as null
  uint64_t capture_silence_min_duration_ms = 0;
  uint64_t capture_tail_silence_min_duration_ms = 0;
  bool debug_enabled = false;
  std::string display_language;
  std::string transcription_provider;
  std::string summary_provider;
  std::string diarization_provider;
  std::string generation_language;
  std::string title_generation_model;
  uint64_t title_generation_max_input_chars = 0;
};
const json::RecordDesc& json_describe(json::Tag<JsonConfig>);

// "local" when recognition, summaries and diarization all run on the device, "cloud" when all
// three run in the cloud, "mixed" otherwise.
std::string processing_location_text(const config::Config& configuration);

JsonConfig json_config(const config::Config& configuration, const config::RecordingConfig& recording,
                       const std::filesystem::path& settings_path);

// Prints the configuration on standard output; 0, or 1 when standard output cannot be written.
int run_config_show_action(const config::Config& configuration, const config::RecordingConfig& recording,
                           const std::filesystem::path& settings_path, bool json);

}  // namespace vd::bootstrap
