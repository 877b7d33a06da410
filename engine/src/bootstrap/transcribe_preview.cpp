#include "bootstrap/transcribe_preview.hpp"

#include <string_view>
#include <utility>

#include "bootstrap/commands_transcribe.hpp"

namespace vd::bootstrap {
namespace {

std::string language_text(config::OutputLanguage l) { return std::string(config::text_of(l)); }

json::Value identification_json(const cli::SourceSpeakerConfig& speakers) {
  auto resolved = resolved_identification(speakers);
  return resolved ? json::to_value(*resolved) : json::Value(nullptr);
}

json::Value keywords_json(const std::vector<std::string>& keywords) {
  json::Array a;
  for (const auto& k : keywords) a.emplace_back(k);
  return json::Value(std::move(a));
}

// What both previews show: the range, the settings as given and as configured, and the
// identification each source resolves to (`applications` for the applications').
json::Object preview_fields(const config::Config& config, const cli::RetroactiveTranscribeCliCommand& command,
                            std::uint64_t from_unix_ms, std::uint64_t to_unix_ms, json::Array applications) {
  json::Object o;
  o["audio_input"] = json::to_value(command.audio_input);
  o["from_unix_ms"] = from_unix_ms;
  o["generation_language"] = language_text(config.generation_language);
  o["keywords"] = keywords_json(command.keywords);
  o["pipeline"] = std::string(config::text_of(config.transcription_pipeline));
  o["processing"] = json::to_value(config.processing_snapshot());
  o["requires_execution_recheck"] = true;
  json::Object identification;
  identification["applications"] = std::move(applications);
  identification["microphone"] =
      command.audio_input.microphone ? identification_json(*command.audio_input.microphone) : json::Value(nullptr);
  o["resolved_identification"] = json::Value(std::move(identification));
  o["status"] = "preview";
  o["to_unix_ms"] = to_unix_ms;
  o["transcription_language"] = config.transcription_language.text();
  return o;
}

}  // namespace

json::Value range_preview(const config::Config& config, const cli::RetroactiveTranscribeCliCommand& command,
                          std::uint64_t from_unix_ms, std::uint64_t to_unix_ms, const json::Value& coverage) {
  json::Array applications;
  for (const auto& app : command.audio_input.applications)
    applications.push_back(json::Value(json::Object{{"bundle_id", app.bundle_id},
                                                    {"identification", identification_json(app.speaker)}}));
  json::Object o = preview_fields(config, command, from_unix_ms, to_unix_ms, std::move(applications));
  o["coverage"] = coverage;
  return json::Value(std::move(o));
}

std::string range_preview_text(const json::Value& preview, bool coverage_complete) {
  auto compact = [&](std::string_view key) {
    const json::Value* v = preview.find(key);
    return v ? v->to_compact() : std::string("null");
  };
  auto text = [&](std::string_view key) {
    const json::Value* v = preview.find(key);
    return v && v->as_string() ? *v->as_string() : compact(key);
  };
  return "Range: [" + compact("from_unix_ms") + ", " + compact("to_unix_ms") + ")\nSettings: " +
         compact("audio_input") + "\nPipeline: " + text("pipeline") + "\nKeywords: " + compact("keywords") +
         "\nRecording coverage: " + (coverage_complete ? "complete" : "incomplete (including open chunks)") +
         "\nRecording coverage and API availability will be checked again during execution.\n";
}

json::Value file_preview(const config::Config& config, const cli::RetroactiveTranscribeCliCommand& command,
                         const cli::TranscribeFileInput& file, std::uint64_t duration_ms, std::uint64_t end_unix_ms) {
  json::Object o = preview_fields(config, command, file.recorded_at_unix_ms, end_unix_ms, json::Array{});
  o["audio_file"] = file.audio_file;
  o["duration_ms"] = duration_ms;
  return json::Value(std::move(o));
}

std::string file_preview_text(const cli::TranscribeFileInput& file, std::uint64_t end_unix_ms,
                              const json::Value& preview) {
  return "Audio file: " + file.audio_file + "\nRange: [" + std::to_string(file.recorded_at_unix_ms) + ", " +
         std::to_string(end_unix_ms) + ")\nSettings: " + preview.find("audio_input")->to_compact() +
         "\nPipeline: " + *preview.find("pipeline")->as_string() + "\nKeywords: " +
         preview.find("keywords")->to_compact() + "\nAPI availability will be checked again during execution.\n";
}

}  // namespace vd::bootstrap
