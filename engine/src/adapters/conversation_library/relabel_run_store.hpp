#pragma once
// The run folder as a relabel sees it. A run view (no source) rewrites the run's final
// transcript, title, summary and outline; a source view reads one source's captures with
// their audio and rewrites the captures and the source's merged transcript. All views made
// from one opening share the run lock, which is released when the last of them is dropped.
// Nothing is cached: every operation reads the files anew.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "adapters/run_store/run_layout.hpp"
#include "adapters/run_store/run_metadata.hpp"
#include "application/ports/relabel.hpp"
#include "common/file_lock.hpp"
#include "common/json.hpp"
#include "common/result.hpp"
#include "domain/source.hpp"
#include "domain/speaker_candidates.hpp"
#include "domain/speech.hpp"

namespace vd::adapters {

class FileSystemRelabelRunStore final : public ports::RelabelRunStore, public ports::RelabelOutputStore {
 public:
  using Error = ports::RelabelRunStoreError;

  // Takes the run lock, exclusive or shared, waiting for it.
  static Result<FileSystemRelabelRunStore, Error> open(const std::filesystem::path& text_root,
                                                       const std::filesystem::path& audio_root,
                                                       const std::string& run_id, bool exclusive);
  // `open` with the exclusive lock: how a relabel opens a run.
  static Result<FileSystemRelabelRunStore, Error> open_for_relabel(const std::filesystem::path& text_root,
                                                                   const std::filesystem::path& audio_root,
                                                                   const std::string& run_id);
  // A run view over a lock the caller already holds (or none).
  static FileSystemRelabelRunStore with_lock(const std::filesystem::path& text_root,
                                             const std::filesystem::path& audio_root, const std::string& run_id,
                                             std::shared_ptr<FileLock> lock);

  // A view of `source` in the same run, sharing the lock.
  FileSystemRelabelRunStore for_source(const domain::TranscriptSource& source) const;

  // The run's sources whose captures folder and audios folder both exist, in stored order.
  static Result<std::vector<domain::TranscriptSource>, Error> available_sources(
      const std::filesystem::path& text_root, const std::filesystem::path& audio_root, const std::string& run_id);

  // The index of a capture record named capture-<digits>.json; none for any other name.
  static std::optional<std::uint64_t> capture_index_from_path(const std::filesystem::path& path);

  Result<StoredSourceMetadata, Error> read_source_metadata() const;

  // Records new speaker settings of `source` in the run's metadata.json, with a correction entry.
  Result<void, Error> rewrite_speaker_settings(const domain::TranscriptSource& source,
                                               const domain::SpeakerOutputFilter& output_filter,
                                               const std::optional<std::string>& fixed_speaker,
                                               const std::vector<std::string>& known_speakers,
                                               std::optional<std::uint64_t> diarization_max_speakers,
                                               const std::optional<domain::SpeakerCandidates>& identification) const;
  // Keeps the first filter in initial_speaker_output_filter, then sets the new one.
  static void update_output_filter(json::Object& settings, const domain::SpeakerOutputFilter& output_filter);

  const std::string& run_id() const { return run_id_; }
  const std::filesystem::path& run_dir() const { return run_dir_; }
  const std::optional<SessionPaths>& source_paths() const { return source_; }

  // ---- per source
  Result<std::vector<ports::StoredRelabelCapture>, Error> read_captures() override;
  Result<void, Error> rewrite_captures(const std::vector<ports::StoredRelabelCapture>& captures) override;
  Result<void, Error> rewrite_merged_segments(const std::vector<domain::MergedTranscriptSegment>& segments) override;

  // ---- per run
  Result<void, Error> rewrite_final_segments(const std::vector<domain::SourcedTranscriptSegment>& segments) override;
  Result<std::uint64_t, Error> read_run_started_at_unix_ms() override;
  Result<std::vector<ports::StoredSourceMergedSegments>, Error> read_source_merged_segments() override;
  Result<void, Error> rewrite_final_metadata_title(const std::optional<std::string>& title,
                                                   const std::optional<std::string>& summary,
                                                   const std::vector<ports::TranscriptOutlineEntry>& outline,
                                                   const ports::TranscriptTitleGenerationMetadata& generation) override;

 private:
  FileSystemRelabelRunStore(std::filesystem::path text_root, std::filesystem::path audio_root, std::string run_id,
                            std::shared_ptr<FileLock> lock);

  std::filesystem::path text_root_;
  std::filesystem::path audio_root_;
  std::string run_id_;
  std::filesystem::path run_dir_;
  std::filesystem::path audio_run_dir_;
  std::shared_ptr<FileLock> lock_;
  std::optional<SessionPaths> source_{};
  std::filesystem::path final_transcript_path_;
};

}  // namespace vd::adapters
