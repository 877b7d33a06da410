#pragma once
// Errors of the voice library: registered speakers' samples, embeddings and names.

#include <string>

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

}  // namespace vd::ports
