#pragma once
// The read side of the conversation library: the list store port, the records it returns,
// and the query segment form of a run's final transcript.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "application/ports/title_generator.hpp"
#include "common/json.hpp"
#include "common/result.hpp"
#include "domain/calendar.hpp"
#include "domain/merge_records.hpp"
#include "domain/speaker_candidates.hpp"
#include "domain/speech.hpp"
#include "domain/transcription_preset.hpp"

namespace vd::ports {

// One failed capture of a run.
struct FailedCapture {
  std::optional<std::string> error;
  std::string source;  // source key
  uint64_t capture_index = 0;
  std::optional<uint64_t> start_unix_ms;
  std::optional<uint64_t> duration_ms;

  bool operator==(const FailedCapture&) const = default;
};

// The failure summary of a run whose captures did not all transcribe.
struct TranscriptionFailure {
  uint64_t failed = 0;
  uint64_t total = 0;
  bool retryable = false;
  std::optional<std::string> reason;
  std::vector<FailedCapture> captures;

  bool operator==(const TranscriptionFailure&) const = default;
};

enum class TranscriptionRunStatus { Completed, Failed, Incomplete, InconsistentData };

// One saved run as the library lists it.
struct TranscriptionListEntry {
  std::string run_id;
  std::string title;  // the effective title
  std::optional<std::string> generated_title;
  std::optional<domain::CalendarEventOrigin> calendar_event;
  std::optional<uint64_t> started_at_unix_ms;
  std::optional<uint64_t> duration_ms;
  std::vector<std::string> speaker_display_names;
  TranscriptionRunStatus status = TranscriptionRunStatus::Completed;
  std::optional<std::string> summary_error;  // why the last summary generation failed
  std::optional<TranscriptionFailure> transcription_failure;

  bool operator==(const TranscriptionListEntry&) const = default;
};

struct TranscriptionRunMetadata {
  TranscriptionListEntry entry;
  std::optional<std::string> summary;
  std::vector<TranscriptOutlineEntry> outline;

  bool operator==(const TranscriptionRunMetadata&) const = default;
};

// The saved settings of one source of a run.
struct TranscriptionSourceSettings {
  std::string source;  // source key
  std::string transcription_model;
  std::string transcription_language;
  std::vector<std::string> transcription_keywords;
  std::optional<std::string> fixed_speaker;
  std::vector<std::string> known_speakers;
  std::optional<domain::SpeakerCandidates> speaker_identification;
  std::optional<uint64_t> diarization_max_speakers;
  domain::SpeakerOutputFilter speaker_output_filter;
  domain::SpeakerOutputFilter initial_speaker_output_filter;

  bool operator==(const TranscriptionSourceSettings&) const = default;
};

struct TranscriptionAudioFile {
  std::string source;  // source key
  uint64_t capture_index = 0;
  std::filesystem::path path;
  std::optional<uint64_t> start_unix_ms;
  std::optional<uint64_t> duration_ms;

  bool operator==(const TranscriptionAudioFile&) const = default;
};

// The execution record of a run as saved in its metadata file; read from the whole file's
// object, so other keys are ignored.
struct RunExecutionMetadata {
  std::optional<domain::ProcessingSnapshot> processing;
  std::vector<json::Value> corrections;
  std::optional<json::Value> start_conditions;  // as stored
  bool summary_export_pending = false;
};

struct TranscriptionListStoreError {
  enum class Kind { ReadRuns, ReadRun, ParseRun, RunNotFound, FinalTranscriptNotFound };

  Kind kind = Kind::ReadRun;
  std::string cause;

  static TranscriptionListStoreError read_runs(std::string c) { return {Kind::ReadRuns, std::move(c)}; }
  static TranscriptionListStoreError read_run(std::string c) { return {Kind::ReadRun, std::move(c)}; }
  static TranscriptionListStoreError parse_run(std::string c) { return {Kind::ParseRun, std::move(c)}; }
  static TranscriptionListStoreError run_not_found(std::string c) { return {Kind::RunNotFound, std::move(c)}; }
  static TranscriptionListStoreError final_transcript_not_found(std::string c) {
    return {Kind::FinalTranscriptNotFound, std::move(c)};
  }

  // The kind's fixed prefix followed by the cause.
  std::string text() const;

  bool operator==(const TranscriptionListStoreError&) const = default;
};

// One utterance of a run's final transcript with its speaker's current display name. JSON:
// one flat object, the segment's keys followed by "speaker_display_name".
struct QuerySegment {
  domain::SourcedTranscriptSegment segment;
  std::string speaker_display_name;

  bool operator==(const QuerySegment&) const = default;
};

// Looks through one run's final transcript while the library list reads it: every segment's
// times and text, and the whole segment only when asked for. One visitor serves one run and
// is called from one thread at a time.
class FinalSegmentVisitor {
 public:
  virtual ~FinalSegmentVisitor() = default;
  // Each segment in the order the store holds them; true asks for it whole through `take`.
  virtual bool wants(std::uint64_t start_ms, std::uint64_t end_ms, std::string_view text) = 0;
  virtual void take(QuerySegment segment) = 0;
  // The transcript is not readable as query segments (the error `final_query_segments` would
  // give); nothing more comes.
  virtual void fail(TranscriptionListStoreError error) = 0;
};

// The saved runs of the conversation library. Runs are addressed by run id.
class TranscriptionListStore {
 public:
  template <class T>
  using R = Result<T, TranscriptionListStoreError>;

  virtual ~TranscriptionListStore() = default;

  // One entry per saved run, in no particular order; reads metadata only.
  virtual R<std::vector<TranscriptionListEntry>> list_entries() = 0;
  virtual R<TranscriptionRunMetadata> run_metadata(const std::string& run_id) = 0;
  virtual R<std::filesystem::path> run_path(const std::string& run_id) = 0;
  virtual R<std::vector<std::string>> sources(const std::string& run_id) = 0;
  virtual R<std::vector<std::string>> relabel_sources(const std::string& run_id) = 0;
  virtual R<bool> has_final_transcript(const std::string& run_id) = 0;
  virtual R<std::optional<std::filesystem::path>> final_transcript_path(const std::string& run_id) = 0;
  // One QuerySegment JSON object per line, display names filled in.
  virtual R<std::string> read_final_jsonl(const std::string& run_id) = 0;
  virtual R<std::string> format_final_text(const std::string& run_id, bool absolute_times) = 0;
  virtual R<std::vector<TranscriptionSourceSettings>> source_settings(const std::string& run_id) = 0;
  virtual R<std::map<std::string, std::string>> speaker_display_names(
      const std::vector<std::string>& speaker_ids) = 0;
  virtual R<std::vector<TranscriptionAudioFile>> audio_files(const std::string& run_id) = 0;
  virtual R<bool> has_echo_cancellation(const std::string& run_id) = 0;
  virtual R<RunExecutionMetadata> execution_metadata(const std::string& run_id) = 0;
  // The run's final transcript parsed, sorted stably by start, then end, with display names;
  // empty when the run has no final transcript. This form reads it through read_final_jsonl;
  // a store may read its files more directly, with the same results and errors.
  virtual R<std::vector<QuerySegment>> final_query_segments(const std::string& run_id);
  // `list_entries`; a store that reads each run's final transcript while it lists may also hand
  // it to the visitor that `visitor_for(run id)` returns (none: not wanted), so that it is read
  // once. `visitor_for` may be called from several threads at once. A run whose visitor was
  // never called for is left to `final_query_segments`; this form visits none.
  virtual R<std::vector<TranscriptionListEntry>> list_entries_visiting(
      const std::function<FinalSegmentVisitor*(const std::string& run_id)>& visitor_for);
  // The runs a search looks through: one entry per run with a final transcript, whose run id,
  // title, start and duration are those `list_entries` gives (its other fields may be left
  // unset). This form is `list_entries`; a store may read less of each run for it.
  virtual R<std::vector<TranscriptionListEntry>> list_transcribed_entries();
  // Hands the final transcript of each run in `run_ids`, and of no other, to the visitor that
  // `visitor_for(run id)` returns, as `list_entries_visiting` does; a run that cannot be read is
  // reported to its visitor's `fail`, a run without a final transcript is not visited. This
  // form reads them one after another; a store may read several at once.
  virtual void visit_final_transcripts(
      const std::vector<std::string>& run_ids,
      const std::function<FinalSegmentVisitor*(const std::string& run_id)>& visitor_for);
};

const json::RecordDesc& json_describe(json::Tag<FailedCapture>);
const json::RecordDesc& json_describe(json::Tag<TranscriptionFailure>);
const json::RecordDesc& json_describe(json::Tag<RunExecutionMetadata>);
const json::RecordDesc& json_describe(json::Tag<QuerySegment>);

}  // namespace vd::ports
