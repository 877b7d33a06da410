#include "application/ports/speaker_store.hpp"

namespace vd::ports {

std::string SpeakerStoreError::text() const {
  const char* prefix = "";
  switch (kind) {
    case Kind::CreateDirectory: prefix = "failed to create speaker storage directory: "; break;
    case Kind::NameRegistry: prefix = "speaker name registry failed: "; break;
    case Kind::InvalidDisplayName: prefix = "invalid speaker display name: "; break;
    case Kind::InvalidSpeakerId: prefix = "invalid speaker ID: "; break;
    case Kind::SampleExists: prefix = "speaker sample already exists: "; break;
    case Kind::ReservedByHistory: prefix = "speaker ID is reserved by history: "; break;
    case Kind::SampleNotFound: prefix = "speaker sample was not found: "; break;
    case Kind::WriteSample: prefix = "failed to write speaker sample: "; break;
    case Kind::WriteEmbedding: prefix = "failed to write speaker embedding: "; break;
    case Kind::ReadSample: prefix = "failed to read speaker sample: "; break;
    case Kind::ReadEmbedding: prefix = "failed to read speaker embedding: "; break;
    case Kind::DeleteSample: prefix = "failed to delete speaker sample: "; break;
    case Kind::ListSamples: prefix = "failed to list speaker samples: "; break;
  }
  return prefix + text_value;
}

}  // namespace vd::ports
