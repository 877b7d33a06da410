#pragma once
// Relabelling a saved run: the stores through which the relabel use cases read the saved
// captures of one source and rewrite what depends on their speaker labels, the relabeler that
// gives a capture a fresh speaker timeline, and their errors.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "application/ports/recorded_audio.hpp"
#include "application/ports/title_generator.hpp"
#include "application/ports/transcriber.hpp"
#include "common/result.hpp"
#include "domain/merge_records.hpp"
#include "domain/source.hpp"
#include "domain/speech.hpp"

namespace vd::ports {

// One saved capture as a relabel reads it: its audio (WAV bytes), its diarized transcript
// (segment times from the capture start), its index and its start within the source.
struct StoredRelabelCapture {
  RecordedAudio audio{};
  domain::DiarizedTranscript transcript{};
  std::uint64_t capture_index = 0;
  std::uint64_t capture_start_ms = 0;
};

// One source's merged transcript as read back from the run.
struct StoredSourceMergedSegments {
  domain::TranscriptSource source{};
  std::uint64_t started_at_unix_ms = 0;
  std::vector<domain::TranscriptSegment> segments{};

  bool operator==(const StoredSourceMergedSegments&) const = default;
};

struct RelabelRunStoreError {
  enum class Kind {
    LockRun,
    ReadCapture,
    ParseCapture,
    ReadMetadata,
    ParseMetadata,
    ReadAudio,
    WriteCapture,
    WriteMetadata,
    WriteSummary,
    SerializeCapture,
    SerializeMetadata,
    MissingSourceSettings,
    OpenMerged,
    WriteMerged,
    SerializeMerged,
  };
  Kind kind = Kind::ReadMetadata;
  std::string message{};  // the source key for MissingSourceSettings

  static RelabelRunStoreError of(Kind k, std::string m) { return {k, std::move(m)}; }

  // The kind's fixed prefix followed by the message.
  std::string text() const;
  bool operator==(const RelabelRunStoreError&) const = default;
};

// The captures of one source of one run.
class RelabelRunStore {
 public:
  virtual ~RelabelRunStore() = default;
  // Ascending capture index.
  virtual Result<std::vector<StoredRelabelCapture>, RelabelRunStoreError> read_captures() = 0;
  virtual Result<void, RelabelRunStoreError> rewrite_captures(const std::vector<StoredRelabelCapture>& captures) = 0;
  // Times from the source's start.
  virtual Result<void, RelabelRunStoreError> rewrite_merged_segments(
      const std::vector<domain::MergedTranscriptSegment>& segments) = 0;
};

// The run-level output: the final transcript, title, summary and outline.
class RelabelOutputStore {
 public:
  virtual ~RelabelOutputStore() = default;
  virtual Result<void, RelabelRunStoreError> rewrite_final_segments(
      const std::vector<domain::SourcedTranscriptSegment>& segments) = 0;
  virtual Result<std::uint64_t, RelabelRunStoreError> read_run_started_at_unix_ms() = 0;
  virtual Result<std::vector<StoredSourceMergedSegments>, RelabelRunStoreError> read_source_merged_segments() = 0;
  // Writes the metadata, then refreshes summary.md (WriteSummary when only that failed).
  virtual Result<void, RelabelRunStoreError> rewrite_final_metadata_title(
      const std::optional<std::string>& title, const std::optional<std::string>& summary,
      const std::vector<TranscriptOutlineEntry>& outline, const TranscriptTitleGenerationMetadata& generation) = 0;
};

// Gives one saved capture a speaker timeline (times from the capture start).
class SpeakerRelabeler {
 public:
  virtual ~SpeakerRelabeler() = default;
  virtual Result<std::vector<domain::SpeakerTimelineSegment>, TranscriberError> relabel_speakers(
      const StoredRelabelCapture& capture) = 0;
};

// Every segment of every capture to one speaker, without a speaker scope.
class FixedSpeakerRelabeler final : public SpeakerRelabeler {
 public:
  explicit FixedSpeakerRelabeler(std::string speaker_id) : speaker_id_(std::move(speaker_id)) {}
  Result<std::vector<domain::SpeakerTimelineSegment>, TranscriberError> relabel_speakers(
      const StoredRelabelCapture& capture) override;

 private:
  std::string speaker_id_;
};

}  // namespace vd::ports
