#include "application/usecase/mixed.hpp"

#include <algorithm>
#include <optional>
#include <thread>
#include <tuple>
#include <unordered_set>

#include "application/ports/performance.hpp"
#include "application/usecase/title.hpp"
#include "common/json.hpp"

namespace vd::usecase {

namespace {

using performance::Outcome;
using performance::Span;
using performance::Stage;

performance::SourceKind trace_kind(const domain::TranscriptSource& source) {
  switch (source.value.index()) {
    case 0: return performance::SourceKind::microphone;
    case 1: return performance::SourceKind::application;
    default: return performance::SourceKind::file;
  }
}

// What a source thread hands back; empty when its task ended by an exception.
struct SourceThreadOutcome {
  std::optional<std::pair<MixedSourceRun, uint64_t>> value;
};

void run_source(const performance::Context& context, uint64_t index, const domain::TranscriptSource& source,
                SourceTask& task, const std::function<uint64_t()>& clock, SourceThreadOutcome& out) {
  context.enter([&] {
    performance::Fields fields;
    fields.source_index = index;
    fields.source_kind = trace_kind(source);
    Span span = Span::begin(Stage::source, std::move(fields));
    const uint64_t started_at = clock();
    Result<CaptureRunResult, std::string> result = span.context().enter([&] { return task(); });
    const bool failed = !result.ok() || !result.value().failures.empty() || result.value().interrupted;
    const uint64_t id = span.id();
    std::move(span).finish(failed ? Outcome::failed : Outcome::succeeded);
    MixedSourceRun run{result.ok() ? std::variant<CaptureRunResult, std::string>(std::move(result).value())
                                   : std::variant<CaptureRunResult, std::string>(std::move(result).error()),
                       source, started_at};
    out.value.emplace(std::move(run), id);
  });
}

}  // namespace

ports::MixedCaptureSourceOutcome outcome_from_source_run(const MixedSourceRun& run) {
  ports::MixedCaptureSourceOutcome outcome;
  outcome.source = run.source;
  if (const auto* result = std::get_if<CaptureRunResult>(&run.result)) {
    outcome.started_at_unix_ms = result->started_at_unix_ms;
    // A source stopped before the end of its range is not finished, whatever it transcribed.
    outcome.status = result->failures.empty() && !result->interrupted ? ports::MixedCaptureSourceStatus::Succeeded
                                                                      : ports::MixedCaptureSourceStatus::PartialFailure;
    outcome.transcription_failure_count = result->failures.size();
  } else {
    outcome.started_at_unix_ms = run.started_at_unix_ms;
    outcome.status = ports::MixedCaptureSourceStatus::Failed;
    outcome.error_message = std::get<std::string>(run.result);
  }
  return outcome;
}

bool MixedCaptureRunResult::completed_without_failures() const {
  return std::all_of(source_outcomes.begin(), source_outcomes.end(), [](const auto& o) {
    return o.status == ports::MixedCaptureSourceStatus::Succeeded;
  });
}

std::string MixedCaptureError::text() const {
  switch (kind) {
    case Kind::InvalidSources: return "capture sources must be nonempty and distinct";
    case Kind::Persistence: return "mixed capture persistence failed: " + store.text();
    case Kind::AllSourcesFailed: {
      std::string text = "all mixed capture sources failed: ";
      for (std::size_t i = 0; i < failures.size(); ++i) {
        if (i > 0) text += ", ";
        // The debug form escapes the bundle id: Application { bundle_id: "a\"b" }.
        text += json::to_debug(failures[i].source) + ": " + failures[i].message;
      }
      return text;
    }
  }
  return {};
}

std::vector<domain::SourcedTranscriptSegment> merge_source_segments(const std::vector<SourceMergedSegments>& sources) {
  std::vector<domain::SourcedTranscriptSegment> merged;
  for (const auto& source : sources) {
    for (const auto& segment : source.segments) {
      merged.push_back(
          domain::SourcedTranscriptSegment::from_merged_with_offset(source.source, source.started_at_unix_ms, segment));
    }
  }
  std::stable_sort(merged.begin(), merged.end(), [](const auto& a, const auto& b) {
    const std::string a_key = a.source.key();
    const std::string b_key = b.source.key();
    const std::size_t a_kind = a.source.value.index();
    const std::size_t b_kind = b.source.value.index();
    return std::tie(a.start_ms, a.end_ms, a_kind, a_key, a.speaker_id, a.text) <
           std::tie(b.start_ms, b.end_ms, b_kind, b_key, b.speaker_id, b.text);
  });
  return merged;
}

Result<MixedCaptureRunResult, MixedCaptureError> run_mixed_capture_with_metadata_factory(
    ports::MixedCaptureStore& store, ports::TranscriptTitleGenerator& title_generator, MetadataFactory metadata_factory,
    std::vector<std::pair<domain::TranscriptSource, SourceTask>> sources, const std::function<uint64_t()>& clock) {
  {
    std::unordered_set<domain::TranscriptSource> seen;
    bool distinct = !sources.empty();
    for (const auto& [source, task] : sources) distinct = distinct && seen.insert(source).second;
    if (!distinct) return fail(MixedCaptureError{MixedCaptureError::Kind::InvalidSources, {}, {}});
  }

  std::vector<SourceThreadOutcome> outcomes(sources.size());
  std::vector<MixedSourceRun> runs;
  {
    std::vector<std::jthread> threads;
    threads.reserve(sources.size());
    for (std::size_t i = 0; i < sources.size(); ++i) {
      threads.emplace_back([context = performance::Context::current(), i, &sources, &clock, &outcomes] {
        try {
          run_source(context, i, sources[i].first, sources[i].second, clock, outcomes[i]);
        } catch (...) {
          // Contained at the join: the source becomes a failed outcome.
        }
      });
    }
    for (std::size_t i = 0; i < threads.size(); ++i) {
      threads[i].join();
      if (outcomes[i].value) {
        performance::joined(outcomes[i].value->second);
        runs.push_back(std::move(outcomes[i].value->first));
      } else {
        runs.push_back(MixedSourceRun{std::string("capture thread panicked"), sources[i].first, clock()});
      }
    }
  }

  const bool any_succeeded = std::any_of(runs.begin(), runs.end(), [](const MixedSourceRun& run) {
    return std::holds_alternative<CaptureRunResult>(run.result);
  });
  ports::MixedCaptureSessionMetadata metadata = metadata_factory();

  std::vector<ports::MixedCaptureSourceOutcome> source_outcomes;
  std::vector<SourceMergedSegments> merged_sources;
  for (const MixedSourceRun& run : runs) {
    source_outcomes.push_back(outcome_from_source_run(run));
    if (const auto* result = std::get_if<CaptureRunResult>(&run.result)) {
      merged_sources.push_back({result->segments, run.source, result->started_at_unix_ms});
    }
  }
  std::vector<domain::SourcedTranscriptSegment> segments = merge_source_segments(merged_sources);

  uint64_t run_started_at = UINT64_MAX;
  for (const auto& outcome : source_outcomes) run_started_at = std::min(run_started_at, outcome.started_at_unix_ms);

  // Nothing heard is "no speech" only when every source finished; otherwise the captures that
  // were not transcribed may hold the speech, and the texts wait for their retry.
  const bool finished = std::all_of(source_outcomes.begin(), source_outcomes.end(), [](const auto& o) {
    return o.status == ports::MixedCaptureSourceStatus::Succeeded;
  });
  ports::GeneratedTranscriptTitle generated =
      !segments.empty() ? generate_title_or_null(title_generator, run_started_at, segments)
      : finished        ? no_speech_generation(title_generator.output_language())
                        : pending_generation(title_generator.output_language());
  metadata.source_outcomes = source_outcomes;
  metadata.title = std::move(generated.title);
  metadata.summary = std::move(generated.summary);
  metadata.outline = std::move(generated.outline);
  metadata.title_generation = std::move(generated.title_generation);

  if (auto r = store.persist_final_segments(segments); !r.ok()) {
    return fail(MixedCaptureError{MixedCaptureError::Kind::Persistence, r.error(), {}});
  }
  if (auto r = store.persist_mixed_session_metadata(metadata); !r.ok()) {
    return fail(MixedCaptureError{MixedCaptureError::Kind::Persistence, r.error(), {}});
  }

  std::vector<domain::DiarizedTranscript> diarized;
  for (MixedSourceRun& run : runs) {
    if (auto* result = std::get_if<CaptureRunResult>(&run.result)) {
      std::move(result->transcripts.begin(), result->transcripts.end(), std::back_inserter(diarized));
    }
  }

  if (!any_succeeded) {
    MixedCaptureError error{MixedCaptureError::Kind::AllSourcesFailed, {}, {}};
    for (const auto& outcome : source_outcomes) {
      error.failures.push_back({outcome.error_message.value_or("unknown source failure"), outcome.source});
    }
    return fail(std::move(error));
  }
  return MixedCaptureRunResult{std::move(segments), std::move(source_outcomes), std::move(diarized)};
}

}  // namespace vd::usecase
