#pragma once
// Speech turns of one capture: each turn (one or more millisecond ranges of the capture's
// WAV) is cut out into a clip of its own and recognised, two turns at a time, in the cloud,
// by OpenAI with the user's key, or on the device. Also the clips of each anonymous speaker
// used for identification, and a WAV's duration.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "adapters/apple_models/bridge.hpp"
#include "adapters/byok/byok.hpp"
#include "adapters/cloud_audio_journal/cloud_audio_journal.hpp"
#include "application/ports/recorded_audio.hpp"
#include "application/ports/transcriber.hpp"
#include "common/result.hpp"
#include "domain/asr_audio.hpp"
#include "domain/speech.hpp"
#include "domain/transcription_preset.hpp"
#include "platform/http/http.hpp"

namespace vd::adapters::separated_transcriber {

using cloud_audio_journal::RecoveryAttempt;
using domain::TimeRange;
using ports::TranscriberError;

// What a recogniser is told about the turn besides its audio.
struct TurnContext {
  std::optional<std::string> language{};
  std::vector<std::string> keywords{};
  ports::TranscriptionProgressReporter* progress = nullptr;
  std::optional<std::filesystem::path> state_directory{};
  const RecoveryAttempt* recovery = nullptr;
};

// Where a clip is recognised. Shared by both workers of a batch: recognize may run concurrently.
class TurnRecognizer {
 public:
  enum class Kind { Cloud, OwnKey, OnDevice };
  virtual ~TurnRecognizer() = default;
  virtual Kind kind() const = 0;
  virtual Result<std::string, TranscriberError> recognize(std::span<const std::uint8_t> clip,
                                                          const TurnContext& context) const = 0;
  // Cloud only: proves which frames of the capture make up each turn before any is sent.
  virtual Result<void, TranscriberError> prove_members(
      std::span<const std::uint8_t> capture, const std::vector<std::vector<std::pair<std::uint64_t, std::uint64_t>>>& members,
      const TurnContext& context) const;
};

// OpenAI with the user's key; the Japanese instruction is allowed for turns.
class OwnKeyTurnRecognizer final : public TurnRecognizer {
 public:
  explicit OwnKeyTurnRecognizer(byok::Recognition with) : with_(with) {}
  Kind kind() const override { return Kind::OwnKey; }
  Result<std::string, TranscriberError> recognize(std::span<const std::uint8_t> clip,
                                                  const TurnContext& context) const override;

 private:
  byok::Recognition with_;
};

// The product cloud for the signed-in account; turns are sent as speech turns, and the capture's
// members are proved under the recovery attempt before any turn is sent.
class CloudTurnRecognizer final : public TurnRecognizer {
 public:
  CloudTurnRecognizer(const platform::http::Client& client, domain::CloudAsrMode mode) : client_(client), mode_(mode) {}
  Kind kind() const override { return Kind::Cloud; }
  Result<std::string, TranscriberError> recognize(std::span<const std::uint8_t> clip,
                                                  const TurnContext& context) const override;
  Result<void, TranscriberError> prove_members(
      std::span<const std::uint8_t> capture, const std::vector<std::vector<std::pair<std::uint64_t, std::uint64_t>>>& members,
      const TurnContext& context) const override;

 private:
  const platform::http::Client& client_;
  domain::CloudAsrMode mode_;
};

// The on-device helper (stage asr, word timing off); only the recognised text is kept. Both
// workers of a batch queue for the helper's process-wide slot.
class OnDeviceTurnRecognizer final : public TurnRecognizer {
 public:
  explicit OnDeviceTurnRecognizer(apple_models::Bridge bridge = {}) : bridge_(std::move(bridge)) {}
  Kind kind() const override { return Kind::OnDevice; }
  Result<std::string, TranscriberError> recognize(std::span<const std::uint8_t> clip,
                                                  const TurnContext& context) const override;

 private:
  apple_models::Bridge bridge_;
};

// One text per turn, in turn order. Turns go in batches of two; a failed turn ends the call
// after its batch, with the first failure in turn order.
Result<std::vector<std::string>, TranscriberError> transcribe_turns(const TurnRecognizer& recognizer,
                                                                    std::span<const std::uint8_t> capture,
                                                                    const std::vector<std::vector<TimeRange>>& turns,
                                                                    const TurnContext& context);

// Clips one turn (stage preprocess) and recognises the clip (stage asr).
Result<std::string, TranscriberError> transcribe_one_turn(const TurnRecognizer& recognizer,
                                                          std::span<const std::uint8_t> capture,
                                                          const std::vector<TimeRange>& ranges,
                                                          const TurnContext& context);

// The ranges of a WAV placed end to end in a new WAV of the same format (integer or float samples).
Result<ports::RecordedAudio, TranscriberError> clip_samples(std::span<const std::uint8_t> wav,
                                                            const std::vector<TimeRange>& ranges);

// One clip per anonymous speaker with at least 300 ms of solo speech: label, clip, milliseconds.
Result<std::vector<std::tuple<std::string, ports::RecordedAudio, std::uint64_t>>, TranscriberError>
identification_audio(std::span<const std::uint8_t> wav, const std::vector<domain::DiarizationSegment>& segments);

Result<std::uint64_t, TranscriberError> wav_duration_ms(std::span<const std::uint8_t> wav);

// A failure to send a recognition request, with its message.
TranscriberError request_failure(std::string_view message);

}  // namespace vd::adapters::separated_transcriber
