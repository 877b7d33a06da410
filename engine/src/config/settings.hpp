#pragma once
// settings.json: the engine configuration of one desktop-managed profile.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"
#include "config/enums.hpp"
#include "config/processing.hpp"
#include "domain/language.hpp"
#include "domain/transcription_preset.hpp"

namespace vd::config {

inline constexpr const char* kInvalidUtf8Path = "path contains invalid UTF-8 characters";

struct SettingsError {
  enum class Kind { Read, Json, Invalid };
  Kind kind = Kind::Read;
  std::string detail;

  static SettingsError read(std::string d) { return {Kind::Read, std::move(d)}; }
  static SettingsError json(std::string d) { return {Kind::Json, std::move(d)}; }
  static SettingsError invalid(std::string d) { return {Kind::Invalid, std::move(d)}; }

  // "Could not read settings: ...", "Invalid settings JSON: ...", "Invalid settings: ...".
  std::string text() const;
  bool operator==(const SettingsError&) const = default;
};

struct Tuning {
  std::optional<uint64_t> recording_duration_seconds;
  std::optional<uint64_t> capture_duration_seconds;
  std::optional<uint64_t> capture_overlap_seconds;
  std::optional<uint64_t> speaker_sample_duration_seconds;
  std::optional<uint64_t> transcription_max_duration_seconds;
  std::optional<double> capture_silence_threshold_dbfs;
  std::optional<uint64_t> capture_silence_min_duration_ms;
  std::optional<uint64_t> capture_tail_silence_min_duration_ms;
  std::optional<uint64_t> merge_min_overlap_chars;
  std::optional<double> merge_alignment_ratio;
  std::optional<double> merge_trigram_similarity;
  std::optional<uint64_t> title_generation_max_input_chars;
  std::optional<bool> debug;

  bool is_empty() const { return *this == Tuning{}; }
  bool operator==(const Tuning&) const = default;
};

struct SituationPreference {
  domain::SituationListening listening = domain::SituationListening::Unknown;
  domain::SituationPresence local_presence = domain::SituationPresence::Unknown;
  std::vector<std::string> applications;
  std::optional<std::string> own_speaker_id;
  bool operator==(const SituationPreference&) const = default;
};

// Situation preferences keyed by kind; written in the order of `SituationKind`.
struct SituationPreferences {
  std::map<domain::SituationKind, SituationPreference> entries;
  bool operator==(const SituationPreferences&) const = default;
};

struct StartPreferences {
  std::optional<domain::SituationKind> last_kind;
  SituationPreferences situations;
  bool operator==(const StartPreferences&) const = default;
};

struct Settings {
  bool audio_compression_enabled = false;
  bool diagnostics_enabled = false;
  uint64_t diagnostics_generation = 0;
  ProcessingMode processing_mode = ProcessingMode::Cloud;
  uint32_t schema_version = 1;
  std::optional<std::string> own_speaker_id;
  StartPreferences start_preferences;
  std::string storage_root;
  std::string audio_storage_root;
  std::string recording_root;
  uint64_t recording_retention_hours = 72;
  uint64_t recording_max_gib = 30;
  std::string transcription_language = "ja";
  std::string transcription_pipeline = "separated";
  // Missing on read means "cloud"; null means unset.
  std::optional<ProcessingDestination> processing_location = ProcessingDestination::Cloud;
  std::optional<ProcessingProviders> legacy_processing;
  std::optional<domain::Language> display_language;
  domain::Language generation_language = domain::Language::Ja;
  std::string title_generation_model = "gpt-6-luna";
  std::optional<uint64_t> diarization_max_speakers;
  Tuning tuning;

  // The defaults of a new profile rooted at `profile_root`.
  static Settings new_for(const std::filesystem::path& profile_root);
  // Reads, converts the older provider keys (in memory only) and validates.
  static Result<Settings, SettingsError> read(const std::filesystem::path& path);
  // Converts a desktop-managed settings.env of the profile at `profile_root`; writes nothing.
  // Every refusal is `Invalid`, an unreadable file `Read`.
  static Result<Settings, SettingsError> from_legacy(const std::filesystem::path& profile_root,
                                                     const std::filesystem::path& legacy_path);
  // Reads settings text (what `read` does after reading the file).
  static Result<Settings, SettingsError> from_text(std::string_view text);
  // The first failing rule's message.
  static Result<void, std::string> validate(const Settings& settings);
  // The configuration keys of the record.
  static std::map<std::string, std::string> values(const Settings& settings);

  // Pretty JSON (two-space indent) plus one newline: the bytes of settings.json.
  std::string to_file_text() const;
  // The same bytes, refused (`Json`, kInvalidUtf8Path) when a path is not valid UTF-8 and so
  // cannot be written as JSON text that reads back.
  Result<std::string, SettingsError> file_text() const;

  bool operator==(const Settings&) const = default;
};

const json::RecordDesc& json_describe(json::Tag<Tuning>);
const json::RecordDesc& json_describe(json::Tag<SituationPreference>);
const json::RecordDesc& json_describe(json::Tag<StartPreferences>);
const json::RecordDesc& json_describe(json::Tag<Settings>);
json::Status json_read(json::Deserializer& d, SituationPreferences& out);
void json_write(json::Writer& w, const SituationPreferences& v);

// Shortest decimal text that reads back to the same value, never in exponent form ("-42", "0.55").
std::string shortest_decimal(double v);
// Text with each invalid UTF-8 sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

}  // namespace vd::config
