#pragma once
// The diarizing transcriber: each capture is diarized once (who spoke when, as anonymous
// speakers), every anonymous speaker is embedded and identified against the run's known voices
// (a registered speaker or a stable "UNKNOWN_<n>"), and each speech turn is recognised on its
// own, two at a time. One instance serves one source of a run; between captures it keeps the
// identities it handed out, and a capture that fails leaves them as they were before it.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "adapters/cloud_audio_journal/cloud_audio_journal.hpp"
#include "adapters/separated_transcriber/turns.hpp"
#include "application/ports/transcriber.hpp"
#include "common/result.hpp"
#include "diagnostics/line_logger.hpp"
#include "domain/speech.hpp"
#include "domain/transcription_preset.hpp"

namespace vd::adapters::separated_transcriber {

// What a diarizer may need of the capture besides its audio (cloud diarization only).
struct DiarizationContext {
  std::optional<std::filesystem::path> state_directory{};
  ports::TranscriptionProgressReporter* progress = nullptr;
  const RecoveryAttempt* recovery = nullptr;
};

// Who spoke when in one whole capture, as anonymous speakers, in the diarizer's order.
class CaptureDiarizer {
 public:
  virtual ~CaptureDiarizer() = default;
  virtual Result<std::vector<domain::DiarizationSegment>, TranscriberError> diarize(
      const std::vector<std::uint8_t>& wav, std::optional<std::uint64_t> max_speakers,
      const DiarizationContext& context) const = 0;
};

// The services a transcriber calls out to. The embedder and the local diarizer come from the
// managed runtime and are always given; the cloud and own-key diarizers and the recogniser are
// built from the settings when left empty (tests replace them).
struct Services {
  std::shared_ptr<ports::SpeakerEmbedder> embedder{};
  std::shared_ptr<const CaptureDiarizer> local_diarizer{};
  std::shared_ptr<const CaptureDiarizer> cloud_diarizer{};
  std::shared_ptr<const CaptureDiarizer> own_key_diarizer{};  // given the pyannote key text
  std::shared_ptr<const TurnRecognizer> recognizer{};
};

// One capture's diarization, made ahead of the finishing of the capture.
struct PreparedDiarization {
  std::vector<domain::DiarizationSegment> segments{};
  std::optional<RecoveryAttempt> recovery{};
  std::uint64_t duration_ms = 0;
};

// What identification found for one capture's anonymous speakers.
struct Identification {
  std::map<std::string, std::string> assignment{};  // anonymous label -> identity
  std::map<std::string, std::vector<std::pair<std::string, float>>> candidates{};  // best registered speakers
  std::vector<domain::CaptureVoice> voices{};
};

class SeparatedTranscriber final : public ports::Transcriber {
 public:
  enum class Recognition { Cloud, OwnKey, OnDevice };

  // Refuses an output filter naming a speaker that is not among `known`, and known speakers
  // that the allocator refuses; builds the two HTTP clients (660 s diarization, 330 s
  // recognition, no redirects).
  static Result<std::unique_ptr<SeparatedTranscriber>, TranscriberError> create(
      std::optional<std::uint64_t> max_speakers, std::vector<domain::KnownSpeakerEmbedding> known,
      domain::SpeakerOutputFilter output_filter, diagnostics::LineLogger logger, Services services);

  // Resolves the product cloud's "diarization" operation for the signed-in account.
  static Result<void, TranscriberError> check_credentials(ports::TranscriptionProgressReporter* reporter);

  SeparatedTranscriber& with_apple_speech();
  SeparatedTranscriber& with_cloud_asr_mode(domain::CloudAsrMode mode);
  // Own-key recognition with the configured OpenAI key text, and own-key diarization with the
  // configured pyannote key text (either may be empty: the keyring is asked).
  SeparatedTranscriber& with_byok(std::string openai_key, std::string pyannote_key);
  // Diarization on the local worker; wins over an own-key diarization.
  SeparatedTranscriber& with_local_diarization(bool on);

  bool supports_capture_preparation() const override;
  ports::PreparationResult prepare_capture(const ports::CaptureTranscriptionRequest& request) override;
  Result<domain::DiarizedTranscript, TranscriberError> transcribe(
      const ports::CaptureTranscriptionRequest& request) override;

  // The speaker timeline of one saved capture: diarized and identified, nothing recognised.
  Result<std::vector<domain::SpeakerTimelineSegment>, TranscriberError> relabel_speakers(
      const std::vector<std::uint8_t>& wav);

  const std::string& speaker_scope() const;
  // A copy of the allocator's state (for inspection).
  domain::SpeakerIdentityAllocator identities() const;

  struct State;

 private:
  explicit SeparatedTranscriber(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

// 16 random bytes as 32 lower-case hexadecimal digits.
Result<std::string, TranscriberError> new_speaker_scope();

// A similarity as a score in thousandths: clamped to [0, 1], rounded half away from zero.
std::uint16_t candidate_score(float similarity);

}  // namespace vd::adapters::separated_transcriber
