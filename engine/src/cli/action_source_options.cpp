// The per-source options shared by the root, `transcribe` and `relabel`: their conflicts and the audio input
// they resolve to.

#include <algorithm>

#include "cli/action_families.hpp"

namespace vd::cli::detail {

bool any_application_option(const TranscriptionOptions& o) {
  const auto app = [](const SourceSpeakerFilterValue& f) { return f.source == SpeakerFilterSource::Application; };
  return o.application_enabled || o.application_bundle_id || o.application_fixed_speaker ||
         o.application_no_diarization || o.application_max_speakers || o.application_candidate_scope ||
         !o.application_speakers.empty() || std::any_of(o.include_speakers.begin(), o.include_speakers.end(), app) ||
         std::any_of(o.exclude_speakers.begin(), o.exclude_speakers.end(), app);
}

bool any_filter_for(const TranscriptionOptions& o, SpeakerFilterSource side) {
  const auto of_side = [side](const SourceSpeakerFilterValue& f) { return f.source == side; };
  return std::any_of(o.include_speakers.begin(), o.include_speakers.end(), of_side) ||
         std::any_of(o.exclude_speakers.begin(), o.exclude_speakers.end(), of_side);
}

Result<void, CliArgumentError> check_conflicts(const TranscriptionOptions& o) {
  if (o.audio_input_json &&
      (o.microphone_enabled || o.application_enabled || o.microphone_fixed_speaker || o.microphone_no_diarization ||
       o.application_fixed_speaker || o.application_no_diarization || o.microphone_max_speakers ||
       o.application_max_speakers || o.microphone_candidate_scope || !o.microphone_speakers.empty() ||
       o.application_candidate_scope || !o.application_speakers.empty() || o.application_bundle_id ||
       !o.include_speakers.empty() || !o.exclude_speakers.empty()))
    return fail(CliArgumentError::message("--audio-input-json cannot be combined with individual source options"));
  return {};
}

Result<AudioInputConfig, CliArgumentError> read_audio_input(std::string_view text) {
  auto r = json::from_text<AudioInputConfig>(text);
  if (!r.ok()) return fail(CliArgumentError::message(r.error().message));
  return std::move(r.value());
}

Result<SourceSpeakerConfigs, CliArgumentError> build_source_speaker_configs(
    const TranscriptionOptions& o, const CliSpeakerOutputFilter& microphone_filter,
    const CliSpeakerOutputFilter& application_filter) {
  SourceSpeakerArgs mic = microphone_speaker_args();
  mic.max_speakers = o.microphone_max_speakers;
  mic.output_filter = microphone_filter;
  mic.candidates = o.microphone_speakers;
  mic.fixed_speaker = o.microphone_fixed_speaker;
  mic.no_diarization = o.microphone_no_diarization;
  mic.candidate_scope = o.microphone_candidate_scope;
  auto mic_config = build_source_speaker_config(std::move(mic));
  if (!mic_config.ok()) return fail(std::move(mic_config.error()));
  SourceSpeakerArgs app = application_speaker_args();
  app.max_speakers = o.application_max_speakers;
  app.output_filter = application_filter;
  app.candidates = o.application_speakers;
  app.fixed_speaker = o.application_fixed_speaker;
  app.no_diarization = o.application_no_diarization;
  app.candidate_scope = o.application_candidate_scope;
  auto app_config = build_source_speaker_config(std::move(app));
  if (!app_config.ok()) return fail(std::move(app_config.error()));
  return SourceSpeakerConfigs{std::move(mic_config.value()), std::move(app_config.value())};
}

Result<ResolvedAudioInput, CliArgumentError> resolve_audio_input(const TranscriptionOptions& o,
                                                                 std::optional<AudioInputConfig> from_json,
                                                                 bool relabel) {
  ResolvedAudioInput out;
  auto mic_filter = build_speaker_output_filter(false, o.include_speakers, o.exclude_speakers);
  if (!mic_filter.ok()) return fail(std::move(mic_filter.error()));
  auto app_filter = build_speaker_output_filter(true, o.include_speakers, o.exclude_speakers);
  if (!app_filter.ok()) return fail(std::move(app_filter.error()));
  out.microphone_filter = mic_filter.value();
  out.application_filter = app_filter.value();
  if (from_json) {
    if (auto v = from_json->validate(); !v.ok()) return fail(std::move(v.error()));
    out.input = std::move(*from_json);
    return out;
  }

  auto configs = build_source_speaker_configs(o, out.microphone_filter, out.application_filter);
  if (!configs.ok()) return fail(std::move(configs.error()));
  const auto& [mic_config, app_config] = configs.value();

  const bool application_wanted =
      !relabel && (app_config || o.application_enabled || o.application_bundle_id);
  const bool microphone_wanted = mic_config || o.microphone_enabled;
  if (microphone_wanted || !application_wanted)
    out.input.microphone = mic_config.value_or(SourceSpeakerConfig::default_diarize());
  if (application_wanted) {
    if (!o.application_bundle_id)
      return fail(CliArgumentError::message("application input requires an explicit bundle ID; use --audio-input-json"));
    out.input.applications.push_back(ApplicationInputConfig{
        *o.application_bundle_id, app_config.value_or(SourceSpeakerConfig::default_diarize())});
  }
  if (auto v = out.input.validate(); !v.ok()) return fail(std::move(v.error()));
  if (!o.reference_applications.empty()) {
    out.input.microphone_echo_cancellation = domain::MicrophoneEchoCancellation{o.reference_applications};
    if (auto v = out.input.validate(); !v.ok()) return fail(std::move(v.error()));
  }
  return out;
}

}  // namespace vd::cli::detail
