#pragma once
// The transcriber of the pipeline without diarization: the capture is recognised in one
// request, or range by range over its speech, through the product cloud or with the user's own
// OpenAI key; every segment is left "UNLABELED".

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "adapters/cloud_audio_journal/cloud_audio_journal.hpp"
#include "adapters/duration_estimate/duration_estimate.hpp"
#include "adapters/separated_transcriber/turns.hpp"
#include "application/ports/transcriber.hpp"
#include "common/result.hpp"
#include "domain/speech.hpp"
#include "domain/transcription_preset.hpp"
#include "platform/http/http.hpp"

namespace vd::adapters::simple_transcriber {

using Range = std::pair<std::uint64_t, std::uint64_t>;

// Pairs ranges and texts in order, up to the shorter list; a text blank after trimming gives
// no segment.
std::vector<domain::TranscriptSegment> transcribed_segments(const std::vector<Range>& ranges,
                                                            const std::vector<std::string>& texts);

// The speech ranges [start_ms, end_ms) of a capture, padded and merged: measured by one of the
// kept speech `workers`, or by the voice detector when the worker cannot answer; none for a
// capture without speech.
Result<std::vector<Range>, ports::TranscriberError> speech_ranges_of(const std::vector<std::uint8_t>& wav,
                                                                     std::uint64_t duration_ms,
                                                                     duration_estimate::SpeechRangeWorkers& workers);

class CloudTranscriber final : public ports::Transcriber {
 public:
  // A client with a 330 s limit per request that follows no redirects.
  static Result<std::unique_ptr<CloudTranscriber>, ports::TranscriberError> create();

  // With a key text (possibly empty: the keyring is asked), recognition goes to OpenAI.
  CloudTranscriber& with_byok(std::optional<std::string> own_key) {
    own_key_ = std::move(own_key);
    return *this;
  }
  // Speech workers shared with whoever started them ahead of the first capture.
  CloudTranscriber& with_speech_workers(std::shared_ptr<duration_estimate::SpeechRangeWorkers> workers) {
    speech_workers_ = std::move(workers);
    return *this;
  }
  domain::CloudAsrMode cloud_asr_mode = domain::CloudAsrMode::Quality;
  bool speech_ranges = false;

  // Resolves the "asr" operation for the signed-in account and drops the result.
  static Result<void, ports::TranscriberError> check_credentials(ports::TranscriptionProgressReporter* reporter);

  Result<domain::DiarizedTranscript, ports::TranscriberError> transcribe(
      const ports::CaptureTranscriptionRequest& request) override;

 private:
  explicit CloudTranscriber(std::shared_ptr<platform::http::Client> client)
      : client_(std::move(client)), speech_workers_(std::make_shared<duration_estimate::SpeechRangeWorkers>()) {}

  Result<std::vector<std::string>, ports::TranscriberError> recognize_ranges(
      const ports::CaptureTranscriptionRequest& request, const std::vector<Range>& ranges,
      const std::optional<cloud_audio_journal::RecoveryAttempt>& recovery);

  std::optional<std::string> own_key_;
  std::shared_ptr<platform::http::Client> client_;
  // Started on the first capture with speech ranges, or ahead of it, and kept for the
  // transcriber's captures.
  std::shared_ptr<duration_estimate::SpeechRangeWorkers> speech_workers_;
};

}  // namespace vd::adapters::simple_transcriber
