#pragma once
// Run-level files: metadata.json (start conditions, then the final metadata, keeping the
// history keys that others write) and the final transcript.jsonl merged over all sources,
// plus the reading forms of run metadata.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "application/ports/capture_store.hpp"
#include "application/ports/title_generator.hpp"
#include "common/files.hpp"
#include "common/json.hpp"
#include "common/result.hpp"
#include "domain/calendar.hpp"
#include "domain/merge_records.hpp"
#include "domain/source.hpp"
#include "domain/speaker_candidates.hpp"
#include "domain/speech.hpp"

namespace vd::adapters {

// Keys of metadata.json that a rewrite of the final metadata takes from the existing file.
inline constexpr const char* kRunHistoryKeys[] = {"display_title", "calendar_event", "start_conditions",
                                                  "corrections"};

// Writes `value` as pretty JSON and "\n" to `path` through an atomic replace (0600).
Result<void, FileError> write_json_atomic(const std::filesystem::path& path, const json::Value& value);

// Applies the history rule to `value` and writes it atomically to `metadata_path`. `written`,
// when given, receives the value as written.
Result<void, ports::CaptureStoreError> persist_metadata_preserving_history(const std::filesystem::path& metadata_path,
                                                                          json::Value value,
                                                                          json::Value* written = nullptr);

class FileSystemMergedTranscriptStore final : public ports::MixedCaptureStore {
 public:
  // Creates the run folder if missing and empties its transcript.jsonl.
  static Result<FileSystemMergedTranscriptStore, ports::CaptureStoreError> create(const std::filesystem::path& run_dir);

  const std::filesystem::path& metadata_path() const { return metadata_path_; }
  const std::filesystem::path& transcript_path() const { return transcript_path_; }
  std::filesystem::path run_dir() const { return metadata_path_.parent_path(); }

  // What this store last wrote: the final transcript, and metadata.json as written (history
  // keys included). Files derived from the run (summary.md) are rebuilt from these by the
  // caller, without reading the run back.
  const std::optional<std::vector<domain::SourcedTranscriptSegment>>& saved_segments() const { return saved_segments_; }
  const std::optional<json::Value>& saved_metadata() const { return saved_metadata_; }

  Result<void, ports::CaptureStoreError> persist_final_segments(
      const std::vector<domain::SourcedTranscriptSegment>& segments) override;
  Result<void, ports::CaptureStoreError> persist_mixed_session_metadata(
      const ports::MixedCaptureSessionMetadata& metadata) override;
  Result<void, ports::CaptureStoreError> persist_single_session_metadata(
      std::optional<std::string> title, std::optional<std::string> summary,
      std::vector<ports::TranscriptOutlineEntry> outline, ports::TranscriptTitleGenerationMetadata title_generation,
      ports::TranscriptionOrigin origin, ports::CaptureSessionMetadata session);

 private:
  explicit FileSystemMergedTranscriptStore(const std::filesystem::path& run_dir)
      : metadata_path_(run_dir / "metadata.json"), transcript_path_(run_dir / "transcript.jsonl") {}

  Result<void, ports::CaptureStoreError> persist_segments(const std::vector<domain::SourcedTranscriptSegment>& segments);
  Result<void, ports::CaptureStoreError> persist_metadata(const ports::MixedCaptureSessionMetadata& metadata);
  Result<void, ports::CaptureStoreError> save_metadata(json::Value value);

  std::filesystem::path metadata_path_;
  std::filesystem::path transcript_path_;
  std::optional<std::vector<domain::SourcedTranscriptSegment>> saved_segments_;
  std::optional<json::Value> saved_metadata_;
};

// ---------------------------------------------------------------------------------------
// Reading forms. Unlisted members are ignored, a duplicate member is an error, null counts
// as absent for every optional member.

struct StoredMixedSourceSettings {
  domain::TranscriptSource source{};
  std::uint64_t recording_duration_ms = 0;
  std::optional<std::string> transcription_model{};
  std::optional<std::string> transcription_language{};
  std::vector<std::string> transcription_keywords{};
  std::optional<std::string> fixed_speaker{};
  std::optional<std::vector<std::string>> known_speakers{};
  std::optional<domain::SpeakerCandidates> speaker_identification{};
  std::optional<std::uint64_t> diarization_max_speakers{};
  domain::SpeakerOutputFilter speaker_output_filter{};
  std::optional<domain::SpeakerOutputFilter> initial_speaker_output_filter{};

  bool operator==(const StoredMixedSourceSettings&) const = default;
};
const json::RecordDesc& json_describe(json::Tag<StoredMixedSourceSettings>);

struct StoredMixedSourceOutcome {
  domain::TranscriptSource source{};
  std::uint64_t started_at_unix_ms = 0;
  bool operator==(const StoredMixedSourceOutcome&) const = default;
};
const json::RecordDesc& json_describe(json::Tag<StoredMixedSourceOutcome>);

struct StoredRunMetadata {
  std::optional<json::Value> origin{};
  std::optional<json::Value> title_generation{};
  std::optional<std::string> last_summary_error{};
  std::optional<std::string> title{};
  std::optional<std::string> display_title{};
  std::optional<domain::CalendarEventOrigin> calendar_event{};
  std::optional<std::string> summary{};
  std::vector<ports::TranscriptOutlineEntry> outline{};
  std::optional<std::string> mode{};
  std::optional<std::uint64_t> started_at_unix_ms{};
  std::optional<std::uint64_t> recording_duration_ms{};
  std::optional<std::string> transcription_model{};
  std::optional<std::string> transcription_language{};
  std::vector<std::string> transcription_keywords{};
  std::optional<std::string> fixed_speaker{};
  std::optional<std::vector<std::string>> known_speakers{};
  std::optional<domain::SpeakerCandidates> speaker_identification{};
  std::optional<std::uint64_t> diarization_max_speakers{};
  domain::SpeakerOutputFilter speaker_output_filter{};
  std::optional<domain::SpeakerOutputFilter> initial_speaker_output_filter{};
  std::optional<std::vector<StoredMixedSourceSettings>> source_settings{};
  std::optional<std::vector<StoredMixedSourceOutcome>> source_outcomes{};

  bool operator==(const StoredRunMetadata&) const = default;
};
const json::RecordDesc& json_describe(json::Tag<StoredRunMetadata>);

struct StoredSourceMetadata {
  std::uint64_t started_at_unix_ms = 0;
  std::uint64_t recording_duration_ms = 0;
  bool operator==(const StoredSourceMetadata&) const = default;
};
const json::RecordDesc& json_describe(json::Tag<StoredSourceMetadata>);

struct StoredFinalSegment {
  std::string speaker_id{};
  std::uint64_t start_ms = 0;
  std::uint64_t end_ms = 0;
  std::string text{};
  bool operator==(const StoredFinalSegment&) const = default;
};
const json::RecordDesc& json_describe(json::Tag<StoredFinalSegment>);

}  // namespace vd::adapters
