#include "bootstrap/commands_config.hpp"

#include <cmath>
#include <string_view>

#include "bootstrap/output.hpp"
#include "config/settings.hpp"

namespace vd::bootstrap {

const json::RecordDesc& json_describe(json::Tag<JsonConfig>) {
  static const auto d = json::record<JsonConfig>(
      "JsonConfig", json::Unknown::Ignore,
      {
          json::field<&JsonConfig::audio_compression_enabled>("audio_compression_enabled"),
          json::field<&JsonConfig::processing_location>("processing_location"),
          json::field<&JsonConfig::processing_mode>("processing_mode"),
          json::field<&JsonConfig::config_path>("config_path"),
          json::field<&JsonConfig::storage_root>("storage_root"),
          json::field<&JsonConfig::audio_storage_root>("audio_storage_root"),
          json::field<&JsonConfig::recording_root>("recording_root"),
          json::field<&JsonConfig::recording_retention_hours>("recording_retention_hours"),
          json::field<&JsonConfig::recording_max_bytes>("recording_max_bytes"),
          json::field<&JsonConfig::transcription_pipeline>("transcription_pipeline"),
          json::field<&JsonConfig::transcription_language>("transcription_language"),
          json::field<&JsonConfig::transcription_max_duration_seconds>("transcription_max_duration_seconds"),
          json::field<&JsonConfig::recording_duration_seconds>("recording_duration_seconds"),
          json::field<&JsonConfig::capture_duration_seconds>("capture_duration_seconds"),
          json::field<&JsonConfig::capture_overlap_seconds>("capture_overlap_seconds"),
          json::field<&JsonConfig::capture_silence_threshold_dbfs>("capture_silence_threshold_dbfs"),
          json::field<&JsonConfig::capture_silence_min_duration_ms>("capture_silence_min_duration_ms"),
          json::field<&JsonConfig::capture_tail_silence_min_duration_ms>("capture_tail_silence_min_duration_ms"),
          json::field<&JsonConfig::debug_enabled>("debug_enabled"),
          json::field<&JsonConfig::display_language>("display_language"),
          json::field<&JsonConfig::transcription_provider>("transcription_provider"),
          json::field<&JsonConfig::summary_provider>("summary_provider"),
          json::field<&JsonConfig::diarization_provider>("diarization_provider"),
          json::field<&JsonConfig::generation_language>("generation_language"),
          json::field<&JsonConfig::title_generation_model>("title_generation_model"),
          json::field<&JsonConfig::title_generation_max_input_chars>("title_generation_max_input_chars"),
      });
  return d;
}

std::string processing_location_text(const config::Config& c) {
  const bool transcription_local = c.transcription_provider == config::ModelProvider::Apple;
  const bool summary_local = c.summary_provider == config::ModelProvider::Apple;
  const bool diarization_local = c.diarization_provider == config::DiarizationProvider::Community;
  if (transcription_local && summary_local && diarization_local) return "local";
  if (!transcription_local && !summary_local && !diarization_local) return "cloud";
  return "mixed";
}

JsonConfig json_config(const config::Config& c, const config::RecordingConfig& r, const std::filesystem::path& settings_path) {
  const auto display = [](const std::filesystem::path& p) { return config::lossy_utf8(p.native()); };
  JsonConfig out;
  out.audio_compression_enabled = c.audio_compression_enabled;
  out.processing_location = processing_location_text(c);
  out.processing_mode = std::string(config::text_of(c.processing_mode));
  out.config_path = display(settings_path);
  out.storage_root = display(c.storage_root);
  out.audio_storage_root = display(c.audio_storage_root);
  out.recording_root = display(r.recording_root);
  out.recording_retention_hours = r.retention.count() / 3600;
  out.recording_max_bytes = r.max_bytes;
  out.transcription_pipeline = std::string(config::text_of(c.transcription_pipeline));
  out.transcription_language = c.transcription_language.text();
  out.transcription_max_duration_seconds = c.transcription_max_duration_seconds;
  out.recording_duration_seconds = c.recording_duration_seconds;
  out.capture_duration_seconds = c.capture_duration_seconds;
  out.capture_overlap_seconds = c.capture_overlap_seconds;
  if (std::isfinite(c.capture_silence_threshold_dbfs)) out.capture_silence_threshold_dbfs = c.capture_silence_threshold_dbfs;
  out.capture_silence_min_duration_ms = c.capture_silence_min_duration_ms;
  out.capture_tail_silence_min_duration_ms = c.capture_tail_silence_min_duration_ms;
  out.debug_enabled = c.debug_enabled;
  out.display_language = std::string(config::text_of(c.display_language));
  out.transcription_provider = std::string(config::text_of(c.transcription_provider));
  out.summary_provider = std::string(config::text_of(c.summary_provider));
  out.diarization_provider = std::string(config::text_of(c.diarization_provider));
  out.generation_language = std::string(config::text_of(c.generation_language));
  out.title_generation_model = c.title_generation_model;
  out.title_generation_max_input_chars = c.title_generation_max_input_chars;
  return out;
}

namespace {

std::string text_form(const JsonConfig& j) {
  std::string out;
  const auto line = [&out](std::string_view key, const std::string& value) {
    out.append(key).append(": ").append(value).append("\n");
  };
  const auto flag = [](bool v) { return std::string(v ? "true" : "false"); };
  line("processing_location", j.processing_location);
  line("config_path", j.config_path);
  line("storage_root", j.storage_root);
  line("audio_storage_root", j.audio_storage_root);
  line("display_language", j.display_language);
  line("generation_language", j.generation_language);
  line("processing_mode", j.processing_mode);
  line("transcription_provider", j.transcription_provider);
  line("summary_provider", j.summary_provider);
  line("diarization_provider", j.diarization_provider);
  line("recording_root", j.recording_root);
  line("recording_retention_hours", std::to_string(j.recording_retention_hours));
  line("recording_max_bytes", std::to_string(j.recording_max_bytes));
  line("transcription_pipeline", j.transcription_pipeline);
  line("transcription_language", j.transcription_language);
  line("transcription_max_duration_seconds", std::to_string(j.transcription_max_duration_seconds));
  line("recording_duration_seconds", std::to_string(j.recording_duration_seconds));
  line("capture_duration_seconds", std::to_string(j.capture_duration_seconds));
  line("capture_overlap_seconds", std::to_string(j.capture_overlap_seconds));
  line("debug_enabled", flag(j.debug_enabled));
  line("title_generation_model", j.title_generation_model);
  line("title_generation_max_input_chars", std::to_string(j.title_generation_max_input_chars));
  return out;
}

}  // namespace

int run_config_show_action(const config::Config& configuration, const config::RecordingConfig& recording,
                           const std::filesystem::path& settings_path, bool json) {
  const JsonConfig printed = json_config(configuration, recording, settings_path);
  const std::string text = json ? json::to_pretty(printed) + "\n" : text_form(printed);
  std::string error;
  if (output::write_stdout(text, &error)) return 0;
  output::report_write_error(error);
  return 1;
}

}  // namespace vd::bootstrap
