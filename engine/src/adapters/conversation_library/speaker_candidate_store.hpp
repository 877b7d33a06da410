#pragma once
// The file side of unknown-speaker candidates: a conversation's saved captures with their audio,
// and preview clips written into a private per-user folder. The preview folder and the run's
// folder inside it are created 0700 and checked to be real folders owned by this user before a
// clip is written; clips are opened without following links.

#include <filesystem>
#include <optional>

#include "application/ports/speaker_candidate_store.hpp"
#include "platform/paths/environment.hpp"

namespace vd::adapters {

class FileSystemSpeakerCandidateStore final : public ports::SpeakerCandidateStore {
 public:
  FileSystemSpeakerCandidateStore(std::filesystem::path text_root, std::filesystem::path audio_root,
                                  std::filesystem::path preview_dir)
      : text_root_(std::move(text_root)), audio_root_(std::move(audio_root)), preview_dir_(std::move(preview_dir)) {}

  // Where previews go: "viduza-dazo/speaker-candidates" in $XDG_RUNTIME_DIR when that is an
  // absolute path, else in the user's cache folder.
  static std::filesystem::path preview_directory(const platform::Environment& env);

  Result<std::filesystem::path, ports::SpeakerCandidateStoreError> write_preview(
      const std::string& run_id, const std::string& file_stem, const std::vector<std::uint8_t>& wav) override;
  Result<std::vector<ports::StoredSpeakerCandidateCapture>, ports::SpeakerCandidateStoreError> read_candidate_captures(
      const std::string& run_id) override;

 private:
  std::filesystem::path text_root_;
  std::filesystem::path audio_root_;
  std::filesystem::path preview_dir_;
};

}  // namespace vd::adapters
