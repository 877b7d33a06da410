#include "bootstrap/commands_doctor.hpp"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "adapters/local_models/local_models.hpp"
#include "bootstrap/output.hpp"
#include "bootstrap/speech_providers.hpp"
#include "bootstrap/transcriber_assembly.hpp"
#include "common/text.hpp"
#include "config/resolve.hpp"
#include "platform/resample/soxr_module.hpp"

namespace vd::bootstrap {

namespace {

struct DoctorCheck {
  std::string name;
  bool failed = false;
  std::string detail;
  enum class Fix { None, Automatic, Manual } fix = Fix::None;
  std::string fix_text;
};

// Added to an on-device language failure: which settings hold the languages and how to change
// them, since no command saves them.
std::string profile_language_hint(const std::filesystem::path& settings_path) {
  const std::string per_run = "or pass --transcription-language en and --generation-language en to each transcribe.";
  if (!settings_path.empty() && !config::is_settings_path(settings_path)) {
    return "The languages are the settings VIDUZA_DAZO_TRANSCRIPTION_LANGUAGE and VIDUZA_DAZO_GENERATION_LANGUAGE "
           "of " + to_valid_utf8(settings_path.string()) + ": set both to en there, " + per_run;
  }
  const std::string file = settings_path.empty() ? std::string("the profile's settings.json")
                                                 : to_valid_utf8(settings_path.string());
  return "The languages are the settings \"transcription_language\" and \"generation_language\" of " + file +
         ", which no command changes: set both to \"en\" in the desktop app's settings (Transcription) or in that "
         "file, " + per_run;
}

// Fails with the first failing source's message.
Result<void, Error> check_sources(const config::Config& config, const cli::AudioInputConfig& input,
                                         const DoctorProbes& probes) {
  std::vector<std::pair<domain::TranscriptSource, cli::SourceSpeakerConfig>> sources;
  if (input.microphone) sources.emplace_back(domain::TranscriptSource::microphone(), *input.microphone);
  for (const auto& app : input.applications)
    sources.emplace_back(domain::TranscriptSource::application(app.bundle_id), app.speaker);
  const bool local_diarization = config.diarization_provider == config::DiarizationProvider::Community;
  const bool on_device_speech = config.transcription_provider == config::ModelProvider::Apple;
  if (on_device_speech && !sources.empty() && !config.transcription_language.is_automatic() &&
      probes.on_device_speech) {
    // The profile's language is no command-line setting: say where it is changed.
    if (auto speech = probes.on_device_speech(*config.transcription_language.code); !speech) {
      std::string text = speech.error().text;
      text += text.ends_with('.') ? " " : ". ";
      text += profile_language_hint(probes.settings_path);
      return fail(Error(std::move(text)));
    }
  }
  for (auto& [source, speakers] : sources) {
    const SourceExecutionPlan plan = resolve_source_execution_plan(std::move(source), speakers);
    if (config.transcription_provider == config::ModelProvider::Apple) {
      if (config.transcription_language.is_automatic())
        return fail(Error(adapters::local_models::kExplicitLanguage));
      if (!config.transcription_keywords.empty())
        return fail(Error(adapters::local_models::kNoKeywords));
    }
    if (auto deps = probes.capture_dependencies(local_diarization, plan.fixed_speaker.has_value()); !deps)
      return fail(std::move(deps).error());
  }
  return {};
}

// The "resampler" check, made where speech is recognised on this computer: without the resampler
// module the on-device helper fails every recording, none being at 16 kHz. A line only when the
// module cannot be had, so that a working profile's report stays as it is.
std::optional<DoctorCheck> on_device_resampler_check(const config::Config& config, const DoctorProbes& probes) {
  if (config.transcription_provider != config::ModelProvider::Apple || !probes.on_device_resampler) return std::nullopt;
  auto loaded = probes.on_device_resampler();
  if (loaded) return std::nullopt;
  std::string text = loaded.error().text;
  while (!text.empty() && (text.back() == '.' || text.back() == '\n')) text.pop_back();
  text += "; without it on-device speech recognition reads only audio at 16000 Hz, and recordings are kept at 24000 Hz";
  return DoctorCheck{"resampler", true, std::move(text), DoctorCheck::Fix::Manual,
                     "install libsoxr (the Debian package libsoxr0), which the bundle's Frameworks/" +
                         std::string(platform::resample::kSoxrModuleFile) + " needs"};
}

}  // namespace

DoctorProbes DoctorProbes::standard(const std::filesystem::path& settings_path) {
  DoctorProbes probes{
      [](const std::string& name, const std::string& configured) {
        return providers::byok_check_key(name, std::optional<std::string>(configured));
      },
      [advice = local_processing_advice(settings_path)]() -> Result<void, Error> {
        // Without a session that can be read, the same words as `transcribe`: why, and what to do.
        if (auto account = check_cloud_account("this profile", advice); !account) return account;
        ports::UnreportedProgress progress;
        return providers::separated_check_credentials(progress);
      },
      [](bool local_diarization, bool fixed_speaker) {
        return ensure_capture_dependencies_available(local_diarization, fixed_speaker);
      },
      [](const std::string& language) -> Result<void, Error> {
        // The on-device helper's own answer for the language, as `config local-models` reports it.
        auto status = adapters::local_models::inspect(language, language, false, std::nullopt);
        if (!status) return fail(Error(status.error().text));
        const json::Value* speech = status->find("speech");
        const json::Value* state = speech != nullptr ? speech->find("state") : nullptr;
        const std::string* state_text = state != nullptr ? state->as_string() : nullptr;
        if (state_text != nullptr && *state_text == "ready") return {};
        const json::Value* detail = speech != nullptr ? speech->find("detail") : nullptr;
        std::string text = "on-device speech recognition for \"" + language + "\" is " +
                           (state_text != nullptr ? *state_text : std::string("unknown"));
        if (detail != nullptr && detail->as_string() != nullptr) text += ": " + *detail->as_string();
        return fail(Error(std::move(text)));
      },
  };
  probes.settings_path = settings_path;
  probes.on_device_resampler = []() -> Result<void, Error> {
    auto module = platform::resample::soxr_module();
    if (!module) return fail(Error(std::move(module).error()));
    return {};
  };
  return probes;
}

int run_doctor_action(const config::Config& config, cli::AudioInputConfig audio_input, const diagnostics::LineLogger&,
                      bool fix, const DoctorProbes& probes) {
  using Fix = DoctorCheck::Fix;
  std::vector<DoctorCheck> checks;
  checks.push_back({"config", false, "runtime config loaded", Fix::None, ""});

  const bool byok = config.processing_mode == config::ProcessingMode::Byok;
  const bool cloud_text = config.transcription_provider == config::ModelProvider::Cloud ||
                          config.summary_provider == config::ModelProvider::Cloud;
  if (byok && cloud_text) {
    auto key = probes.check_key("OPENAI_API_KEY", config.openai_api_key);
    if (key) checks.push_back({"openai_api_key", false, "BYOK OpenAI key is configured", Fix::None, ""});
    else checks.push_back({"openai_api_key", true, key.error().text, Fix::Manual, "configure an OpenAI key in desktop settings"});
  } else {
    checks.push_back(
        {"openai_api_key", false, "Not required: cloud authentication or local models selected", Fix::None, ""});
  }
  checks.push_back({"storage_root", false, to_valid_utf8(config.storage_root.string()), Fix::Automatic,
                    "create the storage root directory when it is missing"});
  checks.push_back({"audio_storage_root", false, to_valid_utf8(config.audio_storage_root.string()), Fix::Automatic,
                    "create the audio storage root directory when it is missing"});
  if (config.diarization_provider == config::DiarizationProvider::Cloud) {
    auto checked = byok ? probes.check_key("PYANNOTE_API_KEY", config.pyannote_api_key.value_or(""))
                        : probes.cloud_session();
    checks.push_back({"diarization_credentials", !checked.ok(),
                      checked ? (byok ? "BYOK pyannote key is configured"
                                      : "Cloud diarization account session is configured")
                              : checked.error().text,
                      Fix::Manual, "select cloud sign-in or configure a BYOK key in desktop settings"});
  }
  if (auto sources = check_sources(config, audio_input, probes); !sources.ok()) {
    checks.push_back({"audio_source", true, sources.error().text, Fix::Manual,
                      "recording permissions, running target application, and hardware access require user action"});
  } else {
    checks.push_back({"audio_source", false, "preflight passed", Fix::None, ""});
  }
  if (auto resampler = on_device_resampler_check(config, probes)) checks.push_back(std::move(*resampler));

  std::string text;
  for (const DoctorCheck& c : checks)
    text += std::string("[") + (c.failed ? "fail" : "ok") + "] " + c.name + ": " + c.detail + "\n";
  if (fix) {
    text += "fix plan:\n";
    for (const DoctorCheck& c : checks) {
      if (c.fix == Fix::Automatic) text += "- " + c.name + ": " + c.fix_text + "\n";
      if (c.fix == Fix::Manual) text += "- " + c.name + ": manual (" + c.fix_text + ")\n";
    }
  }
  std::string error;
  if (!output::write_stdout(text, &error)) {
    output::report_write_error(error);
    return 1;
  }
  for (const DoctorCheck& c : checks) {
    if (c.failed) return 1;
  }
  return 0;
}

}  // namespace vd::bootstrap
