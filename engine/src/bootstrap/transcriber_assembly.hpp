#pragma once
// What one source of a transcription run needs from the configuration: its plan (speaker
// handling), its capture settings, the registered voices it may identify, its transcriber,
// and the run's title generator. Every choice checks credentials and local dependencies
// before any audio is touched; a choice this build cannot make answers with a message.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "application/ports/speaker_store.hpp"
#include "application/ports/title_generator.hpp"
#include "application/ports/transcriber.hpp"
#include "application/usecase/capture.hpp"
#include "bootstrap/speech_providers.hpp"
#include "cli/audio_input.hpp"
#include "common/error.hpp"
#include "common/result.hpp"
#include "config/config.hpp"
#include "diagnostics/line_logger.hpp"
#include "domain/source.hpp"
#include "domain/speaker_candidates.hpp"
#include "domain/speech.hpp"
#include "platform/paths/environment.hpp"

namespace vd::bootstrap {

// The per-source plan of a run.
struct SourceExecutionPlan {
  domain::TranscriptSource source{};
  std::optional<std::uint64_t> max_speakers{};
  domain::SpeakerOutputFilter output_filter = domain::SpeakerOutputFilter::all();
  std::vector<std::string> known_speakers{};
  std::optional<std::string> fixed_speaker{};
  std::optional<domain::SpeakerCandidates> identification{};  // a selection only

  bool operator==(const SourceExecutionPlan&) const = default;
};

// The include or exclude list of a filter; none for all.
std::vector<std::string> filter_speakers(const domain::SpeakerOutputFilter& filter);

SourceExecutionPlan resolve_source_execution_plan(domain::TranscriptSource source,
                                                  const cli::SourceSpeakerConfig& speakers);

// The capture settings of a source: the configuration's windows, silences, language,
// keywords, model and merge policy, with the given output filter.
usecase::CaptureConfig capture_config_from_runtime_config(const config::Config& config,
                                                          const domain::SpeakerOutputFilter& output_filter);

// The model id recorded for a run under this configuration.
std::string transcription_model_of(const config::Config& config);

// The samples of the plan's named speakers, read from the voice library of the configured
// storage roots; none for a fixed speaker.
Result<std::vector<ports::KnownSpeakerSample>, ports::SpeakerStoreError> load_known_speaker_samples_for_plan(
    const config::Config& config, const SourceExecutionPlan& plan);

// All registered speakers when `resolved` names none, else the named ones in order.
Result<std::vector<domain::KnownSpeakerEmbedding>, ports::SpeakerStoreError> load_known_speaker_embeddings(
    ports::SpeakerStore& store, const domain::ResolvedSpeakerCandidates& resolved);

Result<void, Error> ensure_capture_dependencies_available(bool local_diarization, bool fixed_speaker);

// Embeds again, from their samples, the registered voices whose embeddings an earlier embedding
// model made (`speaker_embedder::is_retired_model`), so that they are compared with voices of the
// model the worker makes now. Starts no worker when there are none; fails with the store's text.
Result<void, Error> refresh_registered_voices(const std::filesystem::path& storage_root,
                                              const std::filesystem::path& audio_storage_root,
                                              const platform::Environment& env);

// The source's transcriber; `logger` is already labelled "transcriber". A speech-timed
// transcriber takes the head start's pace measure as the measure of its first long capture,
// and its speech workers for its speech ranges.
Result<std::unique_ptr<ports::Transcriber>, Error> build_transcriber(
    const config::Config& config, const SourceExecutionPlan& plan, const diagnostics::LineLogger& logger,
    ports::TranscriptionProgressReporter& progress, providers::HeadStart head_start = {});

// Before a run is created from the command line: when its transcribers would need the
// product's cloud session (processing mode cloud, with cloud speech recognition, or cloud
// diarization for a source without a fixed speaker) and none can be read, the reason in the
// user's terms, naming the way to transcribe on this computer instead.
Result<void, Error> check_cloud_sign_in(const config::Config& config, const cli::AudioInputConfig& input);

// The reason the product's cloud session cannot be read, in the user's terms, or nothing when it
// can (or when only the service can tell). `subject` names what uses it ("this run");
// `local_instead` is the way to work on this computer instead, in lower case.
Result<void, Error> check_cloud_account(std::string_view subject, std::string_view local_instead);

// How to process on this computer with the settings in effect, as a user would run it: the
// profile's setting command with its root, or the key of a development dotenv file. In lower
// case, for `check_cloud_account`.
std::string local_processing_advice(const std::filesystem::path& settings_path);

// True when `build_transcriber` gives this plan a speech-timed transcriber.
bool uses_speech_timing(const config::Config& config, const SourceExecutionPlan& plan);

// The generator of titles, summaries and outlines that the configuration chooses. Building
// never fails and makes no request.
std::unique_ptr<ports::TranscriptTitleGenerator> build_title_generator(const config::Config& config);

}  // namespace vd::bootstrap
