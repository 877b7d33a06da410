#include "application/ports/recording_store.hpp"

namespace vd::ports {

std::string RecordingStoreError::text() const {
  switch (kind) {
    case Kind::CreateRoot: return "failed to create recording root: " + message;
    case Kind::Open: return "failed to open recording index: " + message;
    case Kind::Query: return "recording index query failed: " + message;
    case Kind::InvalidSource: return "recording index contains invalid source: " + message;
    case Kind::InvalidGapReason: return "recording index contains invalid gap reason: " + message;
    case Kind::UnsafeChunkPath: return "recording chunk path must be a safe relative path: " + path.string();
    case Kind::ChunkNotFinalized:
      return "recording chunk is no longer finalized and cannot be leased: chunk_id=" + message;
    case Kind::SlotHeld: return "another retroactive transcription is active: owner_run_id=" + message;
    case Kind::DeleteChunk: return "failed to delete recording chunk " + path.string() + ": " + message;
  }
  return message;
}

std::string RecordingChunkWriterError::text() const {
  switch (kind) {
    case Kind::NotWav: return "recording chunk must be WAV: " + message;
    case Kind::InvalidWav: return "invalid recording chunk WAV: " + message;
    case Kind::ChunkDirectory: return "failed to create recording chunk directory: " + message;
    case Kind::PartialWrite: return "failed to write recording chunk partial: " + message;
    case Kind::Finalize: return "failed to finalize recording chunk: " + message;
    case Kind::MetadataSerialize: return "failed to serialize recording chunk metadata: " + message;
    case Kind::Index: return "failed to index recording chunk: " + index.text();
  }
  return message;
}

std::string RecordingSourcesStoreError::text() const {
  switch (kind) {
    case Kind::Storage: return "recording sources storage: " + io.message();
    case Kind::Json: return "recording sources JSON: " + message;
    case Kind::InvalidSources: return invalid.text();
    case Kind::RevisionConflict:
      return "recording sources changed: expected revision " + std::to_string(expected_revision) + ", actual " +
             std::to_string(actual_revision);
    case Kind::Clock: return "recording sources clock: " + message;
    case Kind::RevisionOverflow: return "recording sources revision overflow";
  }
  return message;
}

}  // namespace vd::ports
