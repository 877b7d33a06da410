#pragma once
// Processing of one capture's transcription result, in capture order: fatal errors end the
// run, other failures are stored and counted, transcripts are relabelled, stored and merged
// into the source's running transcript. Also the debug print of a run's transcripts.

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "application/ports/capture_store.hpp"
#include "application/ports/logger.hpp"
#include "application/ports/transcriber.hpp"
#include "application/usecase/capture.hpp"
#include "common/result.hpp"
#include "domain/capture.hpp"
#include "domain/merge.hpp"
#include "domain/speech.hpp"

namespace vd::usecase {

// What the coordinator keeps for one run.
struct CaptureProcessingState {
  domain::CaptureMerger merger;
  std::vector<domain::DiarizedTranscript> transcripts;
  std::vector<domain::MergedTranscriptSegment> segments;
  std::vector<CaptureTranscriptionFailure> failures;

  explicit CaptureProcessingState(domain::TranscriptMergePolicy policy) : merger(policy) {}
};

// A failed logger write as a capture error.
Result<void, CaptureError> logged(Result<void, std::error_code> r);

// Called with the store's mutex held.
Result<void, CaptureError> process_transcription_result(
    const domain::CaptureRange& range, Result<domain::DiarizedTranscript, ports::TranscriberError> result,
    const std::optional<std::string>& fixed_speaker_name, ports::Logger& logger, ports::CaptureStore& store,
    CaptureProcessingState& state);

// With a fixed speaker every segment takes that name and loses its diarization evidence, and
// the voice candidates and speaker features are dropped; without one nothing changes.
domain::DiarizedTranscript apply_speaker_label(domain::DiarizedTranscript transcript,
                                               const std::optional<std::string>& fixed_speaker_name);

struct DebugOutputError {
  enum class Kind { Serialize, Write };
  Kind kind = Kind::Write;
  std::string message;

  std::string text() const;
};

// When enabled, writes each transcript as pretty JSON plus a line feed (standard error by default).
Result<void, DebugOutputError> write_debug_transcript(bool enabled,
                                                      const std::vector<domain::DiarizedTranscript>& transcripts);
Result<void, DebugOutputError> write_debug_transcript(bool enabled,
                                                      const std::vector<domain::DiarizedTranscript>& transcripts,
                                                      std::ostream& out);

}  // namespace vd::usecase
