#include "domain/transcription_preset.hpp"

#include <algorithm>

#include "domain/source.hpp"
#include "domain/transcription.hpp"

namespace vd::domain {

namespace {

constexpr std::string_view kSelectSource = "Select at least one audio source.";
constexpr std::string_view kEchoNeedsMicrophone = "Echo cancellation requires microphone audio.";
constexpr std::string_view kEchoReferences =
    "Choose one to eight distinct reference applications for echo cancellation.";
constexpr std::string_view kInvalidApplication = "Invalid or duplicate application source.";
constexpr std::string_view kSpeakerNotRegistered = "Speaker is not registered: ";
constexpr std::string_view kDuplicateKnownSpeakers = "Duplicate known speaker IDs.";
constexpr std::string_view kMaxSpeakers = "Max speakers must be a positive JSON-safe integer.";
constexpr std::string_view kSelectFilterSpeakers = "Select speakers for the output filter.";

constexpr size_t kMaxReferenceApplications = 8;
// Speaker limits travel to JavaScript clients, so they must stay exact as doubles.
constexpr uint64_t kMaxSafeInteger = (uint64_t{1} << 53) - 1;
constexpr std::string_view kMicrophoneSource = "microphone";

Result<void, PresetValidationError> refuse(std::string_view message) {
  return fail(PresetValidationError{std::string(message)});
}

bool contains(const std::vector<std::string>& list, std::string_view text) {
  return std::find(list.begin(), list.end(), text) != list.end();
}

}  // namespace

// ---- descriptions of the variant bodies --------------------------------------------------

const json::RecordDesc& json_describe(json::Tag<PresetFilter::Include>) {
  static const auto d = json::record<PresetFilter::Include>(
      "Include", json::Unknown::Reject, {json::field<&PresetFilter::Include::speakers>("speakers")});
  return d;
}

const json::RecordDesc& json_describe(json::Tag<PresetFilter::Exclude>) {
  static const auto d = json::record<PresetFilter::Exclude>(
      "Exclude", json::Unknown::Reject, {json::field<&PresetFilter::Exclude::speakers>("speakers")});
  return d;
}

namespace {

const json::UnionDesc& preset_filter_desc() {
  static const auto d = json::tagged_union<PresetFilter>(
      "PresetFilter", "mode", {json::unit("all"), json::fields("include"), json::fields("exclude")});
  return d;
}

// A preset's filter in the preset's own form rather than the transcript's.
struct PresetFilterCodec {
  static json::Status read(json::Deserializer& d, PresetFilter& v) {
    return json::read_union(d, &v, preset_filter_desc());
  }
  static void write(json::Writer& w, const PresetFilter& v) { json::write_union(w, &v, preset_filter_desc()); }
};

}  // namespace

const json::RecordDesc& json_describe(json::Tag<PresetSource::Plain>) {
  // A record without keys that refuses every other key of the object.
  static const auto d = json::record<PresetSource::Plain>("Plain", json::Unknown::Reject, {});
  return d;
}

const json::RecordDesc& json_describe(json::Tag<PresetSource::Fixed>) {
  static const auto d = json::record<PresetSource::Fixed>(
      "Fixed", json::Unknown::Reject, {json::field<&PresetSource::Fixed::speaker_id>("speaker_id")});
  return d;
}

const json::RecordDesc& json_describe(json::Tag<PresetSource::Diarize>) {
  static const auto d = json::record<PresetSource::Diarize>(
      "Diarize", json::Unknown::Reject,
      {
          json::field<&PresetSource::Diarize::identification>(
              "identification", {.aliases = {"known_speakers"}, .defaulted = true}),
          json::field<&PresetSource::Diarize::max_speakers>("max_speakers"),
          json::field<&PresetSource::Diarize::output_filter, PresetFilterCodec>("output_filter"),
      });
  return d;
}

const json::UnionDesc& json_describe(json::Tag<PresetSource>) {
  static const auto d = json::tagged_union<PresetSource>(
      "PresetSource", "mode", {json::fields("plain"), json::fields("fixed"), json::fields("diarize")});
  return d;
}

const json::RecordDesc& json_describe(json::Tag<PresetApplication>) {
  static const auto d = json::record<PresetApplication>("PresetApplication", json::Unknown::Reject,
                                                        {
                                                            json::field<&PresetApplication::bundle_id>("bundle_id"),
                                                            json::field<&PresetApplication::speaker>("speaker"),
                                                        });
  return d;
}

const json::RecordDesc& json_describe(json::Tag<MicrophoneEchoCancellation>) {
  static const auto d = json::record<MicrophoneEchoCancellation>(
      "MicrophoneEchoCancellation", json::Unknown::Reject,
      {json::field<&MicrophoneEchoCancellation::reference_applications>("reference_applications")});
  return d;
}

const json::EnumDesc& json_describe(json::Tag<CloudAsrMode>) {
  static const auto d = json::enumeration<CloudAsrMode>(
      "CloudAsrMode", {{CloudAsrMode::Quality, "quality"}, {CloudAsrMode::LiteJa, "lite_ja"}});
  return d;
}

const json::EnumDesc& json_describe(json::Tag<ProcessingLocation>) {
  static const auto d = json::enumeration<ProcessingLocation>("ProcessingLocation",
                                                              {{ProcessingLocation::Default, "default"},
                                                               {ProcessingLocation::Local, "local"},
                                                               {ProcessingLocation::Cloud, "cloud"}});
  return d;
}

namespace {
// The pipeline names as they are read: "legacy" is the earlier name of "separated".
enum class PipelineName { Default, Legacy, Separated };

const json::EnumDesc& json_describe(json::Tag<PipelineName>) {
  static const auto d = json::enumeration<PipelineName>("PresetPipeline", {{PipelineName::Default, "default"},
                                                                           {PipelineName::Legacy, "legacy"},
                                                                           {PipelineName::Separated, "separated"}});
  return d;
}
}  // namespace

json::Status json_read(json::Deserializer& d, PresetPipeline& out) {
  PipelineName name = PipelineName::Default;
  VD_JSON_TRY(json::Codec<PipelineName>::read(d, name));
  out = name == PipelineName::Default ? PresetPipeline::Default : PresetPipeline::Separated;
  return nullptr;
}

void json_write(json::Writer& w, const PresetPipeline& v) {
  json::Codec<PipelineName>::write(w, v == PresetPipeline::Default ? PipelineName::Default : PipelineName::Separated);
}

const json::RecordDesc& json_describe(json::Tag<ProcessingSnapshot>) {
  static const auto d = json::record<ProcessingSnapshot>(
      "ProcessingSnapshot", json::Unknown::Ignore,
      {
          json::field<&ProcessingSnapshot::cloud_asr_mode>("cloud_asr_mode",
                                                           {.defaulted = true, .skip = json::Skip::IfDefault}),
          json::field<&ProcessingSnapshot::requested>("requested"),
          json::field<&ProcessingSnapshot::transcription_provider>("transcription_provider"),
          json::field<&ProcessingSnapshot::summary_provider>("summary_provider"),
          json::field<&ProcessingSnapshot::diarization_provider>("diarization_provider"),
          json::field<&ProcessingSnapshot::processing_mode>("processing_mode"),
      });
  return d;
}

const json::EnumDesc& json_describe(json::Tag<SituationKind>) {
  static const auto d = json::enumeration<SituationKind>("SituationKind", {{SituationKind::Online, "online"},
                                                                          {SituationKind::InPerson, "in_person"},
                                                                          {SituationKind::Memo, "memo"},
                                                                          {SituationKind::Media, "media"}});
  return d;
}

const json::EnumDesc& json_describe(json::Tag<SituationPresence>) {
  static const auto d = json::enumeration<SituationPresence>("SituationPresence",
                                                             {{SituationPresence::Unknown, "unknown"},
                                                              {SituationPresence::Alone, "alone"},
                                                              {SituationPresence::Group, "group"}});
  return d;
}

const json::EnumDesc& json_describe(json::Tag<SituationListening>) {
  static const auto d = json::enumeration<SituationListening>("SituationListening",
                                                              {{SituationListening::Headphones, "headphones"},
                                                               {SituationListening::Speakers, "speakers"},
                                                               {SituationListening::Unknown, "unknown"}});
  return d;
}

Result<SituationKind, json::Error> situation_kind_from_key(std::string_view key) {
  return json::from_value<SituationKind>(json::Value(key));
}

const json::RecordDesc& json_describe(json::Tag<PresetSituation>) {
  static const auto d = json::record<PresetSituation>(
      "PresetSituation", json::Unknown::Reject,
      {
          json::field<&PresetSituation::version>("version", {.defaulted = true}),
          json::field<&PresetSituation::kind>("kind"),
          json::field<&PresetSituation::listening>("listening"),
          json::field<&PresetSituation::local_presence>("local_presence"),
          json::field<&PresetSituation::applications>("applications"),
          json::field<&PresetSituation::local_speakers>("local_speakers"),
          json::field<&PresetSituation::remote_speakers>("remote_speakers"),
          json::field<&PresetSituation::customized_sources>("customized_sources"),
      });
  return d;
}

const json::RecordDesc& json_describe(json::Tag<PresetSettings>) {
  static const auto d = json::record<PresetSettings>(
      "PresetSettings", json::Unknown::Reject,
      {
          json::field<&PresetSettings::microphone_echo_cancellation>(
              "microphone_echo_cancellation", {.defaulted = true, .skip = json::Skip::IfAbsent}),
          json::field<&PresetSettings::processing_location>("processing_location",
                                                            {.defaulted = true, .skip = json::Skip::IfDefault}),
          json::field<&PresetSettings::cloud_asr_mode>("cloud_asr_mode",
                                                       {.defaulted = true, .skip = json::Skip::IfDefault}),
          json::field<&PresetSettings::situation>("situation", {.defaulted = true, .skip = json::Skip::IfAbsent}),
          json::field<&PresetSettings::pipeline>("pipeline"),
          json::field<&PresetSettings::keywords>("keywords"),
          // Optional, yet it must stand in the array form (as null when none).
          json::field<&PresetSettings::microphone>("microphone"),
          json::field<&PresetSettings::applications>("applications"),
      });
  return d;
}

const json::RecordDesc& json_describe(json::Tag<TranscriptionPreset>) {
  static const auto d = json::record<TranscriptionPreset>("TranscriptionPreset", json::Unknown::Reject,
                                                          {
                                                              json::field<&TranscriptionPreset::id>("id"),
                                                              json::field<&TranscriptionPreset::name>("name"),
                                                              json::field<&TranscriptionPreset::settings>("settings"),
                                                          });
  return d;
}

// ---- rules -----------------------------------------------------------------------------

std::vector<std::string_view> PresetSource::speaker_ids() const {
  std::vector<std::string_view> ids;
  if (const auto* f = std::get_if<Fixed>(&value)) {
    ids.emplace_back(f->speaker_id);
  } else if (const auto* d = std::get_if<Diarize>(&value)) {
    if (const auto* names = d->identification.selected_names()) ids.insert(ids.end(), names->begin(), names->end());
    if (const auto* names = d->output_filter.speakers()) ids.insert(ids.end(), names->begin(), names->end());
  }
  return ids;
}

Result<void, PresetValidationError> MicrophoneEchoCancellation::validate() const {
  if (reference_applications.empty() || reference_applications.size() > kMaxReferenceApplications)
    return refuse(kEchoReferences);
  for (size_t i = 0; i < reference_applications.size(); ++i) {
    const std::string& entry = reference_applications[i];
    if (!is_acceptable_bundle_id(entry)) return refuse(kEchoReferences);
    for (size_t j = 0; j < i; ++j)
      if (reference_applications[j] == entry) return refuse(kEchoReferences);
  }
  return {};
}

namespace {

Result<void, PresetValidationError> validate_speakers(const PresetSource& source,
                                                      std::span<const std::string> registered) {
  for (std::string_view id : source.speaker_ids()) {
    if (std::find(registered.begin(), registered.end(), id) == registered.end())
      return refuse(std::string(kSpeakerNotRegistered) + std::string(id));
  }
  const auto* d = std::get_if<PresetSource::Diarize>(&source.value);
  if (!d) return {};
  if (const auto* names = d->identification.selected_names()) {
    for (size_t i = 0; i < names->size(); ++i)
      for (size_t j = 0; j < i; ++j)
        if ((*names)[i] == (*names)[j]) return refuse(kDuplicateKnownSpeakers);
  }
  if (d->max_speakers && (*d->max_speakers < 1 || *d->max_speakers > kMaxSafeInteger)) return refuse(kMaxSpeakers);
  if (const auto* filter = d->output_filter.speakers(); filter && filter->empty()) return refuse(kSelectFilterSpeakers);
  return {};
}

}  // namespace

Result<void, PresetValidationError> PresetSettings::validate(std::span<const std::string> registered_speakers) const {
  if (!microphone) {
    if (applications.empty()) return refuse(kSelectSource);
    if (microphone_echo_cancellation) return refuse(kEchoNeedsMicrophone);
  } else if (microphone_echo_cancellation) {
    VD_TRY(microphone_echo_cancellation->validate());
  }

  for (const std::string& keyword : keywords) {
    auto parsed = TranscriptionKeyword::parse(keyword);
    if (!parsed) return refuse(parsed.error().text());
  }

  for (size_t i = 0; i < applications.size(); ++i) {
    const std::string& bundle_id = applications[i].bundle_id;
    if (!is_acceptable_bundle_id(bundle_id)) return refuse(kInvalidApplication);
    for (size_t j = 0; j < i; ++j)
      if (applications[j].bundle_id == bundle_id) return refuse(kInvalidApplication);
  }

  if (microphone) VD_TRY(validate_speakers(*microphone, registered_speakers));
  for (const PresetApplication& app : applications) VD_TRY(validate_speakers(app.speaker, registered_speakers));
  return {};
}

namespace {

enum class MicrophoneShape { None, OneSpeaker, Diarized };

MicrophoneShape microphone_shape(const PresetSituation& s) {
  switch (s.kind) {
    case SituationKind::Online:
      if (s.local_presence == SituationPresence::Alone && s.listening != SituationListening::Unknown)
        return MicrophoneShape::OneSpeaker;
      return MicrophoneShape::Diarized;
    case SituationKind::InPerson: return MicrophoneShape::Diarized;
    case SituationKind::Memo: return MicrophoneShape::OneSpeaker;
    case SituationKind::Media: return MicrophoneShape::None;
  }
  return MicrophoneShape::None;
}

PresetSource diarized_over(const std::vector<std::string>& speakers) {
  return PresetSource::diarize(SpeakerCandidates::from(speakers));
}

}  // namespace

PresetSettings PresetSettings::resolved_situation() const {
  PresetSettings out = *this;
  if (!situation || situation->version != 2) return out;
  const PresetSituation& s = *situation;

  if (!contains(s.customized_sources, kMicrophoneSource)) {
    switch (microphone_shape(s)) {
      case MicrophoneShape::None: out.microphone.reset(); break;
      case MicrophoneShape::OneSpeaker:
        out.microphone = s.local_speakers.empty() ? PresetSource::plain() : PresetSource::fixed(s.local_speakers.front());
        break;
      case MicrophoneShape::Diarized: out.microphone = diarized_over(s.local_speakers); break;
    }
  }

  out.microphone_echo_cancellation.reset();
  if (out.microphone && s.kind == SituationKind::Online && s.listening == SituationListening::Speakers)
    out.microphone_echo_cancellation = MicrophoneEchoCancellation{s.applications};

  out.applications.clear();
  if (s.kind == SituationKind::Online || s.kind == SituationKind::Media) {
    for (const std::string& bundle_id : s.applications) {
      if (contains(s.customized_sources, bundle_id)) continue;
      out.applications.push_back(PresetApplication{bundle_id, diarized_over(s.remote_speakers)});
    }
  }
  for (const PresetApplication& saved : applications)
    if (contains(s.customized_sources, saved.bundle_id)) out.applications.push_back(saved);
  return out;
}

}  // namespace vd::domain
