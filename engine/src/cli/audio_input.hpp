#pragma once
// The audio input of one run: which sources take part (microphone, applications) and how
// the speakers of each are handled, with its JSON form, its checks and the builders that
// make it from command-line options or from preset settings. Pure: no I/O.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "cli/errors.hpp"
#include "cli/value_checks.hpp"
#include "common/json.hpp"
#include "common/result.hpp"
#include "domain/speaker_candidates.hpp"
#include "domain/transcription_preset.hpp"

namespace vd::cli {

enum class CliCandidateScope : uint8_t { All, Selected };
// The `--source` selection of transcribe and recording.
enum class SourceChoice : uint8_t { Microphone, Application, Mixed };

// Which speakers of a diarized source appear in the output. The command line's JSON form is
// adjacently tagged: {"mode":"include","speakers":[...]}.
using CliSpeakerOutputFilter = domain::SpeakerOutputFilter;

// Speaker handling of one source.
struct SourceSpeakerConfig {
  struct Plain {
    bool operator==(const Plain&) const = default;
  };
  struct Diarize {
    domain::SpeakerCandidates identification;
    std::optional<uint64_t> max_speakers;
    CliSpeakerOutputFilter output_filter;
    bool operator==(const Diarize&) const = default;
  };
  struct Fixed {
    std::string speaker_id;
    bool operator==(const Fixed&) const = default;
  };
  std::variant<Plain, Diarize, Fixed> value;

  // Diarization against every registered speaker, no maximum, every speaker kept.
  static SourceSpeakerConfig default_diarize() { return SourceSpeakerConfig{Diarize{}}; }
  bool operator==(const SourceSpeakerConfig&) const = default;
};

struct ApplicationInputConfig {
  std::string bundle_id;
  SourceSpeakerConfig speaker;
  bool operator==(const ApplicationInputConfig&) const = default;
};

struct AudioInputConfig {
  std::optional<domain::MicrophoneEchoCancellation> microphone_echo_cancellation;
  std::optional<SourceSpeakerConfig> microphone;
  std::vector<ApplicationInputConfig> applications;

  // The first failing check, as a `Message` error.
  Result<void, CliArgumentError> validate() const;
  bool operator==(const AudioInputConfig&) const = default;
};

// The speaker options of one source, collected before its configuration is built.
struct SourceSpeakerArgs {
  std::optional<uint64_t> max_speakers;
  CliSpeakerOutputFilter output_filter;
  std::vector<std::string> candidates;
  std::optional<std::string> fixed_speaker;
  std::string max_speakers_option;
  std::string fixed_speaker_option;
  std::string speaker_option;
  bool no_diarization = false;
  bool is_application = false;
  std::optional<CliCandidateScope> candidate_scope;
};

// The option names used in messages for one source.
SourceSpeakerArgs microphone_speaker_args();
SourceSpeakerArgs application_speaker_args();

// The audio input that preset settings describe (their situation rules applied).
AudioInputConfig audio_input(const domain::PresetSettings& settings);
// The speaker configuration equal to one preset source.
SourceSpeakerConfig audio_input_speaker(const domain::PresetSource& source);

// Absent when the options ask for nothing.
Result<std::optional<SourceSpeakerConfig>, CliArgumentError> build_source_speaker_config(SourceSpeakerArgs args);
Result<CliSpeakerOutputFilter, CliArgumentError> build_speaker_output_filter(
    bool is_application, const std::vector<SourceSpeakerFilterValue>& include,
    const std::vector<SourceSpeakerFilterValue>& exclude);
// The ids of the values that target the source, first occurrence kept.
std::vector<std::string> filter_speaker_ids(const std::vector<SourceSpeakerFilterValue>& values, bool is_application);
AudioInputConfig select_transcribe_audio_input(AudioInputConfig input, SourceChoice selection);
Result<void, CliArgumentError> validate_filter_sources_selected(SourceChoice selection, bool microphone_filter,
                                                                bool application_filter);

const json::RecordDesc& json_describe(json::Tag<SourceSpeakerConfig::Plain>);
const json::RecordDesc& json_describe(json::Tag<SourceSpeakerConfig::Diarize>);
const json::RecordDesc& json_describe(json::Tag<SourceSpeakerConfig::Fixed>);
const json::UnionDesc& json_describe(json::Tag<SourceSpeakerConfig>);
const json::RecordDesc& json_describe(json::Tag<ApplicationInputConfig>);
const json::RecordDesc& json_describe(json::Tag<AudioInputConfig>);

}  // namespace vd::cli
