#pragma once
// The read side of the conversation library over the run folders on disk: the library list,
// one run's details, settings, audio and final transcript, and the run-folder operations the
// other library stores share. It never writes and keeps no state beyond its two roots.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "adapters/conversation_library/run_records.hpp"
#include "adapters/conversation_library/speaker_names.hpp"
#include "application/ports/transcription_list_store.hpp"
#include "domain/merge_records.hpp"

namespace vd::adapters {

class FileSystemTranscriptionListStore final : public ports::TranscriptionListStore {
 public:
  using Error = ports::TranscriptionListStoreError;

  // `text_root` holds runs/ and speakers/; `audio_root` holds the runs' audio under runs/.
  static FileSystemTranscriptionListStore new_with_audio_root(std::filesystem::path text_root,
                                                              std::filesystem::path audio_root);

  const std::filesystem::path& text_root() const { return text_root_; }
  const std::filesystem::path& audio_root() const { return audio_root_; }

  // ---- shared run-folder operations
  R<std::filesystem::path> ensure_run_dir(const std::string& run_id) const;
  R<SpeakerNames> speaker_names() const;
  // The run read in full, or nothing when the folder holds no run. On failure `failed_file`,
  // when given, receives the run file the failure came from (relative to the run folder).
  // `visitor`, when given, looks through the final transcript as it is read. With
  // `with_failure_summary` the entry also carries the library list's failure counts.
  R<std::optional<ports::TranscriptionRunMetadata>> read_entry(const std::filesystem::path& run_dir,
                                                              const std::string& run_id, const SpeakerNames& names,
                                                              std::string* failed_file = nullptr,
                                                              ports::FinalSegmentVisitor* visitor = nullptr,
                                                              bool with_failure_summary = false) const;
  // Hands each segment line of the run's final transcript to `visitor`; `names` is asked for
  // at the first one. False when a line was no query segment (the visitor was told why); a
  // missing transcript visits nothing.
  R<bool> visit_final_transcript(const std::filesystem::path& run_dir,
                                 const std::function<R<const SpeakerNames*>()>& names,
                                 ports::FinalSegmentVisitor& visitor) const;
  // (start, length) of the run from its sources' metadata files.
  R<std::optional<std::pair<std::uint64_t, std::uint64_t>>> read_source_timing(
      const std::filesystem::path& run_dir) const;
  R<bool> has_source_metadata(const std::filesystem::path& run_dir) const;
  R<bool> has_source_merged_segments(const std::filesystem::path& run_dir) const;
  // Whether an empty final transcript is the run's whole result: the metadata records a speaker
  // output filter, or the finished run recognized no speech in any source. `exists` tells
  // whether the run has metadata.
  R<bool> empty_transcript_is_final(const std::filesystem::path& run_dir, bool* exists = nullptr) const;
  static R<bool> source_merged_has_segments(const std::filesystem::path& path);
  R<std::vector<ports::TranscriptionSourceSettings>> read_source_settings(const std::string& run_id);
  // The same from the text of the run's metadata given by the caller.
  R<std::vector<ports::TranscriptionSourceSettings>> source_settings_from_metadata(const std::string& run_id,
                                                                                 std::string_view metadata_text);
  static std::optional<std::uint64_t> capture_index_from_audio_path(const std::filesystem::path& path);
  // The start of a run's final transcript whose earliest segment starts at `earliest_ms`: that
  // time when it is an absolute one, else the start written in the run id.
  static std::uint64_t final_transcript_started_at(std::uint64_t earliest_ms, const std::string& run_id);

  // ---- renderers of a final transcript
  // One line per segment of a sorted, non-empty list; relative times from the first start.
  static std::string format_final_segments_text(const std::vector<domain::SourcedTranscriptSegment>& segments,
                                                const std::vector<std::string>& fixed_speaker_sources,
                                                const SpeakerNames& names);
  static R<std::string> format_final_segments_absolute_text(
      const std::vector<domain::SourcedTranscriptSegment>& segments,
      const std::vector<std::string>& fixed_speaker_sources, const SpeakerNames& names);
  // Local "YYYY-MM-DD HH:MM:SS" of a Unix millisecond time, with the offset in effect then.
  static R<std::string> absolute_segment_time(std::uint64_t unix_ms);

  // ---- the library port
  R<std::vector<ports::TranscriptionListEntry>> list_entries() override;
  // Reads each run's final transcript once, for the entry and the run's visitor together.
  R<std::vector<ports::TranscriptionListEntry>> list_entries_visiting(
      const std::function<ports::FinalSegmentVisitor*(const std::string& run_id)>& visitor_for) override;
  // Reads each run's metadata, and its final transcript only where the metadata lacks the
  // start or the duration.
  R<std::vector<ports::TranscriptionListEntry>> list_transcribed_entries() override;
  // Reads the runs on several threads.
  void visit_final_transcripts(
      const std::vector<std::string>& run_ids,
      const std::function<ports::FinalSegmentVisitor*(const std::string& run_id)>& visitor_for) override;
  R<ports::TranscriptionRunMetadata> run_metadata(const std::string& run_id) override;
  R<std::filesystem::path> run_path(const std::string& run_id) override;
  R<std::vector<std::string>> sources(const std::string& run_id) override;
  R<std::vector<std::string>> relabel_sources(const std::string& run_id) override;
  R<bool> has_final_transcript(const std::string& run_id) override;
  R<std::optional<std::filesystem::path>> final_transcript_path(const std::string& run_id) override;
  R<std::string> read_final_jsonl(const std::string& run_id) override;
  R<std::string> format_final_text(const std::string& run_id, bool absolute_times) override;
  R<std::vector<ports::TranscriptionSourceSettings>> source_settings(const std::string& run_id) override;
  R<std::map<std::string, std::string>> speaker_display_names(const std::vector<std::string>& speaker_ids) override;
  R<std::vector<ports::TranscriptionAudioFile>> audio_files(const std::string& run_id) override;
  R<bool> has_echo_cancellation(const std::string& run_id) override;
  R<ports::RunExecutionMetadata> execution_metadata(const std::string& run_id) override;
  // Reads transcript.jsonl once, streaming, certifying common lines with the fast scanner.
  R<std::vector<ports::QuerySegment>> final_query_segments(const std::string& run_id) override;

 private:
  // Every run folder read by `read` (nothing: not a run), on several threads, in folder order;
  // the first failure in that order fails the listing, named with its run and file.
  R<std::vector<ports::TranscriptionListEntry>> list_runs(
      const std::function<R<std::optional<ports::TranscriptionListEntry>>(
          const std::filesystem::path& run_dir, const std::string& run_id, const SpeakerNames& names,
          std::string* failed_file)>& read);

  FileSystemTranscriptionListStore(std::filesystem::path text_root, std::filesystem::path audio_root)
      : text_root_(std::move(text_root)), audio_root_(std::move(audio_root)) {}

  std::filesystem::path text_root_;
  std::filesystem::path audio_root_;
};

}  // namespace vd::adapters
