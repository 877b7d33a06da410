#include "application/ports/relabel.hpp"

#include <limits>

namespace vd::ports {

std::string RelabelRunStoreError::text() const {
  switch (kind) {
    case Kind::LockRun: return "failed to lock relabel run: " + message;
    case Kind::ReadCapture: return "failed to read capture file: " + message;
    case Kind::ParseCapture: return "failed to parse capture file: " + message;
    case Kind::ReadMetadata: return "failed to read metadata file: " + message;
    case Kind::ParseMetadata: return "failed to parse metadata file: " + message;
    case Kind::ReadAudio: return "failed to read audio file: " + message;
    case Kind::WriteCapture: return "failed to write capture file: " + message;
    case Kind::WriteMetadata: return "failed to write metadata file: " + message;
    case Kind::WriteSummary:
      return "canonical data was saved, but summary.md refresh failed: " + message +
             "; retry with transcript export-summary <run_id>";
    case Kind::SerializeCapture: return "failed to serialize capture file: " + message;
    case Kind::SerializeMetadata: return "failed to serialize metadata file: " + message;
    case Kind::MissingSourceSettings: return "metadata is missing source settings for " + message;
    case Kind::OpenMerged: return "failed to open merged log file: " + message;
    case Kind::WriteMerged: return "failed to write merged log file: " + message;
    case Kind::SerializeMerged: return "failed to serialize merged log entry: " + message;
  }
  return message;
}

Result<std::vector<domain::SpeakerTimelineSegment>, TranscriberError> FixedSpeakerRelabeler::relabel_speakers(
    const StoredRelabelCapture&) {
  return std::vector<domain::SpeakerTimelineSegment>{
      {speaker_id_, std::nullopt, 0, std::numeric_limits<std::uint64_t>::max()}};
}

}  // namespace vd::ports
