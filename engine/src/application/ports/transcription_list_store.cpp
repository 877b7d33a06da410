#include "application/ports/transcription_list_store.hpp"

#include <algorithm>
#include <tuple>

#include "common/text.hpp"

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

TranscriptionListStore::R<std::vector<QuerySegment>> TranscriptionListStore::final_query_segments(
    const std::string& run_id) {
  std::vector<QuerySegment> out;
  auto has_final = has_final_transcript(run_id);
  if (!has_final.ok()) return fail(std::move(has_final).error());
  if (!*has_final) return out;
  auto text = read_final_jsonl(run_id);
  if (!text.ok()) return fail(std::move(text).error());
  std::string_view rest = *text;
  while (!rest.empty()) {
    const size_t nl = rest.find('\n');
    const std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (trim_white_space(line).empty()) continue;
    auto parsed = json::from_text<QuerySegment>(line);
    if (!parsed.ok()) return fail(TranscriptionListStoreError::parse_run(std::move(parsed).error().message));
    out.push_back(std::move(parsed).value());
  }
  std::stable_sort(out.begin(), out.end(), [](const QuerySegment& a, const QuerySegment& b) {
    return std::tie(a.segment.start_ms, a.segment.end_ms) < std::tie(b.segment.start_ms, b.segment.end_ms);
  });
  return out;
}

TranscriptionListStore::R<std::vector<TranscriptionListEntry>> TranscriptionListStore::list_entries_visiting(
    const std::function<FinalSegmentVisitor*(const std::string& run_id)>&) {
  return list_entries();
}

TranscriptionListStore::R<std::vector<TranscriptionListEntry>> TranscriptionListStore::list_transcribed_entries() {
  return list_entries();
}

void TranscriptionListStore::visit_final_transcripts(
    const std::vector<std::string>& run_ids,
    const std::function<FinalSegmentVisitor*(const std::string& run_id)>& visitor_for) {
  for (const std::string& run_id : run_ids) {
    FinalSegmentVisitor* visitor = visitor_for(run_id);
    if (visitor == nullptr) continue;
    auto segments = final_query_segments(run_id);
    if (!segments.ok()) {
      visitor->fail(std::move(segments).error());
      continue;
    }
    for (QuerySegment& q : *segments)
      if (visitor->wants(q.segment.start_ms, q.segment.end_ms, q.segment.text)) visitor->take(std::move(q));
  }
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
