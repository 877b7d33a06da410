#include "bootstrap/speech_providers.hpp"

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

}  // namespace

std::string unavailable_text() { return ports::TranscriberError::of(ports::TranscriberError::Kind::Unavailable).text(); }

TranscriberResult apple_transcriber(const std::string&, const diagnostics::LineLogger&) { return no_transcriber(); }

Result<void, std::string> cloud_check_credentials(ports::TranscriptionProgressReporter&) {
  return fail(unavailable_text());
}

Result<void, std::string> separated_check_credentials(ports::TranscriptionProgressReporter&) {
  return fail(unavailable_text());
}

Result<void, std::string> byok_check_key(const std::string&, const std::optional<std::string>&) {
  return fail(unavailable_text());
}

TranscriberResult speech_timed_cloud_transcriber(const SpeechTimedSettings&, const diagnostics::LineLogger&) {
  return no_transcriber();
}

Result<void, std::string> community_diarizer_check() { return fail(unavailable_text()); }

Result<void, std::string> speaker_embedder_check() { return fail(unavailable_text()); }

TranscriberResult separated_transcriber(const SeparatedSettings&, const diagnostics::LineLogger&) {
  return no_transcriber();
}

std::unique_ptr<ports::TranscriptTitleGenerator> apple_title_generator(domain::Language output_language) {
  return std::make_unique<UnavailableTitleGenerator>(output_language);
}

std::unique_ptr<ports::TranscriptTitleGenerator> openai_title_generator(const std::string&, const std::string&,
                                                                        std::uint64_t,
                                                                        domain::Language output_language) {
  return std::make_unique<UnavailableTitleGenerator>(output_language);
}

std::unique_ptr<ports::TranscriptTitleGenerator> cloud_title_generator(std::uint64_t,
                                                                       domain::Language output_language) {
  return std::make_unique<UnavailableTitleGenerator>(output_language);
}

}  // namespace vd::bootstrap::providers
