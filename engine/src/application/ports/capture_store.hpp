#pragma once
// Capture store ports of a transcription run (one store per source, one for the run) and
// the run metadata records written into the run's and each source's metadata.json.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "application/ports/recorded_audio.hpp"
#include "application/ports/title_generator.hpp"
#include "common/json.hpp"
#include "common/result.hpp"
#include "domain/merge_records.hpp"
#include "domain/source.hpp"
#include "domain/speaker_candidates.hpp"
#include "domain/speech.hpp"
#include "domain/transcription_preset.hpp"

namespace vd::ports {

// How one source was captured and transcribed: the settings that a single run's metadata and
// each source of a mixed run share, written in this order after their own leading keys.
struct CaptureSessionSettings {
  std::uint64_t recording_duration_ms = 0;
  std::uint64_t capture_duration_ms = 0;
  std::uint64_t capture_overlap_ms = 0;
  double capture_silence_threshold_dbfs = 0.0;
  std::uint64_t capture_silence_min_duration_ms = 0;
  std::uint64_t capture_tail_silence_min_duration_ms = 0;
  std::string transcription_model{};
  std::string transcription_language{};
  std::vector<std::string> transcription_keywords{};
  std::string response_format{};
  std::string chunking_strategy{};
  domain::TranscriptMergePolicy merge_policy{};
  std::optional<std::string> fixed_speaker{};
  std::vector<std::string> known_speakers{};
  std::optional<domain::SpeakerCandidates> speaker_identification{};
  std::optional<std::uint64_t> diarization_max_speakers{};
  domain::SpeakerOutputFilter speaker_output_filter{};
  domain::SpeakerOutputFilter initial_speaker_output_filter{};

  bool operator==(const CaptureSessionSettings&) const = default;
};

// The settings of one source's capture run: the source's metadata.json.
struct CaptureSessionMetadata : CaptureSessionSettings {
  std::optional<domain::ProcessingSnapshot> processing{};
  std::uint64_t started_at_unix_ms = 0;

  bool operator==(const CaptureSessionMetadata&) const = default;
};

// Where a run's audio came from; tagged by "type".
struct TranscriptionOrigin {
  struct AudioFile {
    // No member initializers: the variant must be default-constructible inside the
    // enclosing type (values are zeroed by value-initialisation).
    std::string path;
    std::uint64_t recorded_at_unix_ms;
    bool operator==(const AudioFile&) const = default;
  };
  struct RecordingRange {
    std::uint64_t start_unix_ms;
    std::uint64_t end_unix_ms;
    std::vector<std::string> recording_chunk_ids;
    bool operator==(const RecordingRange&) const = default;
  };

  std::variant<AudioFile, RecordingRange> value{};

  static TranscriptionOrigin audio_file(std::string path, std::uint64_t recorded_at_unix_ms) {
    return TranscriptionOrigin{AudioFile{std::move(path), recorded_at_unix_ms}};
  }
  // Sorts the chunk ids bytewise and removes duplicates.
  static TranscriptionOrigin recording_range(std::uint64_t start_unix_ms, std::uint64_t end_unix_ms,
                                             std::vector<std::string> chunk_ids);

  bool operator==(const TranscriptionOrigin&) const = default;
};

enum class MixedCaptureSourceStatus { Succeeded, PartialFailure, Failed };

// The settings of one source of a run: the source's key followed by the session settings.
struct MixedCaptureSourceSettings : CaptureSessionSettings {
  domain::TranscriptSource source{};

  static MixedCaptureSourceSettings from_session(domain::TranscriptSource source, const CaptureSessionMetadata& m);

  bool operator==(const MixedCaptureSourceSettings&) const = default;
};

struct MixedCaptureSourceOutcome {
  domain::TranscriptSource source{};
  std::uint64_t started_at_unix_ms = 0;
  MixedCaptureSourceStatus status = MixedCaptureSourceStatus::Failed;
  std::uint64_t transcription_failure_count = 0;
  std::optional<std::string> error_message{};

  bool operator==(const MixedCaptureSourceOutcome&) const = default;
};

// The run-level record of a run over one or more sources: the run's metadata.json.
struct MixedCaptureSessionMetadata {
  std::optional<domain::ProcessingSnapshot> processing{};
  std::optional<std::string> title{};
  std::optional<std::string> summary{};
  std::vector<TranscriptOutlineEntry> outline{};
  TranscriptTitleGenerationMetadata title_generation{};
  TranscriptionOrigin origin{};
  std::string mode{};
  std::vector<MixedCaptureSourceSettings> source_settings{};
  std::vector<MixedCaptureSourceOutcome> source_outcomes{};

  bool operator==(const MixedCaptureSessionMetadata&) const = default;
};

// The run-level record of a single-file run: its own keys, then every key of its source's
// session metadata in the same object.
struct SingleCaptureSessionMetadata {
  std::optional<std::string> title{};
  std::optional<std::string> summary{};
  std::vector<TranscriptOutlineEntry> outline{};
  TranscriptTitleGenerationMetadata title_generation{};
  TranscriptionOrigin origin{};
  std::string mode = "single";
  CaptureSessionMetadata session{};

  bool operator==(const SingleCaptureSessionMetadata&) const = default;
};

const json::RecordDesc& json_describe(json::Tag<CaptureSessionMetadata>);
const json::RecordDesc& json_describe(json::Tag<TranscriptionOrigin::AudioFile>);
const json::RecordDesc& json_describe(json::Tag<TranscriptionOrigin::RecordingRange>);
const json::UnionDesc& json_describe(json::Tag<TranscriptionOrigin>);
const json::EnumDesc& json_describe(json::Tag<MixedCaptureSourceStatus>);
const json::RecordDesc& json_describe(json::Tag<MixedCaptureSourceSettings>);
const json::RecordDesc& json_describe(json::Tag<MixedCaptureSourceOutcome>);
const json::RecordDesc& json_describe(json::Tag<MixedCaptureSessionMetadata>);
const json::RecordDesc& json_describe(json::Tag<SingleCaptureSessionMetadata>);

struct CaptureStoreError {
  enum class Kind {
    StorageDirectories,
    SessionLock,
    TimezoneOffset,
    SessionDirectoryName,
    AudioWrite,
    CaptureWrite,
    CaptureSerialize,
    MetadataWrite,
    SummaryRefresh,
    MetadataSerialize,
    MergedLogOpen,
    MergedLogAppend,
    MergedLogSerialize,
    MergeAuditOpen,
    MergeAuditAppend,
    MergeAuditSerialize,
  };

  Kind kind = Kind::CaptureWrite;
  std::string message{};

  std::string text() const;
  bool operator==(const CaptureStoreError&) const = default;
};

// What one source's capture run writes. Callers serialise their use of one instance.
class CaptureStore {
 public:
  virtual ~CaptureStore() = default;
  virtual Result<void, CaptureStoreError> persist_session_metadata(const CaptureSessionMetadata& metadata) = 0;
  // Stores the capture's audio; returns the audio the transcriber is to receive. The audio is
  // handed over so that a store that passes it on as it is keeps no second copy of a window.
  virtual Result<RecordedAudio, CaptureStoreError> persist_processing_audio(std::uint64_t capture_index,
                                                                            RecordedAudio audio) = 0;
  virtual Result<void, CaptureStoreError> persist_capture_timing(std::uint64_t capture_index, std::uint64_t start_ms,
                                                                 std::uint64_t duration_ms) = 0;
  virtual Result<std::optional<std::filesystem::path>, CaptureStoreError> request_state_directory(
      std::uint64_t capture_index) = 0;
  virtual Result<void, CaptureStoreError> persist_transcript(std::uint64_t capture_index, std::uint64_t start_ms,
                                                             const domain::DiarizedTranscript& transcript) = 0;
  virtual Result<void, CaptureStoreError> persist_capture_failure(std::uint64_t capture_index,
                                                                  const std::string& error) = 0;
  virtual Result<void, CaptureStoreError> persist_merge_audit_entries(
      const std::vector<domain::MergeAuditEntry>& entries) = 0;
  virtual Result<void, CaptureStoreError> persist_merged_segments(
      const std::vector<domain::MergedTranscriptSegment>& segments) = 0;
};

// What a run writes once all its sources are done.
class MixedCaptureStore {
 public:
  virtual ~MixedCaptureStore() = default;
  virtual Result<void, CaptureStoreError> persist_final_segments(
      const std::vector<domain::SourcedTranscriptSegment>& segments) = 0;
  virtual Result<void, CaptureStoreError> persist_mixed_session_metadata(
      const MixedCaptureSessionMetadata& metadata) = 0;
};

}  // namespace vd::ports
