#pragma once
// The voice library on disk. `speakers` under the storage root holds names.json, one
// `<id>.embedding.json` per speaker and the `<id>.replacement.json` backups of replacements in
// progress; `speakers` under the audio storage root holds one `<id>.wav` per speaker. Every
// operation runs under the speaker-names lock and first puts back any replacement that a
// crashed or failed process left half done, so no reader ever sees a mixed sample pair.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "adapters/conversation_library/speaker_names.hpp"
#include "application/ports/speaker_store.hpp"
#include "application/ports/transcriber.hpp"
#include "common/result.hpp"
#include "domain/speech.hpp"

namespace vd::adapters {

class FileSystemSpeakerStore final : public ports::SpeakerStore {
 public:
  using Error = ports::SpeakerStoreError;

  // Touches nothing on disk.
  FileSystemSpeakerStore(const std::filesystem::path& storage_root, const std::filesystem::path& audio_root)
      : speaker_dir_(storage_root / "speakers"), sample_dir_(audio_root / "speakers") {}

  Result<ports::KnownSpeakerSample, Error> read_sample(const std::string& speaker_id) override;
  Result<std::vector<std::string>, Error> list_samples() override;
  Result<void, Error> create_sample(const std::string& speaker_id, const std::string& display_name,
                                    const std::vector<std::uint8_t>& wav,
                                    const domain::KnownSpeakerEmbedding& embedding) override;
  Result<void, Error> remove_sample(const std::string& speaker_id) override;
  Result<domain::KnownSpeakerEmbedding, Error> read_embedding(const std::string& speaker_id) override;
  Result<void, Error> rename_speaker(const std::string& speaker_id, const std::string& display_name) override;
  Result<void, Error> replace_sample(const std::string& speaker_id, const std::vector<std::uint8_t>& wav,
                                     const domain::KnownSpeakerEmbedding& embedding) override;
  Result<std::vector<ports::SpeakerSampleEntry>, Error> list_sample_entries() override;

  // Makes again from its sample, in one run of `embedder`, every embedding whose model `retired`
  // names (a model the embedder no longer makes, whose vectors mean nothing beside the ones it
  // makes now), and stores it in place of the old one. A voice the embedder still answers with a
  // retired model keeps its embedding. Returns the speakers whose embeddings were made again; an
  // embedder failure names the first of them and changes nothing.
  Result<std::vector<std::string>, Error> refresh_embeddings(ports::SpeakerEmbedder& embedder,
                                                            const std::function<bool(std::string_view)>& retired);

  const std::filesystem::path& speaker_dir() const { return speaker_dir_; }
  const std::filesystem::path& sample_dir() const { return sample_dir_; }

  // The operations below expect the speaker-names lock to be held.
  Result<std::filesystem::path, Error> sample_path(const std::string& speaker_id) const;
  Result<std::filesystem::path, Error> embedding_path(const std::string& speaker_id) const;
  Result<std::filesystem::path, Error> existing_sample_path(const std::string& speaker_id) const;
  Result<std::vector<ports::SpeakerSampleEntry>, Error> list_sample_entries_unlocked() const;
  Result<domain::KnownSpeakerEmbedding, Error> read_embedding_unlocked(const std::string& speaker_id) const;
  Result<void, Error> create_sample_locked(const std::string& speaker_id, const std::string& display_name,
                                           const std::vector<std::uint8_t>& wav,
                                           const domain::KnownSpeakerEmbedding& embedding,
                                           const std::optional<RegistrationOrigin>& origin, SpeakerNames& registry);
  // Restores every interrupted replacement found in the speaker folder.
  Result<void, Error> recover_replacements() const;

 private:
  std::filesystem::path speaker_dir_;
  std::filesystem::path sample_dir_;
};

namespace speaker_store {

// The embedding file's text: pretty, two-space indent, one vector element a line, no final
// line feed.
std::string embedding_text(const domain::KnownSpeakerEmbedding& embedding);

}  // namespace speaker_store

}  // namespace vd::adapters
