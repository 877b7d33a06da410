#include "bootstrap/transcriber_assembly.hpp"

#include <algorithm>
#include <string_view>
#include <variant>

#include "adapters/account_auth/account_auth.hpp"
#include "adapters/conversation_library/speaker_store.hpp"
#include "adapters/local_models/local_models.hpp"
#include "adapters/speaker_embedder/speaker_embedder.hpp"
#include "bootstrap/speech_providers.hpp"
#include "common/text.hpp"
#include "config/resolve.hpp"
#include "platform/effects/effects.hpp"

namespace vd::bootstrap {
namespace {

domain::Language language_of(config::OutputLanguage l) {
  return l == config::OutputLanguage::En ? domain::Language::En : domain::Language::Ja;
}

domain::CloudAsrMode asr_mode_of(const config::Config& config) {
  return config.cloud_asr_mode.value_or(domain::CloudAsrMode::Quality);
}

// `text` as one word of a POSIX shell command: as it is when it holds only characters the shell
// leaves alone, else in single quotes.
std::string shell_word(std::string_view text) {
  const bool plain = !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("/._+-:@%,=").find(c) != std::string_view::npos;
  });
  if (plain) return std::string(text);
  std::string out = "'";
  for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace

std::vector<std::string> filter_speakers(const domain::SpeakerOutputFilter& filter) {
  if (const auto* i = std::get_if<domain::SpeakerOutputFilter::Include>(&filter.value)) return i->speakers;
  if (const auto* e = std::get_if<domain::SpeakerOutputFilter::Exclude>(&filter.value)) return e->speakers;
  return {};
}

SourceExecutionPlan resolve_source_execution_plan(domain::TranscriptSource source,
                                                  const cli::SourceSpeakerConfig& speakers) {
  SourceExecutionPlan plan;
  plan.source = std::move(source);
  if (const auto* fixed = std::get_if<cli::SourceSpeakerConfig::Fixed>(&speakers.value)) {
    plan.fixed_speaker = fixed->speaker_id;
  } else if (std::holds_alternative<cli::SourceSpeakerConfig::Plain>(speakers.value)) {
    // No diarization: one unnamed speaker, so neither the diarizer nor the embedder is needed.
    plan.fixed_speaker = std::string();
  } else if (const auto* d = std::get_if<cli::SourceSpeakerConfig::Diarize>(&speakers.value)) {
    plan.max_speakers = d->max_speakers;
    plan.output_filter = d->output_filter;
    const domain::ResolvedSpeakerCandidates resolved = d->identification.resolve(filter_speakers(plan.output_filter));
    if (const auto* names = resolved.selected_names()) plan.known_speakers = *names;
    if (!d->identification.is_all()) plan.identification = d->identification;
  }
  return plan;
}

std::string transcription_model_of(const config::Config& config) {
  if (config.transcription_provider == config::ModelProvider::Apple) return "apple-speech-transcriber";
  if (asr_mode_of(config) == domain::CloudAsrMode::LiteJa) return "vude-ja-v1.0-onnx-int8";
  return "gpt-transcribe";
}

usecase::CaptureConfig capture_config_from_runtime_config(const config::Config& config,
                                                          const domain::SpeakerOutputFilter& output_filter) {
  usecase::CaptureConfig c;
  c.speaker_output_filter = output_filter;
  for (const auto& k : config.transcription_keywords) c.keywords.push_back(k.text());
  c.language = config.transcription_language;
  c.silence_threshold_dbfs = config.capture_silence_threshold_dbfs;
  c.silence_min_duration = domain::ExactDuration::from_millis(config.capture_silence_min_duration_ms);
  c.tail_silence_min_duration = domain::ExactDuration::from_millis(config.capture_tail_silence_min_duration_ms);
  c.policy.recording_duration = domain::ExactDuration::from_seconds(config.recording_duration_seconds);
  c.policy.capture_duration = domain::ExactDuration::from_seconds(config.capture_duration_seconds);
  c.policy.capture_overlap = domain::ExactDuration::from_seconds(config.capture_overlap_seconds);
  c.model = transcription_model_of(config);
  c.merge_policy = domain::TranscriptMergePolicy{config.merge_min_overlap_chars, config.merge_alignment_ratio,
                                                 config.merge_trigram_similarity};
  c.plain_json_response = true;
  return c;
}

Result<std::vector<ports::KnownSpeakerSample>, ports::SpeakerStoreError> load_known_speaker_samples_for_plan(
    const config::Config& config, const SourceExecutionPlan& plan) {
  std::vector<ports::KnownSpeakerSample> samples;
  if (plan.fixed_speaker) return samples;
  adapters::FileSystemSpeakerStore store(config.storage_root, config.audio_storage_root);
  for (const std::string& id : plan.known_speakers) {
    auto sample = store.read_sample(id);
    if (!sample.ok()) return fail(std::move(sample.error()));
    samples.push_back(std::move(*sample));
  }
  return samples;
}

Result<std::vector<domain::KnownSpeakerEmbedding>, ports::SpeakerStoreError> load_known_speaker_embeddings(
    ports::SpeakerStore& store, const domain::ResolvedSpeakerCandidates& resolved) {
  std::vector<std::string> names;
  if (const auto* selected = resolved.selected_names()) {
    names = *selected;
  } else {
    auto listed = store.list_samples();
    if (!listed.ok()) return fail(std::move(listed.error()));
    names = std::move(*listed);
  }
  std::vector<domain::KnownSpeakerEmbedding> embeddings;
  for (const std::string& id : names) {
    auto embedding = store.read_embedding(id);
    if (!embedding.ok()) return fail(std::move(embedding.error()));
    embeddings.push_back(std::move(*embedding));
  }
  return embeddings;
}

Result<void, Error> refresh_registered_voices(const std::filesystem::path& storage_root,
                                              const std::filesystem::path& audio_storage_root,
                                              const platform::Environment& env) {
  adapters::FileSystemSpeakerStore store(storage_root, audio_storage_root);
  auto embedder = adapters::PythonSpeakerEmbedder::from_environment(env);
  auto refreshed = store.refresh_embeddings(embedder, adapters::speaker_embedder::is_retired_model);
  if (!refreshed) return fail(refreshed.error().text());
  return {};
}

Result<void, Error> ensure_capture_dependencies_available(bool local_diarization, bool fixed_speaker) {
  if (fixed_speaker) return {};
  if (local_diarization) {
    if (auto r = providers::community_diarizer_check(); !r.ok()) return r;
  }
  if (auto r = providers::speaker_embedder_check(); !r.ok())
    return fail("speaker embedder dependency check failed: " + r.error().text);
  return {};
}

Result<void, Error> check_cloud_sign_in(const config::Config& config, const cli::AudioInputConfig& input) {
  if (config.processing_mode == config::ProcessingMode::Byok) return {};
  bool diarized = false;
  auto note = [&](const cli::SourceSpeakerConfig& speakers) {
    diarized = diarized || !std::holds_alternative<cli::SourceSpeakerConfig::Fixed>(speakers.value);
  };
  if (input.microphone) note(*input.microphone);
  for (const auto& application : input.applications) note(application.speaker);
  const bool cloud_speech = config.transcription_provider != config::ModelProvider::Apple;
  const bool cloud_diarization = diarized && config.diarization_provider != config::DiarizationProvider::Community;
  if (!cloud_speech && !cloud_diarization) return {};

  return check_cloud_account("this run", "transcribe on this computer with --processing-location local");
}

Result<void, Error> check_cloud_account(std::string_view subject, std::string_view local_instead) {
  using adapters::cloud_api::SignIn;
  const std::string uses = std::string(subject) + " uses Zozovezor cloud processing, which ";
  const std::string instead =
      " Sign in from the desktop app (Settings > Account), or " + std::string(local_instead) + ".";
  std::string capitalized(local_instead);
  if (!capitalized.empty() && capitalized[0] >= 'a' && capitalized[0] <= 'z')
    capitalized[0] = static_cast<char>(capitalized[0] - 'a' + 'A');
  switch (adapters::cloud_api::sign_in_state()) {
    case SignIn::SignedIn:
    case SignIn::Unavailable: return {};  // the service itself says what it can reach
    case SignIn::NobodySignedIn:
      return fail("asr_login_required: " + uses +
                  "needs a signed-in account, and no one is signed in on this computer." + instead);
    case SignIn::NotConfigured:
      return fail("asr_unavailable: " + uses +
                  "this build cannot reach: no account service is configured in this build. " + capitalized +
                  ", or use your own API keys (processing mode byok).");
    case SignIn::NoSecretService:
      return fail("asr_login_required: " + uses +
                  "needs a signed-in account, and no one can be signed in here: no Secret Service is reachable on the "
                  "session bus (is a keyring such as gnome-keyring running?)." + instead);
    case SignIn::KeyringFailed:
      return fail(ports::TranscriberError::of(ports::TranscriberError::Kind::CredentialAccessFailed).text() + ". Or " +
                  std::string(local_instead) + ".");
  }
  return {};
}

std::string local_processing_advice(const std::filesystem::path& settings_path) {
  if (settings_path.empty()) return "process on this computer with `zozovezor config set-processing-location local`";
  const std::string shown = to_valid_utf8(settings_path.string());
  if (config::is_settings_path(settings_path) && settings_path.has_parent_path()) {
    return "process on this computer with `zozovezor config set-processing-location --root " +
           shell_word(to_valid_utf8(settings_path.parent_path().string())) + " local`";
  }
  return "process on this computer with VIDUZA_DAZO_PROCESSING_LOCATION=local in " + shown;
}

bool uses_speech_timing(const config::Config& config, const SourceExecutionPlan& plan) {
  return config.transcription_provider != config::ModelProvider::Apple && plan.fixed_speaker.has_value();
}

Result<std::unique_ptr<ports::Transcriber>, Error> build_transcriber(
    const config::Config& config, const SourceExecutionPlan& plan, const diagnostics::LineLogger& logger,
    ports::TranscriptionProgressReporter& progress, providers::HeadStart head_start) {
  const bool apple = config.transcription_provider == config::ModelProvider::Apple;
  const bool byok = config.processing_mode == config::ProcessingMode::Byok;
  if (apple) {
    if (config.transcription_language.is_automatic())
      return fail(std::string(adapters::local_models::kExplicitLanguage));
    if (!config.transcription_keywords.empty())
      return fail(std::string(adapters::local_models::kNoKeywords));
    if (plan.fixed_speaker) return providers::apple_transcriber(*config.transcription_language.code, logger);
  } else if (plan.fixed_speaker) {
    if (!byok) {
      if (auto r = providers::cloud_check_credentials(progress); !r.ok()) return fail(std::move(r.error()));
    }
    providers::SpeechTimedSettings settings;
    settings.cloud_asr_mode = asr_mode_of(config);
    settings.fixed_speaker = !plan.fixed_speaker->empty();
    if (byok) settings.byok_openai_key = config.openai_api_key;
    settings.head_start = std::move(head_start);
    return providers::speech_timed_cloud_transcriber(settings, logger);
  }

  // The separated path: every plan without a fixed speaker.
  const bool local_diarization = config.diarization_provider == config::DiarizationProvider::Community;
  if (!apple && !byok) {
    if (auto r = providers::cloud_check_credentials(progress); !r.ok()) return fail(std::move(r.error()));
  }
  if (!local_diarization) {
    if (byok) {
      if (auto r = providers::byok_check_key("PYANNOTE_API_KEY", config.pyannote_api_key); !r.ok())
        return fail(std::move(r.error()));
    } else if (auto r = providers::separated_check_credentials(progress); !r.ok()) {
      return fail(std::move(r.error()));
    }
  }
  if (auto r = refresh_registered_voices(config.storage_root, config.audio_storage_root,
                                        platform::effects().environment_snapshot());
      !r.ok())
    return fail(std::move(r.error()));
  adapters::FileSystemSpeakerStore store(config.storage_root, config.audio_storage_root);
  const domain::ResolvedSpeakerCandidates resolved =
      plan.identification ? plan.identification->resolve(filter_speakers(plan.output_filter))
                          : domain::SpeakerCandidates::all().resolve(filter_speakers(plan.output_filter));
  auto embeddings = load_known_speaker_embeddings(store, resolved);
  if (!embeddings.ok()) return fail(embeddings.error().text());
  if (auto r = ensure_capture_dependencies_available(local_diarization, false); !r.ok())
    return fail(std::move(r.error()));

  providers::SeparatedSettings settings;
  settings.max_speakers = plan.max_speakers;
  settings.known_embeddings = std::move(*embeddings);
  settings.output_filter = plan.output_filter;
  settings.local_diarization = local_diarization;
  settings.cloud_asr_mode = asr_mode_of(config);
  if (byok) settings.byok_keys = std::make_pair(config.openai_api_key, config.pyannote_api_key.value_or(""));
  settings.apple_speech = apple;
  return providers::separated_transcriber(settings, logger);
}

std::unique_ptr<ports::TranscriptTitleGenerator> build_title_generator(const config::Config& config) {
  const domain::Language language = language_of(config.generation_language);
  if (config.summary_provider == config::ModelProvider::Apple) return providers::apple_title_generator(language);
  if (config.processing_mode == config::ProcessingMode::Byok)
    return providers::openai_title_generator(config.openai_api_key, config.title_generation_model,
                                             config.title_generation_max_input_chars, language);
  return providers::cloud_title_generator(std::min<std::uint64_t>(config.title_generation_max_input_chars, 120000),
                                          language);
}

}  // namespace vd::bootstrap
