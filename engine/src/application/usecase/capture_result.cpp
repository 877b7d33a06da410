#include "application/usecase/capture_result.hpp"

#include "application/ports/performance.hpp"
#include "application/usecase/transcription_concurrency.hpp"
#include "common/files.hpp"
#include "common/json.hpp"

namespace vd::usecase {

Result<void, CaptureError> logged(Result<void, std::error_code> r) {
  if (!r.ok()) return fail(CaptureError::logger_write(r.error()));
  return {};
}

namespace {

Result<void, CaptureError> stored(Result<void, ports::CaptureStoreError> r) {
  if (!r.ok()) return fail(CaptureError::persistence(std::move(r).error()));
  return {};
}

}  // namespace

domain::DiarizedTranscript apply_speaker_label(domain::DiarizedTranscript transcript,
                                               const std::optional<std::string>& fixed_speaker_name) {
  if (!fixed_speaker_name) return transcript;
  for (auto& segment : transcript.segments) {
    segment.speaker_id = *fixed_speaker_name;
    segment.diarization.reset();
  }
  transcript.voice_candidates.clear();
  transcript.speaker_features.reset();
  return transcript;
}

Result<void, CaptureError> process_transcription_result(
    const domain::CaptureRange& range, Result<domain::DiarizedTranscript, ports::TranscriberError> result,
    const std::optional<std::string>& fixed_speaker_name, ports::Logger& logger, ports::CaptureStore& store,
    CaptureProcessingState& state) {
  const uint64_t start_ms = duration_to_millis(range.start_offset);
  const auto end = range.end_offset();
  const uint64_t end_ms = end.ok() ? duration_to_millis(end.value()) : UINT64_MAX;

  if (!result.ok()) {
    const ports::TranscriberError& error = result.error();
    const std::string text = error.text();
    if (error.is_fatal()) {
      // The run ends here; the capture keeps its cause on disk so that the saved run shows
      // what failed. Failing to write it does not replace that cause as the run's error.
      (void)store.persist_capture_failure(range.index, text);
      return fail(CaptureError::transcription(error));
    }
    VD_TRY(logged(logger.info("transcription failed for capture " + std::to_string(range.index) +
                              ", continuing: " + text)));
    VD_TRY(stored(store.persist_capture_failure(range.index, text)));
    state.failures.push_back({text, range.index, start_ms});
    return {};
  }

  domain::DiarizedTranscript transcript = apply_speaker_label(std::move(result).value(), fixed_speaker_name);
  VD_TRY(stored(store.persist_transcript(range.index, start_ms, transcript)));

  domain::MergeBatch batch;
  {
    performance::Span span = performance::Span::begin(performance::Stage::merge);
    span.context().enter([&] {
      batch = state.merger.push_capture(
          domain::CapturedTranscript::from_relative(range.index, start_ms, end_ms, transcript));
    });
    std::move(span).finish(performance::Outcome::succeeded);
  }
  VD_TRY(stored(store.persist_merge_audit_entries(batch.audit_entries)));
  VD_TRY(stored(store.persist_merged_segments(batch.segments)));
  state.segments.insert(state.segments.end(), std::make_move_iterator(batch.segments.begin()),
                        std::make_move_iterator(batch.segments.end()));
  state.transcripts.push_back(std::move(transcript));
  return {};
}

std::string DebugOutputError::text() const {
  switch (kind) {
    case Kind::Serialize: return "failed to serialize debug stdout: " + message;
    case Kind::Write: return "failed to write debug stdout: " + message;
  }
  return message;
}

Result<void, DebugOutputError> write_debug_transcript(bool enabled,
                                                      const std::vector<domain::DiarizedTranscript>& transcripts) {
  return write_debug_transcript(enabled, transcripts, error_stream());
}

Result<void, DebugOutputError> write_debug_transcript(bool enabled,
                                                      const std::vector<domain::DiarizedTranscript>& transcripts,
                                                      std::ostream& out) {
  if (!enabled) return {};
  for (const auto& transcript : transcripts) {
    out << json::to_pretty(transcript) << '\n';
    out.flush();
    if (!out) return fail(DebugOutputError{DebugOutputError::Kind::Write, std::make_error_code(std::errc::io_error).message()});
  }
  return {};
}

}  // namespace vd::usecase
