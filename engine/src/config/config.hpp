#pragma once
// The engine configuration: the table of configuration keys, the raw record of key texts
// with their sources, the resolved `Config`, and the loading errors.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "config/enums.hpp"
#include "config/settings.hpp"
#include "domain/transcription.hpp"
#include "domain/transcription_preset.hpp"
#include "platform/paths/environment.hpp"

namespace vd::config {

// The system's language as the user's locale names it: the first of `LANGUAGE` (a list), then
// the first set of `LC_ALL`, `LC_MESSAGES` and `LANG`, that is Japanese or English; English when
// none is.
OutputLanguage system_language(const platform::Environment& env);

enum class ConfigSource { DotEnv, Settings, Default, Environment };

// ".env", "settings.json", "default", "environment".
std::string_view label_of(ConfigSource s);

// The configuration keys, in record order.
enum class ConfigKey : std::size_t {
  AudioCompressionEnabled,
  ProcessingLocation,
  RivirezoApiKey,
  ProcessingMode,
  OpenaiApiKey,
  PyannoteApiKey,
  RecordingDurationSeconds,
  CaptureDurationSeconds,
  CaptureOverlapSeconds,
  CaptureSilenceThresholdDbfs,
  CaptureSilenceMinDurationMs,
  CaptureTailSilenceMinDurationMs,
  SpeakerSampleDurationSeconds,
  TranscriptionLanguage,
  TranscriptionMaxDurationSeconds,
  TranscriptionPipeline,
  TranscriptionProvider,
  SummaryProvider,
  DiarizationProvider,
  DiarizationMaxSpeakers,
  MergeMinOverlapChars,
  MergeAlignmentRatio,
  MergeTrigramSimilarity,
  DisplayLanguage,
  GenerationLanguage,
  TitleGenerationModel,
  TitleGenerationMaxInputChars,
  Debug,
  StorageRoot,
  AudioStorageRoot,
};
inline constexpr std::size_t kConfigKeyCount = 30;

// "VIDUZA_DAZO_AUDIO_COMPRESSION_ENABLED", ...
std::string_view name_of(ConfigKey key);
std::optional<ConfigKey> key_named(std::string_view name);
// True for the three API-key variables.
bool is_secret(ConfigKey key);

struct Config;
struct ConfigError;

struct RawEntry {
  std::string value;
  ConfigSource source = ConfigSource::Default;
  bool operator==(const RawEntry&) const = default;
};

class RawConfig {
 public:
  // An entry for each table key found in `values`, all with `source`; other keys are dropped.
  static RawConfig from_values(const std::map<std::string, std::string>& values, ConfigSource source);
  // The four raw defaults (durations), all with source Default.
  static RawConfig defaults();
  // Reads the sources of a configuration path (settings.json or a dotenv file with the
  // environment) and fills the raw defaults.
  // A settings file that names no display language follows the system's (`system_language`).
  static Result<RawConfig, ConfigError> resolve(const std::filesystem::path& path, const platform::Environment& env);

  // Entries present here stay; missing ones are taken from `other` with their source.
  RawConfig merge_missing(const RawConfig& other) const;

  // Parses and checks every entry; a list of every problem in walk order on failure.
  Result<Config, ConfigError> validate() &&;

  const std::optional<RawEntry>& get(ConfigKey key) const { return entries_[static_cast<std::size_t>(key)]; }
  void set(ConfigKey key, RawEntry entry) { entries_[static_cast<std::size_t>(key)] = std::move(entry); }
  void clear(ConfigKey key) { entries_[static_cast<std::size_t>(key)].reset(); }

  bool operator==(const RawConfig&) const = default;

 private:
  std::array<std::optional<RawEntry>, kConfigKeyCount> entries_{};
};

struct ConfigValidationError {
  enum class Kind {
    MissingRequiredValue,
    EmptyValue,
    InvalidBooleanValue,
    InvalidPositiveIntegerValue,
    InvalidUnitIntervalValue,
    InvalidTranscriptionLanguageModeValue,
    InvalidModelProvider,
    InvalidTranscriptionPipelineValue,
    InvalidNegativeDecibelValue,
    InvalidCaptureOverlap,
    InvalidTailSilenceDuration,
    RelativePathValue,
  };
  Kind kind = Kind::MissingRequiredValue;
  std::string_view name;         // the key (overlap / tail silence key for the relation checks)
  std::string value;             // as supplied, untrimmed
  ConfigSource source = ConfigSource::Default;
  std::string_view other_name;   // capture duration / silence minimum key
  uint64_t first = 0;            // overlap seconds / tail silence ms
  uint64_t second = 0;           // capture duration seconds / silence ms

  static ConfigValidationError missing(std::string_view name);
  static ConfigValidationError empty(std::string_view name, ConfigSource source);
  static ConfigValidationError with_value(Kind kind, std::string_view name, std::string value, ConfigSource source);

  std::string text() const;
  bool operator==(const ConfigValidationError&) const = default;
};

struct DotEnvError {
  std::string text;
  bool operator==(const DotEnvError&) const = default;
};

struct ConfigError {
  enum class Kind { ReadDotEnv, Settings, InvalidConfig };
  Kind kind = Kind::InvalidConfig;
  DotEnvError dotenv{};
  SettingsError settings{};
  std::vector<ConfigValidationError> errors{};

  static ConfigError read_dotenv(DotEnvError e) { return {Kind::ReadDotEnv, std::move(e), {}, {}}; }
  static ConfigError from_settings(SettingsError e) { return {Kind::Settings, {}, std::move(e), {}}; }
  static ConfigError invalid(std::vector<ConfigValidationError> e) { return {Kind::InvalidConfig, {}, {}, std::move(e)}; }

  std::string text() const;
};

struct StorageRoots {
  std::filesystem::path storage_root;
  std::filesystem::path audio_storage_root;
  bool operator==(const StorageRoots&) const = default;
};

// A processing mode with one API key (empty when absent).
struct ProcessingChoice {
  ProcessingMode mode = ProcessingMode::Cloud;
  std::string api_key;
  bool operator==(const ProcessingChoice&) const = default;
};

// The resolved configuration of one command. It holds API keys: it has no printing form
// except `debug_text`, which redacts them.
struct Config {
  std::filesystem::path storage_root;
  std::filesystem::path audio_storage_root;
  ProcessingMode processing_mode = ProcessingMode::Cloud;
  ModelProvider transcription_provider = ModelProvider::Cloud;
  ModelProvider summary_provider = ModelProvider::Cloud;
  DiarizationProvider diarization_provider = DiarizationProvider::Cloud;
  std::optional<domain::CloudAsrMode> cloud_asr_mode;
  domain::ProcessingLocation requested = domain::ProcessingLocation::Default;
  std::string openai_api_key;
  ConfigSource openai_api_key_source = ConfigSource::Environment;
  std::optional<std::string> pyannote_api_key;
  TranscriptionLanguage transcription_language = TranscriptionLanguage::of("ja");
  OutputLanguage display_language = OutputLanguage::Ja;
  OutputLanguage generation_language = OutputLanguage::Ja;
  TranscriptionPipeline transcription_pipeline = TranscriptionPipeline::Separated;
  std::vector<domain::TranscriptionKeyword> transcription_keywords;
  uint64_t recording_duration_seconds = 360;
  uint64_t capture_duration_seconds = 480;
  uint64_t capture_overlap_seconds = 15;
  double capture_silence_threshold_dbfs = -42.0;
  uint64_t capture_silence_min_duration_ms = 700;
  uint64_t capture_tail_silence_min_duration_ms = 250;
  uint64_t speaker_sample_duration_seconds = 6;
  uint64_t transcription_max_duration_seconds = 10800;
  std::optional<uint64_t> diarization_max_speakers;
  uint64_t merge_min_overlap_chars = 10;
  double merge_alignment_ratio = 0.8;
  double merge_trigram_similarity = 0.55;
  std::string title_generation_model = "gpt-6-luna";
  uint64_t title_generation_max_input_chars = 120000;
  bool audio_compression_enabled = false;
  bool debug_enabled = false;

  Config clone() const { return *this; }

  // Every field in "Config { field: value, ... }" form, API keys shown only as present
  // ("<redacted>") or absent.
  std::string debug_text() const;

  // The full load: resolve the path's sources, then validate.
  static Result<Config, ConfigError> from_path(const std::filesystem::path& path, const platform::Environment& env);

  // Lookups that read only the entries they need.
  static Result<std::filesystem::path, ConfigError> storage_root_from_path(const std::filesystem::path& path,
                                                                           const platform::Environment& env);
  static Result<StorageRoots, ConfigError> storage_roots_from_path(const std::filesystem::path& path,
                                                                   const platform::Environment& env);
  static Result<ProcessingChoice, ConfigError> name_provider_from_path(const std::filesystem::path& path,
                                                                      const platform::Environment& env);
  static Result<ProcessingChoice, ConfigError> candidate_provider_from_path(const std::filesystem::path& path,
                                                                           const platform::Environment& env);
  static Result<TranscriptionLanguage, ConfigError> draft_language_from_path(const std::filesystem::path& path,
                                                                            const platform::Environment& env);

  // The processing choice of this configuration, as saved with a run.
  domain::ProcessingSnapshot processing_snapshot() const;
  // Puts a saved processing choice back; on failure (the JSON reader's error) nothing changes.
  Result<void, json::Error> restore_processing(const domain::ProcessingSnapshot& snapshot);
};

}  // namespace vd::config
