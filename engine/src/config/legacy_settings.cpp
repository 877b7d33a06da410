#include "config/legacy_settings.hpp"

#include <charconv>
#include <cstring>
#include <functional>
#include <map>
#include <optional>

#include "common/files.hpp"
#include "common/text.hpp"
#include "config/dotenv.hpp"
#include "config/settings.hpp"
#include "platform/paths/environment.hpp"
#include "platform/effects/effects.hpp"

namespace vd::config {

namespace fs = std::filesystem;

namespace legacy_settings {

namespace {

std::string invalid_value(std::string_view key) { return "invalid legacy value for " + std::string(key); }

}  // namespace

Result<uint64_t, std::string> parse(std::string_view key, std::string_view value) {
  std::string_view digits = value;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return fail(invalid_value(key));
  uint64_t out = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return fail(invalid_value(key));
  }
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), out);
  if (ec != std::errc{} || end != digits.data() + digits.size()) return fail(invalid_value(key));
  return out;
}

Result<bool, std::string> parse_bool(std::string_view value) {
  for (std::string_view t : {"1", "yes", "YES", "true", "TRUE"}) {
    if (value == t) return true;
  }
  for (std::string_view f : {"0", "no", "NO", "false", "FALSE"}) {
    if (value == f) return false;
  }
  return fail(std::string("invalid legacy debug flag"));
}

Result<double, std::string> parse_float(std::string_view key, std::string_view value) {
  std::string_view body = value;
  bool negative = false;
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  // from_chars also takes a sign and "nan(chars)"; neither belongs to this text form here.
  if (body.empty() || body.front() == '+' || body.front() == '-' || body.find('(') != std::string_view::npos) {
    return fail(invalid_value(key));
  }
  double out = 0;
  auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), out, std::chars_format::general);
  if (ec != std::errc{} || end != body.data() + body.size()) return fail(invalid_value(key));
  return negative ? -out : out;
}

}  // namespace legacy_settings

namespace {

using legacy_settings::parse;
using legacy_settings::parse_bool;
using legacy_settings::parse_float;

SettingsError invalid(std::string message) { return SettingsError::invalid(std::move(message)); }

Result<domain::Language, SettingsError> language_of(std::string_view value, const char* setting) {
  if (value == "ja") return domain::Language::Ja;
  if (value == "en") return domain::Language::En;
  return fail(invalid(std::string("unsupported ") + setting));
}

// Sets a tuning entry unless the value equals the default that applies without it.
template <class T>
void set_tuning(std::optional<T>& entry, T value, T fallback) {
  if (value != fallback) entry = value;
}

Result<void, SettingsError> apply_integer_tuning(std::optional<uint64_t>& entry, const std::string& key,
                                                 const std::string& value, uint64_t fallback) {
  auto n = parse(key, value);
  if (!n) return fail(invalid(std::move(n).error()));
  set_tuning(entry, *n, fallback);
  return {};
}

Result<void, SettingsError> apply_float_tuning(std::optional<double>& entry, const std::string& key,
                                               const std::string& value, double fallback) {
  auto n = parse_float(key, value);
  if (!n) return fail(invalid(std::move(n).error()));
  set_tuning(entry, *n, fallback);
  return {};
}

Result<void, SettingsError> apply(Settings& s, const std::string& key, const std::string& value) {
  Tuning& t = s.tuning;
  if (key == "OPENAI_API_KEY" || key == "PYANNOTE_API_KEY" || key == "RIVIREZO_API_KEY") {
    if (trim_white_space(value).empty()) return {};
    return fail(invalid("move legacy API keys to Keychain and remove them from settings.env before migration"));
  }
  if (key == "VIDUZA_DAZO_CODEX_PATH") return {};
  if (key == "VIDUZA_DAZO_STORAGE_ROOT") { s.storage_root = value; return {}; }
  if (key == "VIDUZA_DAZO_AUDIO_STORAGE_ROOT") { s.audio_storage_root = value; return {}; }
  if (key == "VIDUZA_DAZO_RECORDING_ROOT") { s.recording_root = value; return {}; }
  if (key == "VIDUZA_DAZO_TRANSCRIPTION_LANGUAGE") { s.transcription_language = value; return {}; }
  if (key == "VIDUZA_DAZO_TRANSCRIPTION_PIPELINE") { s.transcription_pipeline = value; return {}; }
  if (key == "VIDUZA_DAZO_TITLE_GENERATION_MODEL") { s.title_generation_model = value; return {}; }
  if (key == "VIDUZA_DAZO_PROCESSING_MODE") {
    if (value == "cloud") s.processing_mode = ProcessingMode::Cloud;
    else if (value == "byok") s.processing_mode = ProcessingMode::Byok;
    else return fail(invalid("unsupported processing_mode"));
    return {};
  }
  if (key == "VIDUZA_DAZO_DISPLAY_LANGUAGE") {
    auto l = language_of(value, "display_language");
    if (!l) return fail(std::move(l).error());
    s.display_language = *l;
    return {};
  }
  if (key == "VIDUZA_DAZO_GENERATION_LANGUAGE") {
    auto l = language_of(value, "generation_language");
    if (!l) return fail(std::move(l).error());
    s.generation_language = *l;
    return {};
  }
  if (key == "VIDUZA_DAZO_RECORDING_RETENTION_HOURS" || key == "VIDUZA_DAZO_RECORDING_MAX_GIB" ||
      key == "VIDUZA_DAZO_DIARIZATION_MAX_SPEAKERS") {
    auto n = parse(key, value);
    if (!n) return fail(invalid(std::move(n).error()));
    if (key == "VIDUZA_DAZO_RECORDING_RETENTION_HOURS") s.recording_retention_hours = *n;
    else if (key == "VIDUZA_DAZO_RECORDING_MAX_GIB") s.recording_max_gib = *n;
    else s.diarization_max_speakers = *n;
    return {};
  }
  if (key == "VIDUZA_DAZO_AUDIO_COMPRESSION_ENABLED" || key == "VIDUZA_DAZO_DEBUG") {
    auto b = parse_bool(value);
    if (!b) return fail(invalid(std::move(b).error()));
    if (key == "VIDUZA_DAZO_AUDIO_COMPRESSION_ENABLED") s.audio_compression_enabled = *b;
    else if (*b) t.debug = true;
    return {};
  }
  struct IntegerTuning {
    const char* key;
    std::optional<uint64_t> Tuning::*entry;
    uint64_t fallback;
  };
  static const IntegerTuning kIntegers[] = {
      {"VIDUZA_DAZO_RECORDING_DURATION_SECONDS", &Tuning::recording_duration_seconds, 360},
      {"VIDUZA_DAZO_CAPTURE_DURATION_SECONDS", &Tuning::capture_duration_seconds, 480},
      {"VIDUZA_DAZO_CAPTURE_OVERLAP_SECONDS", &Tuning::capture_overlap_seconds, 15},
      {"VIDUZA_DAZO_SPEAKER_SAMPLE_DURATION_SECONDS", &Tuning::speaker_sample_duration_seconds, 6},
      {"VIDUZA_DAZO_TRANSCRIPTION_MAX_DURATION_SECONDS", &Tuning::transcription_max_duration_seconds, 10800},
      {"VIDUZA_DAZO_CAPTURE_SILENCE_MIN_DURATION_MS", &Tuning::capture_silence_min_duration_ms, 700},
      {"VIDUZA_DAZO_CAPTURE_TAIL_SILENCE_MIN_DURATION_MS", &Tuning::capture_tail_silence_min_duration_ms, 250},
      {"VIDUZA_DAZO_MERGE_MIN_OVERLAP_CHARS", &Tuning::merge_min_overlap_chars, 10},
      {"VIDUZA_DAZO_TITLE_GENERATION_MAX_INPUT_CHARS", &Tuning::title_generation_max_input_chars, 120000},
  };
  for (const auto& i : kIntegers) {
    if (key == i.key) return apply_integer_tuning(t.*i.entry, key, value, i.fallback);
  }
  struct FloatTuning {
    const char* key;
    std::optional<double> Tuning::*entry;
    double fallback;
  };
  static const FloatTuning kFloats[] = {
      {"VIDUZA_DAZO_CAPTURE_SILENCE_THRESHOLD_DBFS", &Tuning::capture_silence_threshold_dbfs, -42.0},
      {"VIDUZA_DAZO_MERGE_ALIGNMENT_RATIO", &Tuning::merge_alignment_ratio, 0.8},
      {"VIDUZA_DAZO_MERGE_TRIGRAM_SIMILARITY", &Tuning::merge_trigram_similarity, 0.55},
  };
  for (const auto& f : kFloats) {
    if (key == f.key) return apply_float_tuning(t.*f.entry, key, value, f.fallback);
  }
  return fail(invalid("unsupported legacy setting: " + key));
}

}  // namespace

Result<Settings, SettingsError> Settings::from_legacy(const fs::path& profile_root, const fs::path& legacy_path) {
  auto text = vd::read_file(legacy_path);
  if (!text) return fail(SettingsError::read(errno_text(text.error().code)));
  if (!is_valid_utf8(*text)) return fail(SettingsError::read("stream did not contain valid UTF-8"));
  if (text->size() < legacy_settings::kManagedHeader.size() ||
      std::string_view(*text).substr(0, legacy_settings::kManagedHeader.size()) != legacy_settings::kManagedHeader) {
    return fail(invalid("unmanaged dotenv; use an explicit development connection"));
  }

  // Read a second time for the pairs; the reader's own message may quote the file and is
  // dropped for a fixed one.
  auto again = vd::read_file(legacy_path);
  if (!again) return fail(invalid("could not parse legacy dotenv"));
  auto pairs = parse_dotenv(*again, platform::effects().environment_snapshot());
  if (!pairs) return fail(invalid("could not parse legacy dotenv"));
  std::map<std::string, std::string> values;
  for (auto& p : *pairs) values[std::move(p.key)] = std::move(p.value);
  const bool has_audio_root = values.contains("VIDUZA_DAZO_AUDIO_STORAGE_ROOT");

  Settings s = Settings::new_for(profile_root);
  for (const auto& [key, value] : values) VD_TRY(apply(s, key, value));
  if (!has_audio_root) s.audio_storage_root = s.storage_root;
  if (auto v = Settings::validate(s); !v) return fail(invalid(std::move(v).error()));
  return s;
}

}  // namespace vd::config
