#include "bootstrap/speech_providers.hpp"

#include "adapters/account_auth/account_auth.hpp"
#include "adapters/apple_models/transcription.hpp"
#include "adapters/byok/byok.hpp"
#include "adapters/community_diarizer/community_diarizer.hpp"
#include "adapters/separated_transcriber/separated_transcriber.hpp"
#include "adapters/simple_transcriber/simple_transcriber.hpp"
#include "adapters/speaker_embedder/speaker_embedder.hpp"
#include "adapters/speech_timing/speech_timing.hpp"
#include "adapters/title_generator/title_generator.hpp"
#include "platform/effects/effects.hpp"

namespace vd::bootstrap::providers {
namespace {

// A generator whose service this build cannot reach: every request fails, so the run keeps
// its transcript and records the generation as failed.
class UnavailableTitleGenerator final : public ports::TranscriptTitleGenerator {
 public:
  explicit UnavailableTitleGenerator(domain::Language language) : language_(language) {}
  domain::Language output_language() const override { return language_; }
  Result<ports::GeneratedTranscriptTitle, ports::TranscriptTitleGeneratorError> generate_title(
      uint64_t, const std::vector<domain::SourcedTranscriptSegment>&) override {
    return fail(ports::TranscriptTitleGeneratorError::generation("summary provider is unavailable"));
  }

 private:
  domain::Language language_;
};

// The local diarizer worker of the managed runtime.
class LocalDiarizer final : public adapters::separated_transcriber::CaptureDiarizer {
 public:
  Result<std::vector<domain::DiarizationSegment>, ports::TranscriberError> diarize(
      const std::vector<std::uint8_t>& wav, std::optional<std::uint64_t> max_speakers,
      const adapters::separated_transcriber::DiarizationContext&) const override {
    return adapters::community_diarizer::diarize(adapters::community_diarizer::Setup::from_process(), wav,
                                                 max_speakers);
  }
};

// A speech-timed transcriber that owns the logger it writes to.
class SpeechTimed final : public ports::Transcriber {
 public:
  SpeechTimed(std::unique_ptr<ports::Transcriber> inner, const diagnostics::LineLogger& logger,
              std::shared_ptr<adapters::speech_timing::PaceMeasure> pace_measure)
      : logger_(std::make_unique<diagnostics::LineLogger>(logger)), timed_(std::move(inner), *logger_) {
    if (pace_measure) timed_.take_pace_measure(std::move(pace_measure));
  }
  Result<domain::DiarizedTranscript, ports::TranscriberError> transcribe(
      const ports::CaptureTranscriptionRequest& request) override {
    return timed_.transcribe(request);
  }

 private:
  std::unique_ptr<diagnostics::LineLogger> logger_;
  adapters::speech_timing::SpeechTimedTranscriber timed_;
};

}  // namespace

std::string unavailable_text() { return ports::TranscriberError::of(ports::TranscriberError::Kind::Unavailable).text(); }

TranscriberResult apple_transcriber(const std::string&, const diagnostics::LineLogger&) {
  return std::unique_ptr<ports::Transcriber>(std::make_unique<adapters::apple_models::AppleTranscriber>());
}

Result<void, Error> cloud_check_credentials(ports::TranscriptionProgressReporter& progress) {
  auto r = adapters::simple_transcriber::CloudTranscriber::check_credentials(&progress);
  if (!r) return fail(r.error().text());
  return {};
}

Result<void, Error> separated_check_credentials(ports::TranscriptionProgressReporter& progress) {
  auto r = adapters::cloud_api::credentials_with_progress(&progress, "diarization");
  if (!r) return fail(adapters::cloud_api::to_transcriber_error(r.error()).text());
  return {};
}

Result<void, Error> byok_check_key(const std::string& name, const std::optional<std::string>& key) {
  auto r = adapters::byok::check_key(name, key.value_or(""));
  if (!r) return fail(r.error().text());
  return {};
}

// The cloud (or own-key) transcriber whose segment bounds are moved onto on-device word times;
// it keeps its own copy of the logger for as long as it lives.
TranscriberResult speech_timed_cloud_transcriber(const SpeechTimedSettings& settings,
                                                 const diagnostics::LineLogger& logger) {
  auto t = adapters::simple_transcriber::CloudTranscriber::create();
  if (!t) return fail(t.error().text());
  (*t)->cloud_asr_mode = settings.cloud_asr_mode;
  (*t)->speech_ranges = settings.fixed_speaker;
  (*t)->with_byok(settings.byok_openai_key);
  if (settings.head_start.speech_workers) (*t)->with_speech_workers(settings.head_start.speech_workers);
  return std::unique_ptr<ports::Transcriber>(
      std::make_unique<SpeechTimed>(std::move(*t), logger, settings.head_start.pace_measure));
}

Result<void, Error> community_diarizer_check() {
  return adapters::community_diarizer::check_available(adapters::community_diarizer::Setup::from_process());
}

Result<void, Error> speaker_embedder_check() {
  const auto embedder = adapters::PythonSpeakerEmbedder::from_environment(platform::effects().environment_snapshot());
  auto r = embedder.check_available();
  if (!r) return fail(r.error().text());
  return {};
}

namespace {

// A saved capture relabelled through the diarizing transcriber: diarized and identified again.
class SeparatedRelabeler final : public ports::SpeakerRelabeler {
 public:
  explicit SeparatedRelabeler(std::unique_ptr<adapters::separated_transcriber::SeparatedTranscriber> transcriber)
      : transcriber_(std::move(transcriber)) {}
  Result<std::vector<domain::SpeakerTimelineSegment>, ports::TranscriberError> relabel_speakers(
      const ports::StoredRelabelCapture& capture) override {
    return transcriber_->relabel_speakers(capture.audio.bytes);
  }

 private:
  std::unique_ptr<adapters::separated_transcriber::SeparatedTranscriber> transcriber_;
};

Result<std::unique_ptr<adapters::separated_transcriber::SeparatedTranscriber>, Error> build_separated(
    const SeparatedSettings& settings, const diagnostics::LineLogger& logger) {
  namespace separated = adapters::separated_transcriber;
  separated::Services services;
  services.embedder = std::make_shared<adapters::PythonSpeakerEmbedder>(
      adapters::PythonSpeakerEmbedder::from_environment(platform::effects().environment_snapshot()));
  services.local_diarizer = std::make_shared<LocalDiarizer>();
  auto t = separated::SeparatedTranscriber::create(settings.max_speakers, settings.known_embeddings,
                                                   settings.output_filter, logger, std::move(services));
  if (!t) return fail(t.error().text());
  separated::SeparatedTranscriber& transcriber = **t;
  transcriber.with_local_diarization(settings.local_diarization);
  transcriber.with_cloud_asr_mode(settings.cloud_asr_mode);
  if (settings.byok_keys) transcriber.with_byok(settings.byok_keys->first, settings.byok_keys->second);
  if (settings.apple_speech) transcriber.with_apple_speech();
  return std::move(*t);
}

}  // namespace

TranscriberResult separated_transcriber(const SeparatedSettings& settings, const diagnostics::LineLogger& logger) {
  auto t = build_separated(settings, logger);
  if (!t) return fail(std::move(t).error());
  return std::unique_ptr<ports::Transcriber>(std::move(*t));
}

Result<std::unique_ptr<ports::SpeakerRelabeler>, Error> separated_relabeler(const SeparatedSettings& settings,
                                                                                 const diagnostics::LineLogger& logger) {
  auto t = build_separated(settings, logger);
  if (!t) return fail(std::move(t).error());
  return std::unique_ptr<ports::SpeakerRelabeler>(std::make_unique<SeparatedRelabeler>(std::move(*t)));
}

std::unique_ptr<ports::TranscriptTitleGenerator> apple_title_generator(domain::Language output_language) {
  return std::make_unique<adapters::apple_models::AppleTitleGenerator>(output_language);
}

std::unique_ptr<ports::TranscriptTitleGenerator> openai_title_generator(const std::string& api_key,
                                                                        const std::string& model,
                                                                        std::uint64_t max_input_chars,
                                                                        domain::Language output_language) {
  using adapters::title_generator::OpenAiTranscriptTitleGenerator;
  auto g = std::make_unique<OpenAiTranscriptTitleGenerator>(
      OpenAiTranscriptTitleGenerator::create(api_key, model, max_input_chars));
  g->set_output_language(output_language);
  return g;
}

std::unique_ptr<ports::TranscriptTitleGenerator> cloud_title_generator(std::uint64_t max_input_chars,
                                                                       domain::Language output_language) {
  using adapters::title_generator::OpenAiTranscriptTitleGenerator;
  auto g = std::make_unique<OpenAiTranscriptTitleGenerator>(OpenAiTranscriptTitleGenerator::cloud(max_input_chars));
  g->set_output_language(output_language);
  return g;
}

}  // namespace vd::bootstrap::providers
