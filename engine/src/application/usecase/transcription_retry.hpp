#pragma once
// Re-transcribes the failed captures of a saved run from the run's saved audio, keeps every
// successful part, publishes the new text into the run's transcript and, once nothing
// failed remains, regenerates title, summary and outline.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "application/ports/summary_regeneration_store.hpp"
#include "application/ports/title_generator.hpp"
#include "application/ports/transcriber.hpp"
#include "application/ports/transcription_retry_store.hpp"
#include "application/usecase/capture.hpp"
#include "common/result.hpp"
#include "domain/source.hpp"
#include "domain/speaker_candidates.hpp"
#include "domain/speech.hpp"
#include "domain/transcription.hpp"

namespace vd::usecase {

// What a source was transcribed with, rebuilt from its saved settings.
struct RetrySourcePlan {
  domain::TranscriptSource source;
  std::optional<std::string> fixed_speaker;
  std::vector<std::string> known_speakers;
  domain::SpeakerCandidates speaker_identification = domain::SpeakerCandidates::all();
  std::optional<uint64_t> diarization_max_speakers;
  domain::SpeakerOutputFilter speaker_output_filter = domain::SpeakerOutputFilter::all();

  bool operator==(const RetrySourcePlan&) const = default;
};

struct RetryTranscriberBuild {
  std::shared_ptr<ports::Transcriber> transcriber;
  std::vector<ports::KnownSpeakerSample> known_speakers;
};

// The command's retry context: its configuration, the transcriber factory and the
// diagnostics attempt. Model, provider and pipeline come from its configuration.
class TranscriptionRetryRuntime {
 public:
  virtual ~TranscriptionRetryRuntime() = default;

  // Replaces the configured language and keywords for the sources that follow.
  virtual void configure_source(const ports::TranscriptionLanguage& language,
                                const std::vector<domain::TranscriptionKeyword>& keywords) = 0;
  // Builds the transcriber for the plan (logging through a "retry" line logger), wraps it for
  // the echo cancellation saved in `source_directory` and loads the known speakers' samples.
  // The error is the failing step's text.
  virtual Result<RetryTranscriberBuild, std::string> build(const RetrySourcePlan& plan,
                                                           const std::filesystem::path& source_directory) = 0;
  // The capture configuration for the plan under the current configuration.
  virtual CaptureConfig capture_config(const RetrySourcePlan& plan) const = 0;
  // Reports the command's diagnostics attempt as failed.
  virtual void report_failed_attempt(const std::string& message) = 0;

  struct LastBuild {
    domain::TranscriptSource source;
    Result<RetryTranscriberBuild, std::string> result;
  };
  // The last source a transcriber was built for, with that build's result; reused for the
  // source's further captures.
  std::optional<LastBuild> last_build;
};

// Nothing on complete recovery; otherwise the reason, as the user should read it.
Result<void, ports::RetryError> retry_transcription(ports::TranscriptionRetryStore& store,
                                                    TranscriptionRetryRuntime& runtime,
                                                    ports::TranscriptTitleGenerator& generator,
                                                    ports::TranscriptionProgressReporter& progress);

}  // namespace vd::usecase
