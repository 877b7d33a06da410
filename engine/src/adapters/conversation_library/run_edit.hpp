#pragma once
// The edits of a saved conversation that the library offers: a user-chosen title, deletion of
// the run with its audio, and the export of its summary.md. Each takes the run lock
// exclusively without waiting, so a run that a transcription, retry or relabel holds is
// refused at once as active.

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "application/ports/transcription_run_store.hpp"
#include "common/result.hpp"

namespace vd::adapters {

class FileSystemTranscriptionRunEditor final : public ports::TranscriptionRunTitleStore,
                                               public ports::TranscriptionRunDeleteStore,
                                               public ports::TranscriptionSummaryStore {
 public:
  // `text_root` holds runs/ and speakers/; `audio_root` holds the runs' audio under runs/.
  FileSystemTranscriptionRunEditor(std::filesystem::path text_root, std::filesystem::path audio_root)
      : text_root_(std::move(text_root)), audio_root_(std::move(audio_root)) {}

  // Stores the trimmed title as the run's display_title, then refreshes summary.md.
  Result<void, ports::TranscriptionRunTitleStoreError> rename_title(const std::string& run_id,
                                                                    const std::string& title) override;
  // Moves the run's audio and text folders under .deleted-runs (rolled back when the second
  // move fails), then removes them.
  Result<void, ports::TranscriptionRunDeleteStoreError> delete_run(const std::string& run_id) override;
  // Rewrites summary.md and clears the pending export mark; returns the path of summary.md.
  Result<std::filesystem::path, ports::TranscriptionSummaryStoreError> export_summary(
      const std::string& run_id) override;

 private:
  std::filesystem::path text_root_;
  std::filesystem::path audio_root_;
};

namespace run_delete {

using Error = ports::TranscriptionRunDeleteStoreError;

// A free <root>/.deleted-runs/<run id>-<process id>-<n> for n in 0..99; creates .deleted-runs.
Result<std::filesystem::path, Error> deletion_staging_path(const std::filesystem::path& root,
                                                           const std::string& run_id);

// Moves the audio folder (when given) and then the text folder to their staging paths. When
// the text move fails the audio folder is moved back; a failed move back is a restore failure.
Result<void, Error> isolate_run_dirs(
    const std::filesystem::path& text_dir, const std::filesystem::path& text_staging,
    const std::optional<std::pair<std::filesystem::path, std::filesystem::path>>& audio);

}  // namespace run_delete

}  // namespace vd::adapters
