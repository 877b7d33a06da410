#pragma once
// Keeping a run's summary.md in step with its metadata.json, transcript.jsonl and the current
// speaker display names. The file is derived data: rebuilt whole under the run's summary lock
// and replaced atomically, never edited in place.

#include <filesystem>

#include "adapters/conversation_library/summary_markdown.hpp"
#include "adapters/run_store/run_metadata.hpp"
#include "application/ports/capture_store.hpp"
#include "application/ports/transcription_run_store.hpp"
#include "common/result.hpp"

namespace vd::adapters::summary {

using Error = ports::TranscriptionSummaryStoreError;

// The speakers of <run dir>/transcript.jsonl with their display names from the speaker
// registry of the run's storage root (<root>/runs/<run id>).
Result<SummarySpeakers, Error> read_summary_speakers(const std::filesystem::path& run_dir);

// Rebuilds summary.md of a completed run; a run that is not completed is NotCompleted and
// its summary.md is left as it was. Does not take the run lock: callers that change the run
// hold it around their change and this refresh.
Result<void, Error> refresh_summary(const std::filesystem::path& run_dir);

// refresh_summary, then clears a true `summary_export_pending` of metadata.json.
Result<void, Error> refresh_saved_summary(const std::filesystem::path& run_dir);

// refresh_summary when metadata.json exists; a run not completed yet is no error.
Result<void, Error> refresh_summary_if_ready(const std::filesystem::path& run_dir);

// Rebuilds summary.md from what `store` last saved, reading nothing of the run back: its final
// transcript and metadata.json as written, with the display names of the speaker registry.
// Nothing happens before both are saved, nor while the final transcript is empty (the run is
// not completed). The bytes are those refresh_summary writes for the same run. A failure is
// the store's SummaryRefresh error.
Result<void, ports::CaptureStoreError> refresh_saved_run(const FileSystemMergedTranscriptStore& store);

}  // namespace vd::adapters::summary
