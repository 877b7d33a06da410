#pragma once
// Transcription ports: speech recognition of one capture, progress events, interruption,
// speaker embedding and audio clipping, with the records and errors that cross them.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "application/ports/recorded_audio.hpp"
#include "common/result.hpp"
#include "domain/language.hpp"
#include "domain/speech.hpp"

namespace vd::ports {

using TranscriptionLanguage = domain::TranscriptionLanguage;

// A registered speaker's voice sample, handed to transcribers with every request.
struct KnownSpeakerSample {
  std::string speaker_id{};
  std::vector<std::uint8_t> wav{};  // WAV file bytes

  bool operator==(const KnownSpeakerSample&) const = default;
};

class TranscriptionProgressReporter;

// What a transcriber is given for one capture window; valid only for the call.
struct CaptureTranscriptionRequest {
  const RecordedAudio& audio;
  const std::vector<KnownSpeakerSample>& known_speakers;
  std::string model;
  std::vector<std::string> keywords;
  TranscriptionProgressReporter& progress;
  std::optional<std::string> language;  // empty: automatic detection
  std::optional<std::filesystem::path> state_directory;
  bool plain_json_response = false;  // "json" when true, "diarized_json" when false
};

struct TranscriberError {
  enum class Kind {
    Preprocessing,
    LoginRequired,
    CredentialAccessFailed,
    Unavailable,
    ResultUnknown,
    RateLimited,
    InvalidInput,
    AccessDenied,
    AlreadyRequested,
    ProviderRejected,
    AppleLocal,
    AppleModelTimeout,
    HttpClient,
    InvalidSpeakerConfiguration,
    SendRequest,
    ApiStatus,
    ParseResponse,
  };

  Kind kind = Kind::Unavailable;
  std::string message{};      // Preprocessing, AppleLocal, HttpClient, InvalidSpeakerConfiguration,
                              // SendRequest; the error text of ParseResponse
  std::uint16_t status = 0;   // ApiStatus
  std::string body{};         // ApiStatus, ParseResponse

  static TranscriberError of(Kind k) { return {k, {}, 0, {}}; }
  static TranscriberError with_message(Kind k, std::string m) { return {k, std::move(m), 0, {}}; }
  static TranscriberError send_request(std::string m) { return with_message(Kind::SendRequest, std::move(m)); }
  static TranscriberError api_status(std::uint16_t s, std::string b) { return {Kind::ApiStatus, {}, s, std::move(b)}; }
  static TranscriberError parse_response(std::string error, std::string b) {
    return {Kind::ParseResponse, std::move(error), 0, std::move(b)};
  }

  std::string text() const;
  // LoginRequired, AccessDenied, CredentialAccessFailed: the run stops calling the transcriber.
  bool is_access_failure() const;
  // AppleLocal, HttpClient, InvalidSpeakerConfiguration, ApiStatus, ParseResponse: the run ends.
  bool is_fatal() const;

  bool operator==(const TranscriberError&) const = default;
};

// A capture whose transcription was started ahead of its turn.
class PreparedTranscription {
 public:
  virtual ~PreparedTranscription() = default;
  // Called at most once, with the same capture's request.
  virtual Result<domain::DiarizedTranscript, TranscriberError> finish(const CaptureTranscriptionRequest& request) = 0;
};

// Success holds the prepared transcription, or null when nothing was prepared.
using PreparationResult = Result<std::unique_ptr<PreparedTranscription>, TranscriberError>;

// Shared by every transcription worker of a run: all operations may run concurrently.
class Transcriber {
 public:
  virtual ~Transcriber() = default;
  virtual bool supports_capture_preparation() const { return false; }
  virtual PreparationResult prepare_capture(const CaptureTranscriptionRequest& request) {
    (void)request;
    return std::unique_ptr<PreparedTranscription>{};
  }
  virtual Result<domain::DiarizedTranscript, TranscriberError> transcribe(const CaptureTranscriptionRequest& request) = 0;
};

// Progress events of a transcription job; each returns the sink's I/O error, if any.
class TranscriptionProgressReporter {
 public:
  using Status = Result<void, std::error_code>;
  virtual ~TranscriptionProgressReporter() = default;
  virtual Status authentication_started() = 0;
  virtual Status authentication_finished() { return {}; }
  virtual Status authentication_access_failed() = 0;
  virtual Status cloud_wait_started() = 0;
  virtual Status cloud_wait_finished() = 0;
  virtual Status summary_started() { return {}; }
  virtual Status capture_queued() = 0;
  virtual Status capture_succeeded() = 0;
  virtual Status capture_failed() = 0;
  virtual Status source_queue_closed() = 0;
};

// Progress that nobody follows: every event succeeds and goes nowhere.
class UnreportedProgress : public TranscriptionProgressReporter {
 public:
  Status authentication_started() override { return {}; }
  Status authentication_access_failed() override { return {}; }
  Status cloud_wait_started() override { return {}; }
  Status cloud_wait_finished() override { return {}; }
  Status capture_queued() override { return {}; }
  Status capture_succeeded() override { return {}; }
  Status capture_failed() override { return {}; }
  Status source_queue_closed() override { return {}; }
};

// Polled, never waited on: true once the user or the host asked the run to stop.
class InterruptMonitor {
 public:
  virtual ~InterruptMonitor() = default;
  virtual bool is_interrupt_requested() = 0;
};

// A run that nothing can stop.
class NeverInterrupted final : public InterruptMonitor {
 public:
  bool is_interrupt_requested() override { return false; }
};

struct SpeakerEmbedderError {
  enum class Kind { Spawn, WriteInput, ReadOutput, ExitStatus, ParseOutput, InvalidOutput };
  Kind kind = Kind::InvalidOutput;
  std::string message{};  // the status text for ExitStatus
  std::string stderr_text{};  // ExitStatus

  static SpeakerEmbedderError invalid_output(std::string m) { return {Kind::InvalidOutput, std::move(m), {}}; }
  // "expected <requested> embeddings, received <received>"
  static SpeakerEmbedderError count_mismatch(std::size_t requested, std::size_t received);

  std::string text() const;
  bool operator==(const SpeakerEmbedderError&) const = default;
};

// One clip to embed: a speaker label and its WAV audio.
struct SpeakerClip {
  std::string speaker_label{};
  RecordedAudio audio{};
};

class SpeakerEmbedder {
 public:
  virtual ~SpeakerEmbedder() = default;
  virtual Result<domain::KnownSpeakerEmbedding, SpeakerEmbedderError> embed_speaker(std::string_view speaker_label,
                                                                                    const RecordedAudio& sample) = 0;
  // One embedding per clip, in input order; an empty list gives an empty list without work.
  virtual Result<std::vector<domain::KnownSpeakerEmbedding>, SpeakerEmbedderError> embed_speakers(
      const std::vector<SpeakerClip>& clips) = 0;
};

struct AudioClipperError {
  enum class Kind { ReadSource, SampleOutOfRange, EncodeClip };
  Kind kind = Kind::ReadSource;
  std::string message{};
  std::uint64_t requested_start_ms = 0;
  std::uint64_t requested_duration_ms = 0;
  std::uint64_t available_duration_ms = 0;

  static AudioClipperError sample_out_of_range(std::uint64_t start, std::uint64_t duration, std::uint64_t available) {
    return {Kind::SampleOutOfRange, {}, start, duration, available};
  }

  std::string text() const;
  bool operator==(const AudioClipperError&) const = default;
};

class AudioClipper {
 public:
  virtual ~AudioClipper() = default;
  // A window that ends after the end of the source (as its header tells) is SampleOutOfRange.
  // The clip ends early where the source's data does; it carries its `pcm` layout, so that a
  // caller can tell how much was really read.
  virtual Result<RecordedAudio, AudioClipperError> clip_wav_segment(const std::filesystem::path& source,
                                                                    std::uint64_t start_ms,
                                                                    std::uint64_t duration_ms) = 0;
};

}  // namespace vd::ports
