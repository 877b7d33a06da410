// The settings of a `transcribe` command: checked against the registered voices before
// anything runs, and resolved into the recording sources a range reads and the identification
// each source asks for.

#include <algorithm>
#include <utility>
#include <variant>

#include "adapters/conversation_library/speaker_store.hpp"
#include "bootstrap/commands_transcribe.hpp"
#include "bootstrap/transcriber_assembly.hpp"
#include "domain/transcription_preset.hpp"

namespace vd::bootstrap {
namespace {

domain::PresetSource preset_source_of(const cli::SourceSpeakerConfig& speakers) {
  if (const auto* f = std::get_if<cli::SourceSpeakerConfig::Fixed>(&speakers.value))
    return domain::PresetSource::fixed(f->speaker_id);
  if (const auto* d = std::get_if<cli::SourceSpeakerConfig::Diarize>(&speakers.value))
    return domain::PresetSource::diarize(d->identification, d->max_speakers, d->output_filter);
  return domain::PresetSource::plain();
}

}  // namespace

std::optional<domain::ResolvedSpeakerCandidates> resolved_identification(const cli::SourceSpeakerConfig& speakers) {
  const auto* d = std::get_if<cli::SourceSpeakerConfig::Diarize>(&speakers.value);
  if (!d) return std::nullopt;
  domain::ResolvedSpeakerCandidates resolved = d->identification.resolve(filter_speakers(d->output_filter));
  if (resolved.is_all()) return std::nullopt;
  return resolved;
}

Result<void, Error> validate_transcription_settings(const config::Config& config,
                                                          const cli::RetroactiveTranscribeCliCommand& command) {
  adapters::FileSystemSpeakerStore store(config.storage_root, config.audio_storage_root);
  auto registered = store.list_samples();
  if (!registered.ok()) return fail(registered.error().text());
  domain::PresetSettings settings;
  settings.microphone_echo_cancellation = command.audio_input.microphone_echo_cancellation;
  if (command.audio_input.microphone) settings.microphone = preset_source_of(*command.audio_input.microphone);
  for (const auto& app : command.audio_input.applications)
    settings.applications.push_back(domain::PresetApplication{app.bundle_id, preset_source_of(app.speaker)});
  settings.keywords = command.keywords;
  settings.processing_location = config.requested;
  settings.cloud_asr_mode = config.cloud_asr_mode.value_or(domain::CloudAsrMode::Quality);
  if (auto r = settings.validate(*registered); !r.ok()) return fail(r.error().message);
  return {};
}

Result<std::vector<domain::RecordingSource>, Error> resolve_retroactive_sources(
    const cli::RetroactiveTranscribeCliCommand& command) {
  std::vector<domain::RecordingSource> sources;
  if (command.audio_input.microphone) sources.push_back(domain::RecordingSource::microphone());
  if (auto r = command.audio_input.validate(); !r.ok()) return fail(r.error().display());
  for (const auto& app : command.audio_input.applications)
    sources.push_back(domain::RecordingSource::application(app.bundle_id));
  if (command.audio_input.microphone_echo_cancellation) {
    for (const auto& id : command.audio_input.microphone_echo_cancellation->reference_applications) {
      domain::RecordingSource reference = domain::RecordingSource::application(id);
      if (std::find(sources.begin(), sources.end(), reference) == sources.end()) sources.push_back(std::move(reference));
    }
  }
  if (sources.empty()) return fail(std::string("at least one retroactive transcription source is required"));
  return sources;
}

}  // namespace vd::bootstrap
