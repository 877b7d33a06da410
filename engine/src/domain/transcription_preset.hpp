#pragma once
// Transcription presets: which audio sources take part and how their speakers are handled,
// the conversation situation, echo cancellation and the processing choices, with the
// checks that decide whether settings can be used and the derivation of sources from a
// saved situation.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"
#include "domain/speaker_candidates.hpp"
#include "domain/speech_records.hpp"

namespace vd::domain {

// One user-facing message; its display text is the message exactly.
struct PresetValidationError {
  std::string message;
  std::string_view text() const { return message; }
  bool operator==(const PresetValidationError&) const = default;
};

// ---- speaker handling of one source ------------------------------------------------------

// Which identified speakers stay in a diarized source's output. A preset writes it
// internally tagged: {"mode":"include","speakers":[...]}, unknown keys refused.
using PresetFilter = SpeakerOutputFilter;

// How the speech of one audio source is attributed to speakers.
struct PresetSource {
  struct Plain {
    bool operator==(const Plain&) const = default;
  };
  struct Fixed {
    std::string speaker_id;
    bool operator==(const Fixed&) const = default;
  };
  struct Diarize {
    SpeakerCandidates identification;
    std::optional<uint64_t> max_speakers;
    PresetFilter output_filter;
    bool operator==(const Diarize&) const = default;
  };

  std::variant<Plain, Fixed, Diarize> value;

  static PresetSource plain() { return PresetSource{Plain{}}; }
  static PresetSource fixed(std::string speaker_id) { return PresetSource{Fixed{std::move(speaker_id)}}; }
  static PresetSource diarize(SpeakerCandidates identification, std::optional<uint64_t> max_speakers = std::nullopt,
                              PresetFilter output_filter = {}) {
    return PresetSource{Diarize{std::move(identification), max_speakers, std::move(output_filter)}};
  }

  // The speaker ids that this source names, in order, repeats kept: the fixed id; or the
  // selected identification names followed by the filter's speakers. Views into this source.
  std::vector<std::string_view> speaker_ids() const;

  bool operator==(const PresetSource&) const = default;
};

// ---- applications, echo cancellation, processing choices ---------------------------------

struct PresetApplication {
  std::string bundle_id;
  PresetSource speaker;
  bool operator==(const PresetApplication&) const = default;
};

struct MicrophoneEchoCancellation {
  std::vector<std::string> reference_applications;

  // One to eight entries, none blank after trimming, none holding a control character, no
  // two equal byte for byte.
  Result<void, PresetValidationError> validate() const;

  bool operator==(const MicrophoneEchoCancellation&) const = default;
};

enum class CloudAsrMode { Quality, LiteJa };
enum class ProcessingLocation { Default, Local, Cloud };
// "legacy" is read as Separated and never written.
enum class PresetPipeline { Default, Separated };

// The processing choice in force for one run.
struct ProcessingSnapshot {
  CloudAsrMode cloud_asr_mode = CloudAsrMode::Quality;
  ProcessingLocation requested = ProcessingLocation::Default;
  std::string transcription_provider;
  std::string summary_provider;
  std::string diarization_provider;
  std::string processing_mode;
  bool operator==(const ProcessingSnapshot&) const = default;
};

// ---- situations ------------------------------------------------------------------------

enum class SituationKind { Online, InPerson, Memo, Media };
enum class SituationPresence { Unknown, Alone, Group };
enum class SituationListening { Headphones, Speakers, Unknown };

struct PresetSituation {
  // 2 is the version whose sources are derived by resolution; other values are kept as read.
  uint32_t version = 1;
  SituationKind kind = SituationKind::Online;
  SituationListening listening = SituationListening::Headphones;
  SituationPresence local_presence = SituationPresence::Unknown;
  std::vector<std::string> applications;
  std::vector<std::string> local_speakers;
  std::vector<std::string> remote_speakers;
  // "microphone" or application bundle ids whose saved settings win over resolution.
  std::vector<std::string> customized_sources;
  bool operator==(const PresetSituation&) const = default;
};

// Reads a kind from an object key holding its name.
Result<SituationKind, json::Error> situation_kind_from_key(std::string_view key);

// ---- settings and presets --------------------------------------------------------------

struct PresetSettings {
  std::optional<MicrophoneEchoCancellation> microphone_echo_cancellation;
  ProcessingLocation processing_location = ProcessingLocation::Default;
  CloudAsrMode cloud_asr_mode = CloudAsrMode::Quality;
  std::optional<PresetSituation> situation;
  PresetPipeline pipeline = PresetPipeline::Default;
  std::vector<std::string> keywords;
  std::optional<PresetSource> microphone;
  std::vector<PresetApplication> applications;

  // Checks sources, keywords, application ids and speakers, in that order, against the
  // registered speaker ids; the first failure is the result.
  Result<void, PresetValidationError> validate(std::span<const std::string> registered_speakers) const;

  // For a situation of version 2, the settings whose microphone, echo cancellation and
  // applications follow from it (customized sources keep their saved form); otherwise a copy.
  PresetSettings resolved_situation() const;

  bool operator==(const PresetSettings&) const = default;
};

struct TranscriptionPreset {
  std::string id;
  std::string name;
  PresetSettings settings;
  bool operator==(const TranscriptionPreset&) const = default;
};

// ---- JSON descriptions -----------------------------------------------------------------

const json::UnionDesc& json_describe(json::Tag<PresetSource>);
const json::RecordDesc& json_describe(json::Tag<PresetApplication>);
const json::RecordDesc& json_describe(json::Tag<MicrophoneEchoCancellation>);
const json::EnumDesc& json_describe(json::Tag<CloudAsrMode>);
const json::EnumDesc& json_describe(json::Tag<ProcessingLocation>);
json::Status json_read(json::Deserializer& d, PresetPipeline& out);
void json_write(json::Writer& w, const PresetPipeline& v);
const json::RecordDesc& json_describe(json::Tag<ProcessingSnapshot>);
const json::EnumDesc& json_describe(json::Tag<SituationKind>);
const json::EnumDesc& json_describe(json::Tag<SituationPresence>);
const json::EnumDesc& json_describe(json::Tag<SituationListening>);
const json::RecordDesc& json_describe(json::Tag<PresetSituation>);
const json::RecordDesc& json_describe(json::Tag<PresetSettings>);
const json::RecordDesc& json_describe(json::Tag<TranscriptionPreset>);

}  // namespace vd::domain
