#include "backend/readiness.hpp"

#include <mutex>
#include <variant>

#include "backend/runner.hpp"
#include "config/processing.hpp"

namespace desktop::backend {

namespace {

namespace domain = vd::domain;

class NoAccount final : public ProcessingAccess {
 public:
  Result<std::string> processing_access() override { return std::string("login_required"); }
};

std::mutex provider_lock;
std::shared_ptr<ProcessingAccess>& provider_slot() {
  static std::shared_ptr<ProcessingAccess> provider = std::make_shared<NoAccount>();
  return provider;
}

bool diarized(const domain::PresetSource& s) { return std::holds_alternative<domain::PresetSource::Diarize>(s.value); }

std::string text_of(const vd::json::Value& settings, std::string_view key, std::string fallback) {
  const vd::json::Value* v = settings.find(key);
  return v && v->as_string() ? *v->as_string() : fallback;
}

bool component_ready(const vd::json::Value& answer, std::string_view component) {
  const vd::json::Value* entry = answer.find(component);
  const vd::json::Value* state = entry ? entry->find("state") : nullptr;
  return state && state->as_string() && *state->as_string() == "ready";
}

}  // namespace

std::shared_ptr<ProcessingAccess> processing_access_provider() {
  std::lock_guard lock(provider_lock);
  return provider_slot();
}

void set_processing_access_provider(std::shared_ptr<ProcessingAccess> provider) {
  std::lock_guard lock(provider_lock);
  provider_slot() = provider ? std::move(provider) : std::make_shared<NoAccount>();
}

Result<std::string> readiness_from_config(const Context& ctx, const Connection& connection,
                                          const vd::json::Value& resolved_settings,
                                          const domain::PresetSettings& settings,
                                          const domain::LanguageOverrides& overrides) {
  auto providers = vd::json::from_value<vd::config::ProcessingProviders>(resolved_settings);
  if (!providers) return vd::fail(Error::json(providers.error()));
  bool speech = providers->transcription_provider == vd::config::ModelProvider::Apple;
  bool summary = providers->summary_provider == vd::config::ModelProvider::Apple;
  bool diarization = providers->diarization_provider == vd::config::DiarizationProvider::Community;
  if (settings.processing_location == domain::ProcessingLocation::Local) {
    speech = summary = diarization = true;
  } else if (settings.processing_location == domain::ProcessingLocation::Cloud) {
    speech = summary = diarization = false;
  }
  bool needs_diarization = settings.microphone && diarized(*settings.microphone);
  for (const auto& app : settings.applications) needs_diarization = needs_diarization || diarized(app.speaker);
  const bool needs_identification =
      needs_diarization || (connection.managed && settings.microphone_echo_cancellation.has_value());

  if (speech || summary || (diarization && needs_diarization) || needs_identification) {
    std::string language = text_of(resolved_settings, "transcription_language", "ja");
    if (const auto& t = overrides.transcription_language)
      language = *t == domain::RecognitionLanguage::Ja ? "ja" : *t == domain::RecognitionLanguage::En ? "en" : "auto";
    std::string generation = text_of(resolved_settings, "generation_language", "ja");
    if (const auto& g = overrides.generation_language) generation = *g == domain::Language::Ja ? "ja" : "en";
    auto models = json_run(ctx, connection,
                           {"config", "local-models", "--language=" + language, "--generation-language=" + generation});
    if (!models) return vd::fail(std::move(models).error());
    const bool ready = (!speech || component_ready(*models, "speech")) &&
                       (!summary || component_ready(*models, "summary")) &&
                       (!(diarization && needs_diarization) || component_ready(*models, "diarization")) &&
                       (!needs_identification || component_ready(*models, "identification"));
    if (!ready) return std::string("local_preparation_required");
  }

  if (settings.processing_location == domain::ProcessingLocation::Local) return std::string("ready");
  if (settings.processing_location == domain::ProcessingLocation::Default && speech && summary &&
      (diarization || !needs_diarization))
    return std::string("ready");
  return processing_access_provider()->processing_access();
}

}  // namespace desktop::backend
