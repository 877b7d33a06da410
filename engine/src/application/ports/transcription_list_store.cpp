#include "application/ports/transcription_list_store.hpp"

namespace vd::ports {

std::string TranscriptionListStoreError::text() const {
  switch (kind) {
    case Kind::ReadRuns: return "failed to read transcription runs: " + cause;
    case Kind::ReadRun: return "failed to read transcription run: " + cause;
    case Kind::ParseRun: return "failed to parse transcription run: " + cause;
    case Kind::RunNotFound: return "transcription run was not found: " + cause;
    case Kind::FinalTranscriptNotFound: return "final transcript was not found: " + cause;
  }
  return cause;
}

const json::RecordDesc& json_describe(json::Tag<FailedCapture>) {
  static const auto d = json::record<FailedCapture>(
      "FailedCapture", json::Unknown::Ignore,
      {
          json::field<&FailedCapture::error>("error"),
          json::field<&FailedCapture::source>("source"),
          json::field<&FailedCapture::capture_index>("capture_index"),
          json::field<&FailedCapture::start_unix_ms>("start_unix_ms"),
          json::field<&FailedCapture::duration_ms>("duration_ms"),
      });
  return d;
}

const json::RecordDesc& json_describe(json::Tag<TranscriptionFailure>) {
  static const auto d = json::record<TranscriptionFailure>(
      "TranscriptionFailure", json::Unknown::Ignore,
      {
          json::field<&TranscriptionFailure::failed>("failed"),
          json::field<&TranscriptionFailure::total>("total"),
          json::field<&TranscriptionFailure::retryable>("retryable"),
          json::field<&TranscriptionFailure::reason>("reason"),
          json::field<&TranscriptionFailure::captures>("captures"),
      });
  return d;
}

const json::RecordDesc& json_describe(json::Tag<RunExecutionMetadata>) {
  using M = RunExecutionMetadata;
  static const auto d = json::record<M>(
      "RunExecutionMetadata", json::Unknown::Ignore,
      {
          json::field<&M::processing>("processing"),
          json::field<&M::corrections>("corrections", {.defaulted = true}),
          json::field<&M::start_conditions>("start_conditions"),
          json::field<&M::summary_export_pending>("summary_export_pending", {.defaulted = true}),
      });
  return d;
}

const json::RecordDesc& json_describe(json::Tag<QuerySegment>) {
  static const auto d = json::record<QuerySegment>(
      "QuerySegment", json::Unknown::Ignore,
      {
          json::flatten<&QuerySegment::segment>("segment"),
          json::field<&QuerySegment::speaker_display_name>("speaker_display_name"),
      });
  return d;
}

}  // namespace vd::ports
