// Situations, desktop recording settings and presets: what they make of the per-source options.

#include <algorithm>

#include "cli/action_families.hpp"

namespace vd::cli::detail {

domain::SituationKind situation_kind(std::string_view v) {
  if (v == "in_person") return domain::SituationKind::InPerson;
  if (v == "memo") return domain::SituationKind::Memo;
  if (v == "media") return domain::SituationKind::Media;
  return domain::SituationKind::Online;
}

domain::SituationListening situation_listening(const std::optional<std::string>& v) {
  if (v == "headphones") return domain::SituationListening::Headphones;
  if (v == "speakers") return domain::SituationListening::Speakers;
  return domain::SituationListening::Unknown;
}

// Checks the situation options and, when a situation is named, replaces it by the explicit
// audio input it resolves to. Returns the prepared situation.
Result<std::optional<domain::PresetSituation>, CliArgumentError> prepare_situation(TranscriptionOptions& o) {
  using R = std::optional<domain::PresetSituation>;
  if (o.audio_input_json && (o.situation || !o.reference_applications.empty()))
    return fail(CliArgumentError::message("Use either --audio-input-json or situation/reference options"));
  if (o.audio_input_json || !o.situation) return R();
  if (o.microphone_max_speakers || o.application_max_speakers || o.application_fixed_speaker ||
      o.microphone_no_diarization || o.application_no_diarization || !o.include_speakers.empty() ||
      !o.exclude_speakers.empty())
    return fail(CliArgumentError::message(
        "Situation settings cannot be combined with detailed speaker filters; use --audio-input-json for individual "
        "adjustments"));
  domain::PresetSituation s;
  s.version = 2;
  s.kind = situation_kind(*o.situation);
  s.local_presence = o.local_presence == "group" ? domain::SituationPresence::Group : domain::SituationPresence::Alone;
  if (s.local_presence == domain::SituationPresence::Group && o.microphone_fixed_speaker)
    return fail(CliArgumentError::message("A shared microphone cannot have a fixed speaker"));
  s.listening = situation_listening(o.listening);
  s.applications = o.reference_applications;
  if (o.application_bundle_id &&
      std::find(s.applications.begin(), s.applications.end(), *o.application_bundle_id) == s.applications.end())
    s.applications.push_back(*o.application_bundle_id);
  if (s.kind == domain::SituationKind::Online && s.applications.empty())
    return fail(CliArgumentError::message("Online situation requires --reference-app or --application-bundle-id"));
  if (o.microphone_fixed_speaker) s.local_speakers.push_back(*o.microphone_fixed_speaker);
  s.local_speakers.insert(s.local_speakers.end(), o.microphone_speakers.begin(), o.microphone_speakers.end());
  s.remote_speakers = o.application_speakers;

  domain::PresetSettings settings;
  settings.situation = s;
  const AudioInputConfig input = audio_input(settings);
  if (auto v = input.validate(); !v.ok()) return fail(std::move(v.error()));
  o.audio_input_json = json::to_compact(input);
  o.microphone_enabled = false;
  o.application_enabled = false;
  o.microphone_fixed_speaker.reset();
  o.microphone_speakers.clear();
  o.application_speakers.clear();
  o.application_bundle_id.reset();
  o.reference_applications.clear();
  return R(std::move(s));
}

// Desktop recording settings stand for the audio input and the situation of the run.
Result<std::optional<domain::PresetSituation>, CliArgumentError> apply_desktop_settings(TranscriptionOptions& o,
                                                                                       std::string_view text) {
  if (o.audio_input_json || !o.reference_applications.empty())
    return fail(CliArgumentError::message("Desktop settings already specify the audio input"));
  auto settings = json::from_text<domain::PresetSettings>(text);
  if (!settings.ok()) return fail(CliArgumentError::message(settings.error().message));
  o.audio_input_json = json::to_compact(audio_input(settings.value()));
  return settings.value().situation;
}

}  // namespace vd::cli::detail

namespace vd::cli {

using namespace detail;

Result<RetroactiveTranscribeCliCommand, CliArgumentError> RetroactiveTranscribeCliCommand::resolve_preset(
    RetroactiveTranscribeCliCommand command, const PresetExecutionSettings& settings) {
  if (!command.preset_input) return command;
  const TranscriptionOptions& o = command.preset_input->options;

  AudioInputConfig base;
  if (o.audio_input_json) {
    auto r = read_audio_input(*o.audio_input_json);
    if (!r.ok()) return fail(std::move(r.error()));
    base = std::move(r.value());
  } else {
    base = settings.audio_input;
  }

  const bool microphone_filter = any_filter_for(o, SpeakerFilterSource::Microphone);
  const bool microphone_options = o.microphone_no_diarization || o.microphone_fixed_speaker ||
                                  o.microphone_candidate_scope || !o.microphone_speakers.empty() ||
                                  microphone_filter || o.microphone_max_speakers;
  if (base.microphone && microphone_options) {
    SourceSpeakerArgs a = microphone_speaker_args();
    bool base_selected = false;
    if (const auto* d = std::get_if<SourceSpeakerConfig::Diarize>(&base.microphone->value)) {
      if (const auto* names = d->identification.selected_names()) {
        a.candidates = *names;
        base_selected = true;
      }
      a.max_speakers = d->max_speakers;
      a.output_filter = d->output_filter;
    } else if (const auto* f = std::get_if<SourceSpeakerConfig::Fixed>(&base.microphone->value)) {
      a.fixed_speaker = f->speaker_id;
    }
    if (o.microphone_no_diarization) {
      a.candidates.clear();
      a.fixed_speaker.reset();
      a.max_speakers.reset();
      a.output_filter = {};
    }
    if (!o.microphone_speakers.empty()) a.candidates = o.microphone_speakers;
    else if (o.microphone_candidate_scope == CliCandidateScope::All) a.candidates.clear();
    if (o.microphone_max_speakers) a.max_speakers = o.microphone_max_speakers;
    if (o.microphone_fixed_speaker) a.fixed_speaker = o.microphone_fixed_speaker;
    if (microphone_filter) {
      auto f = build_speaker_output_filter(false, o.include_speakers, o.exclude_speakers);
      if (!f.ok()) return fail(std::move(f.error()));
      a.output_filter = std::move(f.value());
    }
    // A restricted identification stays restricted even when its candidate list empties.
    if (o.microphone_candidate_scope) a.candidate_scope = o.microphone_candidate_scope;
    else if (base_selected && !o.microphone_fixed_speaker && !o.microphone_no_diarization)
      a.candidate_scope = CliCandidateScope::Selected;
    a.no_diarization = o.microphone_no_diarization;
    auto built = build_source_speaker_config(std::move(a));
    if (!built.ok()) return fail(std::move(built.error()));
    base.microphone = built.value().value_or(SourceSpeakerConfig::default_diarize());
  }
  if (!o.reference_applications.empty())
    base.microphone_echo_cancellation = domain::MicrophoneEchoCancellation{o.reference_applications};
  base = select_transcribe_audio_input(std::move(base), command.preset_input->source.value_or(SourceChoice::Mixed));
  if (auto v = base.validate(); !v.ok()) return fail(std::move(v.error()));
  if (std::holds_alternative<TranscribeFileInput>(command.input))
    return fail(CliArgumentError::message("file input does not support recording presets"));

  const bool explicit_input = o.audio_input_json.has_value();
  command.audio_input = std::move(base);
  if (command.keywords.empty()) command.keywords = settings.keywords;
  if (!explicit_input) command.situation = settings.situation;
  if (!command.cloud_asr_mode) command.cloud_asr_mode = settings.cloud_asr_mode;
  if (!command.processing_location) {
    switch (settings.processing_location) {
      case domain::ProcessingLocation::Default: command.processing_location = ProcessingLocationChoice::AppDefault; break;
      case domain::ProcessingLocation::Local: command.processing_location = ProcessingLocationChoice::Local; break;
      case domain::ProcessingLocation::Cloud: command.processing_location = ProcessingLocationChoice::Cloud; break;
    }
  }
  command.pipeline = settings.pipeline;
  command.preset_input.reset();
  return command;
}

}  // namespace vd::cli
