#pragma once
// The speech and text services that transcriber assembly can choose, one function each.
// A service that this build does not carry answers with the display text of an unavailable
// provider ("asr_unavailable"), so a run that chooses it fails that source cleanly.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "application/ports/relabel.hpp"
#include "application/ports/title_generator.hpp"
#include "application/ports/transcriber.hpp"
#include "common/error.hpp"
#include "common/result.hpp"
#include "config/config.hpp"
#include "diagnostics/line_logger.hpp"
#include "domain/language.hpp"
#include "domain/transcription_preset.hpp"
#include "domain/speech.hpp"

namespace vd::adapters::speech_timing {
class PaceMeasure;
}
namespace vd::adapters::duration_estimate {
class SpeechRangeWorkers;
}

namespace vd::bootstrap::providers {

// Work begun for a source's transcriber before its first capture exists (an imported file's,
// while the file is decoded). Either part may be absent.
struct HeadStart {
  std::shared_ptr<adapters::speech_timing::PaceMeasure> pace_measure;  // the on-device recognizer's pace
  std::shared_ptr<adapters::duration_estimate::SpeechRangeWorkers> speech_workers;  // already started
};

using TranscriberResult = Result<std::unique_ptr<ports::Transcriber>, Error>;

// The display text of a provider that cannot be reached from this build.
std::string unavailable_text();

// On-device speech recognition of one fixed speaker, in `language`.
TranscriberResult apple_transcriber(const std::string& language, const diagnostics::LineLogger& logger);

// The product cloud session needed for cloud recognition.
Result<void, Error> cloud_check_credentials(ports::TranscriptionProgressReporter& progress);
// The product cloud session needed for cloud diarization.
Result<void, Error> separated_check_credentials(ports::TranscriptionProgressReporter& progress);
// The user's own key of the named service (e.g. "PYANNOTE_API_KEY").
Result<void, Error> byok_check_key(const std::string& name, const std::optional<std::string>& key);

struct SpeechTimedSettings {
  domain::CloudAsrMode cloud_asr_mode = domain::CloudAsrMode::Quality;
  bool fixed_speaker = false;  // a named speaker: each speech range is recognised on its own
  std::optional<std::string> byok_openai_key;  // present: the user's own OpenAI key
  HeadStart head_start;
};
// Cloud (or own-key) recognition of one fixed speaker, with speech-timed segments.
TranscriberResult speech_timed_cloud_transcriber(const SpeechTimedSettings& settings,
                                                 const diagnostics::LineLogger& logger);

Result<void, Error> community_diarizer_check();
Result<void, Error> speaker_embedder_check();

struct SeparatedSettings {
  std::optional<std::uint64_t> max_speakers;
  std::vector<domain::KnownSpeakerEmbedding> known_embeddings;
  domain::SpeakerOutputFilter output_filter = domain::SpeakerOutputFilter::all();
  bool local_diarization = false;
  domain::CloudAsrMode cloud_asr_mode = domain::CloudAsrMode::Quality;
  std::optional<std::pair<std::string, std::string>> byok_keys;  // OpenAI, pyannote ("" when absent)
  bool apple_speech = false;
};
// Diarizing recognition: speakers separated, embedded and identified.
TranscriberResult separated_transcriber(const SeparatedSettings& settings, const diagnostics::LineLogger& logger);
// The same diarization and identification over a saved capture, giving its speaker timeline.
Result<std::unique_ptr<ports::SpeakerRelabeler>, Error> separated_relabeler(const SeparatedSettings& settings,
                                                                                 const diagnostics::LineLogger& logger);

// Title, summary and outline generators.
std::unique_ptr<ports::TranscriptTitleGenerator> apple_title_generator(domain::Language output_language);
std::unique_ptr<ports::TranscriptTitleGenerator> openai_title_generator(const std::string& api_key,
                                                                        const std::string& model,
                                                                        std::uint64_t max_input_chars,
                                                                        domain::Language output_language);
std::unique_ptr<ports::TranscriptTitleGenerator> cloud_title_generator(std::uint64_t max_input_chars,
                                                                       domain::Language output_language);

}  // namespace vd::bootstrap::providers
