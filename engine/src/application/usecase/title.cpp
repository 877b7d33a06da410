#include "application/usecase/title.hpp"

#include <utility>

#include "application/ports/performance.hpp"
#include "common/stop_request.hpp"

namespace vd::usecase {
namespace {

// Unicode scalar values of UTF-8 text: every byte that does not continue a sequence.
uint64_t scalar_count(std::string_view text) {
  uint64_t n = 0;
  for (unsigned char c : text) n += (c & 0xC0) != 0x80 ? 1 : 0;
  return n;
}

bool accepted(const ports::GeneratedTranscriptTitle& record, bool transcript_empty) {
  return record.title.has_value() && record.summary.has_value() && (transcript_empty || !record.outline.empty());
}

}  // namespace

ports::GeneratedTranscriptTitle failed_generation(const std::vector<domain::SourcedTranscriptSegment>& segments,
                                                  domain::Language language, std::string message) {
  uint64_t chars = segments.empty() ? 0 : segments.size() - 1;  // the joining spaces
  for (const auto& segment : segments) chars += scalar_count(segment.text);

  ports::GeneratedTranscriptTitle out;
  out.title_generation.language = language;
  out.title_generation.method = "failed";
  out.title_generation.input_chars = chars;
  out.title_generation.error_message = std::move(message);
  return out;
}

ports::GeneratedTranscriptTitle no_speech_generation(domain::Language language) {
  ports::GeneratedTranscriptTitle out;
  out.title_generation.language = language;
  out.title_generation.method = std::string(kNoSpeechMethod);
  return out;
}

ports::GeneratedTranscriptTitle pending_generation(domain::Language language) {
  ports::GeneratedTranscriptTitle out;
  out.title_generation.language = language;
  out.title_generation.method = "pending";
  return out;
}

ports::GeneratedTranscriptTitle generate_title_or_null(
    ports::TranscriptTitleGenerator& generator, uint64_t started_at_unix_ms,
    const std::vector<domain::SourcedTranscriptSegment>& segments, bool (*stopped)()) {
  if (stopped == nullptr) stopped = [] { return stop_requested(); };
  auto span = performance::Span::begin(performance::Stage::summary);
  auto result = span.context().enter([&] { return generator.generate_title(started_at_unix_ms, segments); });

  std::string message;
  bool not_generated = false;
  if (result.ok()) {
    performance::Fields fields;
    if (const auto& model = result->title_generation.model) fields.model = performance::summary_model_label(*model);
    span.metadata(std::move(fields));
    if (accepted(*result, segments.empty())) {
      std::move(span).finish(performance::Outcome::succeeded);
      return std::move(result).value();
    }
    message = std::string(kPartialTitleResultMessage);
  } else {
    const auto& error = result.error();
    using Kind = ports::TranscriptTitleGeneratorError::Kind;
    not_generated = error.kind == Kind::LoginRequired || error.kind == Kind::Unavailable;
    message = stopped() ? std::string(kCancelledSummaryMessage) : error.text();
  }

  std::move(span).finish(performance::Outcome::failed);
  auto failed = failed_generation(segments, generator.output_language(), std::move(message));
  if (not_generated) failed.title_generation.method = "not_generated";
  return failed;
}

}  // namespace vd::usecase
