#include "config/processing.hpp"

#include "config/config.hpp"

namespace vd::config {

const json::RecordDesc& json_describe(json::Tag<ProcessingProviders>) {
  static const auto d = json::record<ProcessingProviders>("ProcessingProviders", json::Unknown::Ignore, {
      json::field<&ProcessingProviders::transcription_provider>("transcription_provider"),
      json::field<&ProcessingProviders::summary_provider>("summary_provider"),
      json::field<&ProcessingProviders::diarization_provider>("diarization_provider"),
  });
  return d;
}

domain::ProcessingSnapshot Config::processing_snapshot() const {
  domain::ProcessingSnapshot s;
  s.cloud_asr_mode = cloud_asr_mode.value_or(domain::CloudAsrMode::Quality);
  s.requested = requested;
  s.transcription_provider = std::string(text_of(transcription_provider));
  s.summary_provider = std::string(text_of(summary_provider));
  s.diarization_provider = std::string(text_of(diarization_provider));
  s.processing_mode = std::string(text_of(processing_mode));
  return s;
}

Result<void, json::Error> Config::restore_processing(const domain::ProcessingSnapshot& snapshot) {
  auto providers = json::from_value<ProcessingProviders>(json::to_value(snapshot));
  if (!providers) return fail(std::move(providers).error());
  auto mode = json::from_value<ProcessingMode>(json::Value(snapshot.processing_mode));
  if (!mode) return fail(std::move(mode).error());
  transcription_provider = providers->transcription_provider;
  summary_provider = providers->summary_provider;
  diarization_provider = providers->diarization_provider;
  processing_mode = *mode;
  requested = snapshot.requested;
  cloud_asr_mode = snapshot.cloud_asr_mode;
  return {};
}

}  // namespace vd::config
