#pragma once
// Mixed multi-source capture: runs each source's capture pipeline on a thread of its own,
// merges the sources' transcripts into one time-ordered transcript, titles it and stores the
// final transcript and the run's metadata.

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "application/ports/capture_store.hpp"
#include "application/ports/title_generator.hpp"
#include "application/usecase/capture.hpp"
#include "common/result.hpp"
#include "domain/merge_records.hpp"
#include "domain/source.hpp"
#include "domain/speech.hpp"

namespace vd::usecase {

// Runs one source's pipeline on the source's thread: a capture run result or an error text.
using SourceTask = std::function<Result<CaptureRunResult, std::string>()>;
// Builds the run's metadata once every source has ended.
using MetadataFactory = std::function<ports::MixedCaptureSessionMetadata()>;

struct MixedSourceRun {
  std::variant<CaptureRunResult, std::string> result;
  domain::TranscriptSource source;
  uint64_t started_at_unix_ms = 0;
};

struct SourceMergedSegments {
  std::vector<domain::MergedTranscriptSegment> segments;
  domain::TranscriptSource source;
  uint64_t started_at_unix_ms = 0;
};

ports::MixedCaptureSourceOutcome outcome_from_source_run(const MixedSourceRun& run);

struct MixedCaptureRunResult {
  std::vector<domain::SourcedTranscriptSegment> segments;
  std::vector<ports::MixedCaptureSourceOutcome> source_outcomes;
  std::vector<domain::DiarizedTranscript> diarized_transcripts;

  bool completed_without_failures() const;
};

struct MixedCaptureSourceFailure {
  std::string message;
  domain::TranscriptSource source;
};

struct MixedCaptureError {
  enum class Kind { InvalidSources, Persistence, AllSourcesFailed };
  Kind kind = Kind::InvalidSources;
  ports::CaptureStoreError store{};                  // Persistence
  std::vector<MixedCaptureSourceFailure> failures;  // AllSourcesFailed

  std::string text() const;
};

// Tags each source's segments, moves them by the source's start and sorts the whole list
// stably by start, end, source kind, source key, speaker and text.
std::vector<domain::SourcedTranscriptSegment> merge_source_segments(const std::vector<SourceMergedSegments>& sources);

// `clock` gives wall-clock Unix milliseconds: the start of a source whose task ends without a
// run result of its own.
Result<MixedCaptureRunResult, MixedCaptureError> run_mixed_capture_with_metadata_factory(
    ports::MixedCaptureStore& store, ports::TranscriptTitleGenerator& title_generator, MetadataFactory metadata_factory,
    std::vector<std::pair<domain::TranscriptSource, SourceTask>> sources, const std::function<uint64_t()>& clock);

}  // namespace vd::usecase
