#include "application/ports/transcriber.hpp"

namespace vd::ports {

std::string TranscriberError::text() const {
  switch (kind) {
    case Kind::Preprocessing: return "Audio preprocessing failed: " + message;
    case Kind::LoginRequired: return "asr_login_required: sign in from Settings > Account";
    case Kind::CredentialAccessFailed:
      return "credential_access_failed: retry and unlock the login keyring if your desktop asks for it; check "
             "Settings > Account if this continues";
    case Kind::Unavailable: return "asr_unavailable";
    case Kind::ResultUnknown: return "asr_result_unknown: the transcription result could not be confirmed";
    case Kind::RateLimited: return "asr_rate_limited";
    case Kind::InvalidInput: return "asr_invalid_input";
    case Kind::AccessDenied: return "asr_access_denied";
    case Kind::AlreadyRequested: return "asr_already_requested";
    case Kind::ProviderRejected: return "asr_provider_rejected";
    case Kind::AppleLocal: return "On-device transcription failed: " + message;
    case Kind::AppleModelTimeout: return "On-device model timed out after 300 seconds.";
    case Kind::HttpClient: return "failed to build http client: " + message;
    case Kind::InvalidSpeakerConfiguration: return "invalid speaker configuration: " + message;
    case Kind::SendRequest: return "failed to send transcription request: " + message;
    case Kind::ApiStatus: return "transcription api returned " + std::to_string(status) + ": " + body;
    case Kind::ParseResponse: return "failed to parse transcription response: " + message + "; body: " + body;
  }
  return message;
}

bool TranscriberError::is_access_failure() const {
  return kind == Kind::LoginRequired || kind == Kind::AccessDenied || kind == Kind::CredentialAccessFailed;
}

bool TranscriberError::is_fatal() const {
  return kind == Kind::AppleLocal || kind == Kind::HttpClient || kind == Kind::InvalidSpeakerConfiguration ||
         kind == Kind::ApiStatus || kind == Kind::ParseResponse;
}

SpeakerEmbedderError SpeakerEmbedderError::count_mismatch(std::size_t requested, std::size_t received) {
  return invalid_output("expected " + std::to_string(requested) + " embeddings, received " + std::to_string(received));
}

std::string SpeakerEmbedderError::text() const {
  switch (kind) {
    case Kind::Spawn: return "failed to spawn speaker embedder: " + message;
    case Kind::WriteInput: return "failed to write speaker embedder input: " + message;
    case Kind::ReadOutput: return "failed to read speaker embedder output: " + message;
    case Kind::ExitStatus: return "speaker embedder failed with " + message + ": " + stderr_text;
    case Kind::ParseOutput: return "failed to parse speaker embedder output: " + message;
    case Kind::InvalidOutput: return "invalid speaker embedder output: " + message;
  }
  return message;
}

std::string AudioClipperError::text() const {
  switch (kind) {
    case Kind::ReadSource: return "failed to read source wav: " + message;
    case Kind::SampleOutOfRange:
      return "requested sample exceeds source wav: requested_start_ms=" + std::to_string(requested_start_ms) +
             " requested_duration_ms=" + std::to_string(requested_duration_ms) +
             " available_duration_ms=" + std::to_string(available_duration_ms);
    case Kind::EncodeClip: return "failed to encode clipped wav: " + message;
  }
  return message;
}

}  // namespace vd::ports
