#pragma once
// The saved captures of a conversation as the unknown-speaker candidates read them, and where
// their preview clips are written.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "domain/source.hpp"
#include "domain/speech.hpp"

namespace vd::ports {

struct StoredSpeakerCandidateCapture {
  std::filesystem::path audio_path;
  std::vector<domain::TranscriptSegment> segments;  // times in capture
  domain::TranscriptSource source;
  std::uint64_t capture_index = 0;
  std::uint64_t capture_start_ms = 0;  // in run

  bool operator==(const StoredSpeakerCandidateCapture&) const = default;
};

struct SpeakerCandidateStoreError {
  enum class Kind {
    InvalidRunId,
    InvalidCandidateId,
    RunNotFound,
    ReadRun,
    ParseRunCapture,
    CreatePreviewDirectory,
    WritePreview,
  };
  Kind kind = Kind::ReadRun;
  std::string message;

  std::string text() const;
  bool operator==(const SpeakerCandidateStoreError&) const = default;
};

class SpeakerCandidateStore {
 public:
  virtual ~SpeakerCandidateStore() = default;
  // Writes a preview clip of the run under `file_stem`; returns the written file's path.
  virtual Result<std::filesystem::path, SpeakerCandidateStoreError> write_preview(
      const std::string& run_id, const std::string& file_stem, const std::vector<std::uint8_t>& wav) = 0;
  // Every saved capture of every source of the run.
  virtual Result<std::vector<StoredSpeakerCandidateCapture>, SpeakerCandidateStoreError> read_candidate_captures(
      const std::string& run_id) = 0;
};

}  // namespace vd::ports
