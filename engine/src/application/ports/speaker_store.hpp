#pragma once
// Errors of the voice library: registered speakers' samples, embeddings and names.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "application/ports/transcriber.hpp"
#include "common/result.hpp"
#include "domain/speech.hpp"

namespace vd::ports {

struct SpeakerStoreError {
  enum class Kind {
    CreateDirectory,
    NameRegistry,
    InvalidDisplayName,
    InvalidSpeakerId,
    SampleExists,
    ReservedByHistory,
    SampleNotFound,
    WriteSample,
    WriteEmbedding,
    ReadSample,
    ReadEmbedding,
    DeleteSample,
    ListSamples,
  };

  Kind kind = Kind::NameRegistry;
  std::string text_value;

  // The kind's prefix followed by the text.
  std::string text() const;

  bool operator==(const SpeakerStoreError&) const = default;
};

// One registered sample as listed.
struct SpeakerSampleEntry {
  std::string speaker_id{};
  std::string display_name{};
  std::filesystem::path sample_path{};

  bool operator==(const SpeakerSampleEntry&) const = default;
};

// The voice library: each registered speaker's WAV sample, voice embedding and display name.
class SpeakerStore {
 public:
  virtual ~SpeakerStore() = default;
  virtual Result<KnownSpeakerSample, SpeakerStoreError> read_sample(const std::string& speaker_id) = 0;
  // The speaker ids of all samples, in the order of `list_sample_entries`.
  virtual Result<std::vector<std::string>, SpeakerStoreError> list_samples() = 0;
  virtual Result<void, SpeakerStoreError> create_sample(const std::string& speaker_id,
                                                        const std::string& display_name,
                                                        const std::vector<std::uint8_t>& wav,
                                                        const domain::KnownSpeakerEmbedding& embedding) = 0;
  virtual Result<void, SpeakerStoreError> remove_sample(const std::string& speaker_id) = 0;
  virtual Result<domain::KnownSpeakerEmbedding, SpeakerStoreError> read_embedding(const std::string& speaker_id) = 0;
  virtual Result<void, SpeakerStoreError> rename_speaker(const std::string& speaker_id,
                                                         const std::string& display_name) = 0;
  // Swaps sample and embedding together; the display name stays.
  virtual Result<void, SpeakerStoreError> replace_sample(const std::string& speaker_id,
                                                         const std::vector<std::uint8_t>& wav,
                                                         const domain::KnownSpeakerEmbedding& embedding) = 0;
  // Sorted by speaker id, byte-wise.
  virtual Result<std::vector<SpeakerSampleEntry>, SpeakerStoreError> list_sample_entries() = 0;
};

}  // namespace vd::ports
