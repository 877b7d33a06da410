#include "application/ports/speaker_candidate_store.hpp"

namespace vd::ports {

std::string SpeakerCandidateStoreError::text() const {
  switch (kind) {
    case Kind::InvalidRunId: return "invalid run id: " + message;
    case Kind::InvalidCandidateId: return "invalid speaker candidate id: " + message;
    case Kind::RunNotFound: return "transcription run was not found: " + message;
    case Kind::ReadRun: return "failed to read transcription run: " + message;
    case Kind::ParseRunCapture: return "failed to parse transcription capture: " + message;
    case Kind::CreatePreviewDirectory: return "failed to create speaker preview directory: " + message;
    case Kind::WritePreview: return "failed to write speaker preview: " + message;
  }
  return message;
}

}  // namespace vd::ports
