#include "application/ports/transcription_retry_store.hpp"

namespace vd::ports {

std::string RetryError::text() const {
  switch (kind) {
    case Kind::Storage: return message;
    case Kind::Busy: return "Conversation is being processed";
    case Kind::AudioUnreadable:
      return "Saved audio could not be read. Try again. If this continues, check the audio in its saved location.";
    case Kind::AudioNotFound:
      return "Saved audio was not found. If you moved it, return it to its saved location and retry.";
    case Kind::AudioAccessDenied: return "Access to the saved audio was denied. Check its read permissions and retry.";
    case Kind::AudioNotDownloaded: return "Saved audio is not on this computer yet. Download it in your file manager and retry.";
    case Kind::AudioIncomplete:
      return "Saved audio is incomplete or does not match its recorded duration. Restore the original audio and retry.";
    case Kind::NotRetryable: return message;
    case Kind::Failed: return message;
  }
  return message;
}

}  // namespace vd::ports
