#include "application/ports/transcription_run_store.hpp"

namespace vd::ports {

std::string TranscriptionRunTitleStoreError::text() const {
  switch (kind) {
    case Kind::InvalidRunId: return "invalid transcription run id: " + cause;
    case Kind::EmptyTitle: return "transcript title must not be empty";
    case Kind::RunNotFound: return "transcription run was not found: " + cause;
    case Kind::Active: return "transcription run is active: " + cause;
    case Kind::NotCompleted: return "transcription run is not completed: " + cause;
    case Kind::ReadMetadata: return "failed to read run metadata: " + cause;
    case Kind::ParseMetadata: return "failed to parse run metadata: " + cause;
    case Kind::WriteMetadata: return "failed to write run metadata: " + cause;
    case Kind::WriteSummary:
      // "<run_id>" is literal: it shows the user where the run id goes.
      return "canonical data was saved, but summary.md refresh failed: " + cause +
             "; retry with transcript export-summary <run_id>";
  }
  return cause;
}

std::string TranscriptionRunDeleteStoreError::text() const {
  switch (kind) {
    case Kind::InvalidRunId: return "invalid transcription run id: " + cause;
    case Kind::RunNotFound: return "transcription run was not found: " + cause;
    case Kind::Active: return "transcription run is active: " + cause;
    case Kind::Delete: return "failed to delete transcription run: " + cause;
    case Kind::Restore: return "failed to restore transcription run after delete failure: " + cause;
  }
  return cause;
}

std::string TranscriptionSummaryStoreError::text() const {
  switch (kind) {
    case Kind::List: return list.text();
    case Kind::Active: return "transcription run is active: " + cause;
    case Kind::NotCompleted: return "transcription run is not completed: " + cause;
    case Kind::ExportLock: return "failed to lock summary export: " + cause;
    case Kind::WriteMarkdown: return "failed to write summary.md: " + cause;
  }
  return cause;
}

}  // namespace vd::ports
