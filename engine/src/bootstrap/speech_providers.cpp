#include "bootstrap/speech_providers.hpp"

#include "adapters/account_auth/account_auth.hpp"
#include "adapters/apple_models/transcription.hpp"
#include "adapters/simple_transcriber/simple_transcriber.hpp"
#include "adapters/speech_timing/speech_timing.hpp"
#include "adapters/title_generator/title_generator.hpp"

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

TranscriberResult no_transcriber() { return fail(unavailable_text()); }

// A speech-timed transcriber that owns the logger it writes to.
class SpeechTimed final : public ports::Transcriber {
 public:
  SpeechTimed(std::unique_ptr<ports::Transcriber> inner, const diagnostics::LineLogger& logger)
      : logger_(std::make_unique<diagnostics::LineLogger>(logger)), timed_(std::move(inner), *logger_) {}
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

Result<void, std::string> cloud_check_credentials(ports::TranscriptionProgressReporter& progress) {
  auto r = adapters::simple_transcriber::CloudTranscriber::check_credentials(&progress);
  if (!r) return fail(r.error().text());
  return {};
}

Result<void, std::string> separated_check_credentials(ports::TranscriptionProgressReporter& progress) {
  auto r = adapters::cloud_api::credentials_with_progress(&progress, "diarization");
  if (!r) return fail(adapters::cloud_api::to_transcriber_error(r.error()).text());
  return {};
}

Result<void, std::string> byok_check_key(const std::string&, const std::optional<std::string>&) {
  return fail(unavailable_text());
}

// The cloud (or own-key) transcriber whose segment bounds are moved onto on-device word times;
// it keeps its own copy of the logger for as long as it lives.
TranscriberResult speech_timed_cloud_transcriber(const SpeechTimedSettings& settings,
                                                 const diagnostics::LineLogger& logger) {
  auto t = adapters::simple_transcriber::CloudTranscriber::create();
  if (!t) return fail(t.error().text());
  (*t)->cloud_asr_mode = settings.cloud_asr_mode;
  (*t)->with_byok(settings.byok_openai_key);
  return std::unique_ptr<ports::Transcriber>(std::make_unique<SpeechTimed>(std::move(*t), logger));
}

Result<void, std::string> community_diarizer_check() { return fail(unavailable_text()); }

Result<void, std::string> speaker_embedder_check() { return fail(unavailable_text()); }

TranscriberResult separated_transcriber(const SeparatedSettings&, const diagnostics::LineLogger&) {
  return no_transcriber();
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
