#pragma once
// What display alignment of a saved conversation reads and keeps: the run's final transcript,
// the local drafts recorded over the same time (with a key that changes whenever they do) and
// the cache display-alignment.json, saved only while the transcript is unchanged.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "application/ports/transcript_alignment_store.hpp"
#include "common/file_lock.hpp"
#include "common/result.hpp"

namespace vd::adapters {

class FileSystemTranscriptAlignmentStore final : public ports::TranscriptAlignmentStore {
 public:
  // Takes the run lock shared (waiting for an exclusive holder), then checks the run.
  static Result<FileSystemTranscriptAlignmentStore, ports::AlignmentError> open(
      const std::filesystem::path& root, const std::filesystem::path& recording_root, const std::string& run_id);

  R<std::vector<domain::SourcedTranscriptSegment>> transcript() override;
  R<std::optional<domain::TranscriptAlignment>> cached() override;
  R<std::optional<ports::AlignmentDrafts>> drafts(const std::vector<domain::SourcedTranscriptSegment>& segments) override;
  R<void> save(const domain::TranscriptAlignment& alignment) override;

 private:
  FileSystemTranscriptAlignmentStore(std::filesystem::path run_dir, std::filesystem::path recording_root,
                                     std::shared_ptr<FileLock> run_lock, bool echo_cancelled)
      : run_dir_(std::move(run_dir)),
        recording_root_(std::move(recording_root)),
        run_lock_(std::move(run_lock)),
        echo_cancelled_(echo_cancelled) {}

  std::filesystem::path run_dir_;
  std::filesystem::path recording_root_;  // holds index.sqlite3
  std::shared_ptr<FileLock> run_lock_;
  bool echo_cancelled_ = false;  // microphone drafts do not match echo-cancelled audio
};

}  // namespace vd::adapters
