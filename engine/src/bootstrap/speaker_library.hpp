#pragma once
// The registered voices that a transcription may identify, read the way the transcribe
// command needs them: each registered speaker has a WAV sample `<id>.wav` in `speakers`
// under the audio storage root and an embedding `<id>.embedding.json` in `speakers` under
// the storage root. This is the reading side only; registering, renaming and removing
// voices belong to the voice library commands.

#include <filesystem>
#include <string>
#include <vector>

#include "application/ports/transcriber.hpp"
#include "common/result.hpp"
#include "domain/speech.hpp"

namespace vd::bootstrap {

struct SpeakerStoreError {
  std::string message;  // display text: a kind's prefix and the detail
  const std::string& text() const { return message; }
};

class SpeakerStore {
 public:
  // Touches nothing on disk.
  static SpeakerStore open(const std::filesystem::path& storage_root, const std::filesystem::path& audio_root);

  // The ids of all samples (stems of the `.wav` entries), byte-wise ascending; empty when
  // the sample folder does not exist.
  Result<std::vector<std::string>, SpeakerStoreError> list_samples() const;
  Result<ports::KnownSpeakerSample, SpeakerStoreError> read_sample(const std::string& speaker_id) const;
  Result<domain::KnownSpeakerEmbedding, SpeakerStoreError> read_embedding(const std::string& speaker_id) const;

 private:
  SpeakerStore(std::filesystem::path speaker_dir, std::filesystem::path sample_dir)
      : speaker_dir_(std::move(speaker_dir)), sample_dir_(std::move(sample_dir)) {}

  std::filesystem::path speaker_dir_;
  std::filesystem::path sample_dir_;
};

// "invalid speaker ID: <id>" for an id that cannot name a registered speaker's files.
Result<void, SpeakerStoreError> validate_speaker_id(const std::string& speaker_id);

}  // namespace vd::bootstrap
