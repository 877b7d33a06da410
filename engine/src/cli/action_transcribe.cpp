// The `transcribe` and `relabel` families.

#include "cli/action_families.hpp"

namespace vd::cli::detail {

Result<RetroactiveTranscribeCliCommand, CliArgumentError> transcribe_action(
    const Matches& m, const TranscriptionOptions& options, ResolvedAudioInput resolved,
    std::optional<domain::PresetSituation> situation) {
  RetroactiveTranscribeCliCommand t;
  t.from_desktop = m.has("from_desktop");
  t.transcription_language = opt_text(m, "transcription_language");
  t.generation_language = opt_text(m, "generation_language");
  if (auto c = m.value("cloud_asr_mode"))
    t.cloud_asr_mode = *c == "lite_ja" ? domain::CloudAsrMode::LiteJa : domain::CloudAsrMode::Quality;
  if (auto p = m.value("processing_location"))
    t.processing_location = *p == "local"   ? ProcessingLocationChoice::Local
                            : *p == "cloud" ? ProcessingLocationChoice::Cloud
                                            : ProcessingLocationChoice::AppDefault;
  t.dry_run = m.has("dry_run");
  t.json = m.has("json");
  for (auto k : m.all("keywords")) {
    auto r = parse_keyword(k);
    if (r.ok()) t.keywords.push_back(std::move(r.value()));
  }
  t.keywords = deduplicate_keywords(std::move(t.keywords));
  t.title = opt_text(m, "title");
  if (auto c = m.value("calendar_event_json")) {
    // The value check of the option has already accepted the text.
    auto event = json::from_text<domain::CalendarEventOrigin>(*c);
    if (!event.ok()) return fail(CliArgumentError::message("Invalid calendar event: " + event.error().message));
    t.calendar_event = std::move(event.value());
  }
  t.progress_json_path = opt_text(m, "progress_json_path");

  std::optional<SourceChoice> choice;
  std::optional<SourceChoice> given;
  if (auto s = m.value("source")) given = source_choice(*s);
  AudioInputConfig input = std::move(resolved.input);
  if (auto file = opt_text(m, "audio_file")) {
    if (!input.applications.empty() || input.microphone_echo_cancellation || any_application_option(options))
      return fail(CliArgumentError::message("audio file input cannot use application options"));
    choice = SourceChoice::Microphone;
    auto at = time_input::parse_datetime(text(m, "recorded_at"));
    t.input = TranscribeFileInput{std::move(*file), at.ok() ? at.value() : 0};
  }
  if (given) choice = given;
  if (choice) {
    if (auto r = validate_filter_sources_selected(*choice, !resolved.microphone_filter.is_all(),
                                                  !resolved.application_filter.is_all());
        !r.ok())
      return fail(std::move(r.error()));
    input = select_transcribe_audio_input(std::move(input), *choice);
  }
  if (!m.value("audio_file")) {
    time_input::TimeRangeArgs range;
    range.from_unix_ms = opt_u64(m, "from_unix_ms");
    range.to_unix_ms = opt_u64(m, "to_unix_ms");
    range.from = opt_ms(m, "from", time_input::parse_datetime);
    range.to = opt_ms(m, "to", time_input::parse_datetime);
    range.last = opt_ms(m, "last", time_input::parse_duration);
    auto r = range.resolve();
    if (!r.ok()) return fail(CliArgumentError::message(r.error()));
    t.input = r.value();
  }
  if (auto preset = opt_text(m, "preset")) t.preset_input = TranscribePresetInput{std::move(*preset), options, given};
  t.audio_input = std::move(input);
  t.situation = std::move(situation);
  return t;
}

Result<RelabelCliCommand, CliArgumentError> relabel_action(const Matches& m, const ResolvedAudioInput& resolved) {
  RelabelCliCommand r;
  r.run_id = text(m, "run_id");
  r.progress_json_path = opt_text(m, "progress_json_path");
  auto configs = build_source_speaker_configs(read_options(m), resolved.microphone_filter,
                                             resolved.application_filter);
  if (!configs.ok()) return fail(std::move(configs.error()));
  r.microphone = configs.value().microphone.value_or(SourceSpeakerConfig::default_diarize());
  r.application = configs.value().application.value_or(SourceSpeakerConfig::default_diarize());
  return r;
}

}  // namespace vd::cli::detail
