#include "application/ports/title_generator.hpp"

namespace vd::ports {

std::string TranscriptTitleGeneratorError::text() const {
  switch (kind) {
    case Kind::LoginRequired: return "summary_login_required";
    case Kind::Unavailable: return "local_summary_unavailable: " + message;
    case Kind::Generation: return "failed to generate transcript title and summary: " + message;
    case Kind::Parse: return "failed to parse generated transcript title and summary: " + message;
  }
  return message;
}

const json::RecordDesc& json_describe(json::Tag<TranscriptOutlineEntry>) {
  static const auto d = json::record<TranscriptOutlineEntry>(
      "TranscriptOutlineEntry", json::Unknown::Ignore,
      {
          json::field<&TranscriptOutlineEntry::start_ms>("start_ms"),
          json::field<&TranscriptOutlineEntry::heading>("heading"),
      });
  return d;
}

const json::RecordDesc& json_describe(json::Tag<TranscriptTitleGenerationMetadata>) {
  using M = TranscriptTitleGenerationMetadata;
  static const auto d = json::record<M>(
      "TranscriptTitleGenerationMetadata", json::Unknown::Ignore,
      {
          json::field<&M::language>("language", {.skip = json::Skip::IfAbsent}),
          json::field<&M::method>("method"),
          json::field<&M::model>("model", {.skip = json::Skip::IfAbsent}),
          json::field<&M::input_chars>("input_chars"),
          json::field<&M::error_message>("error_message", {.skip = json::Skip::IfAbsent}),
      });
  return d;
}

}  // namespace vd::ports
