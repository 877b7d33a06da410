#include "application/usecase/relabel.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "application/usecase/mixed.hpp"
#include "application/usecase/title.hpp"
#include "domain/merge.hpp"

namespace vd::usecase {
namespace {

RelabelRunError storage(ports::RelabelRunStoreError e) {
  RelabelRunError r;
  r.kind = RelabelRunError::Kind::Storage;
  r.storage = std::move(e);
  return r;
}

RelabelRunError message_error(RelabelRunError::Kind kind, const std::error_code& ec) {
  RelabelRunError r;
  r.kind = kind;
  r.message = ec.message();
  return r;
}

}  // namespace

std::string RelabelRunError::text() const {
  switch (kind) {
    case Kind::Relabel: return relabel.text();
    case Kind::Log: return "failed to write relabel log: " + message;
    case Kind::Progress: return "failed to write relabel progress: " + message;
    case Kind::Storage: return storage.text();
  }
  return message;
}

std::uint64_t transcript_end_ms(const domain::DiarizedTranscript& transcript) {
  std::uint64_t end = 0;
  for (const auto& s : transcript.segments) end = std::max(end, s.end_ms);
  return end;
}

Result<RelabelCounts, RelabelRunError> relabel_captures_with_progress(ports::SpeakerRelabeler& relabeler,
                                                                      ports::RelabelRunStore& store,
                                                                      ports::Logger& logger,
                                                                      const domain::SpeakerOutputFilter& output_filter,
                                                                      ports::TranscriptionProgressReporter& progress) {
  auto captures = store.read_captures();
  if (!captures) return fail(storage(std::move(captures).error()));

  for (std::size_t i = 0; i < captures->size(); ++i) {
    if (auto r = progress.capture_queued(); !r) return fail(message_error(RelabelRunError::Kind::Progress, r.error()));
  }
  if (auto r = progress.source_queue_closed(); !r)
    return fail(message_error(RelabelRunError::Kind::Progress, r.error()));

  domain::CaptureMerger merger(domain::TranscriptMergePolicy{10, 0.8, 0.55});
  std::vector<domain::MergedTranscriptSegment> merged;
  std::vector<ports::StoredRelabelCapture> relabelled;
  relabelled.reserve(captures->size());

  for (ports::StoredRelabelCapture& capture : *captures) {
    if (auto r = logger.info("speaker relabel request sent for capture " + std::to_string(capture.capture_index)); !r)
      return fail(message_error(RelabelRunError::Kind::Log, r.error()));

    auto timeline = relabeler.relabel_speakers(capture);
    auto reported = timeline ? progress.capture_succeeded() : progress.capture_failed();
    if (!reported) return fail(message_error(RelabelRunError::Kind::Progress, reported.error()));
    if (!timeline) {
      RelabelRunError e;
      e.kind = RelabelRunError::Kind::Relabel;
      e.relabel = std::move(timeline).error();
      return fail(std::move(e));
    }

    domain::DiarizedTranscript transcript =
        domain::relabel_transcript_by_timeline(std::move(capture.transcript), *timeline);
    const domain::DiarizedTranscript filtered = domain::filter_transcript_by_speaker(transcript, output_filter);
    auto batch = merger.push_capture(domain::CapturedTranscript::from_relative(
        capture.capture_index, capture.capture_start_ms, capture.capture_start_ms + transcript_end_ms(filtered),
        filtered));
    merged.insert(merged.end(), std::make_move_iterator(batch.segments.begin()),
                  std::make_move_iterator(batch.segments.end()));

    relabelled.push_back(ports::StoredRelabelCapture{std::move(capture.audio), std::move(transcript),
                                                     capture.capture_index, capture.capture_start_ms});
  }
  merged.insert(merged.end(), std::make_move_iterator(merger.segments.begin()),
                std::make_move_iterator(merger.segments.end()));

  if (auto r = store.rewrite_captures(relabelled); !r) return fail(storage(std::move(r).error()));
  if (auto r = store.rewrite_merged_segments(merged); !r) return fail(storage(std::move(r).error()));
  return RelabelCounts{relabelled.size(), merged.size()};
}

Result<std::optional<std::uint64_t>, RelabelRunError> refresh_relabel_output(
    ports::RelabelOutputStore& store, ports::TranscriptTitleGenerator& title_generator) {
  auto stored = store.read_source_merged_segments();
  if (!stored) return fail(storage(std::move(stored).error()));
  if (stored->empty()) return std::optional<std::uint64_t>{};

  std::vector<SourceMergedSegments> sources;
  sources.reserve(stored->size());
  for (ports::StoredSourceMergedSegments& s : *stored) {
    SourceMergedSegments m;
    m.source = std::move(s.source);
    m.started_at_unix_ms = s.started_at_unix_ms;
    m.segments = std::move(s.segments);
    sources.push_back(std::move(m));
  }
  const std::vector<domain::SourcedTranscriptSegment> segments = merge_source_segments(sources);

  auto started = store.read_run_started_at_unix_ms();
  if (!started) return fail(storage(std::move(started).error()));
  if (auto r = store.rewrite_final_segments(segments); !r) return fail(storage(std::move(r).error()));

  const ports::GeneratedTranscriptTitle generated = generate_title_or_null(title_generator, *started, segments);
  if (auto r = store.rewrite_final_metadata_title(generated.title, generated.summary, generated.outline,
                                                  generated.title_generation);
      !r) {
    return fail(storage(std::move(r).error()));
  }
  return std::optional<std::uint64_t>{segments.size()};
}

}  // namespace vd::usecase
