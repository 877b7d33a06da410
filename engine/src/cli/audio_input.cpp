#include "cli/audio_input.hpp"

#include <algorithm>

#include "common/text.hpp"

namespace vd::cli {

namespace {

constexpr uint64_t kMaxExactJsonInteger = 9007199254740991ULL;  // 2^53 - 1

// Ids are trimmed only to test emptiness; they are kept as given.
bool valid_id(std::string_view id) { return !trim_white_space(id).empty() && !contains_control_character(id); }

const char* source_name(bool is_application) { return is_application ? "application" : "microphone"; }

CliArgumentError message(std::string text) { return CliArgumentError::message(std::move(text)); }

Result<void, CliArgumentError> validate_speaker(const SourceSpeakerConfig& s) {
  if (const auto* fixed = std::get_if<SourceSpeakerConfig::Fixed>(&s.value)) {
    if (!valid_id(fixed->speaker_id)) return fail(message("invalid fixed speaker ID"));
    return {};
  }
  const auto* d = std::get_if<SourceSpeakerConfig::Diarize>(&s.value);
  if (!d) return {};
  if (d->max_speakers && (*d->max_speakers == 0 || *d->max_speakers > kMaxExactJsonInteger))
    return fail(message("invalid maximum speakers"));
  if (const auto* names = d->identification.selected_names())
    for (const auto& id : *names)
      if (!valid_id(id)) return fail(message("invalid speaker ID"));
  const auto* listed = d->output_filter.speakers();
  if (listed) {
    for (const auto& id : *listed)
      if (!valid_id(id)) return fail(message("invalid speaker ID"));
    if (listed->empty()) return fail(message("empty speaker filter"));
  }
  return {};
}

}  // namespace

Result<void, CliArgumentError> AudioInputConfig::validate() const {
  if (!microphone) {
    if (applications.empty()) return fail(message("select at least one source"));
    if (microphone_echo_cancellation) return fail(message("echo cancellation requires microphone audio"));
  } else if (microphone_echo_cancellation) {
    if (auto r = microphone_echo_cancellation->validate(); !r.ok()) return fail(message(r.error().message));
  }
  if (microphone)
    if (auto r = validate_speaker(*microphone); !r.ok()) return r;
  for (const auto& app : applications)
    if (auto r = validate_speaker(app.speaker); !r.ok()) return r;
  for (size_t i = 0; i < applications.size(); ++i) {
    if (!valid_id(applications[i].bundle_id)) return fail(message("invalid application bundle ID"));
    for (size_t j = 0; j < i; ++j)
      if (applications[j].bundle_id == applications[i].bundle_id) return fail(message("duplicate application source"));
  }
  return {};
}

SourceSpeakerArgs microphone_speaker_args() {
  SourceSpeakerArgs a;
  a.max_speakers_option = "--microphone-max-speakers";
  a.fixed_speaker_option = "--microphone-fixed-speaker";
  a.speaker_option = "--microphone-speaker";
  return a;
}

SourceSpeakerArgs application_speaker_args() {
  SourceSpeakerArgs a;
  a.max_speakers_option = "--application-max-speakers";
  a.fixed_speaker_option = "--application-fixed-speaker";
  a.speaker_option = "--application-speaker";
  a.is_application = true;
  return a;
}

SourceSpeakerConfig audio_input_speaker(const domain::PresetSource& source) {
  if (const auto* f = std::get_if<domain::PresetSource::Fixed>(&source.value))
    return SourceSpeakerConfig{SourceSpeakerConfig::Fixed{f->speaker_id}};
  if (const auto* d = std::get_if<domain::PresetSource::Diarize>(&source.value))
    return SourceSpeakerConfig{
        SourceSpeakerConfig::Diarize{d->identification, d->max_speakers, d->output_filter}};
  return SourceSpeakerConfig{SourceSpeakerConfig::Plain{}};
}

AudioInputConfig audio_input(const domain::PresetSettings& settings) {
  const domain::PresetSettings effective = settings.resolved_situation();
  AudioInputConfig out;
  out.microphone_echo_cancellation = effective.microphone_echo_cancellation;
  if (effective.microphone) out.microphone = audio_input_speaker(*effective.microphone);
  for (const auto& app : effective.applications)
    out.applications.push_back(ApplicationInputConfig{app.bundle_id, audio_input_speaker(app.speaker)});
  return out;
}

Result<std::optional<SourceSpeakerConfig>, CliArgumentError> build_source_speaker_config(SourceSpeakerArgs a) {
  using R = std::optional<SourceSpeakerConfig>;
  if (a.no_diarization) {
    if (!a.fixed_speaker && !a.candidate_scope && a.candidates.empty() && !a.max_speakers && a.output_filter.is_all())
      return R(SourceSpeakerConfig{SourceSpeakerConfig::Plain{}});
    return fail(message(
        "No diarization cannot be combined with a fixed speaker, candidates, maximum speakers, or output filter"));
  }
  if (a.max_speakers && *a.max_speakers == 0) return fail(CliArgumentError::not_positive(a.max_speakers_option, 0));
  if (a.fixed_speaker) {
    if (!a.output_filter.is_all())
      return fail(CliArgumentError::speaker_filter_with_fixed_speaker(source_name(a.is_application)));
    if (a.candidate_scope || !a.candidates.empty() || a.max_speakers)
      return fail(CliArgumentError::option_conflict(a.fixed_speaker_option, a.speaker_option, a.max_speakers_option));
    return R(SourceSpeakerConfig{SourceSpeakerConfig::Fixed{std::move(*a.fixed_speaker)}});
  }
  domain::SpeakerCandidates identification;
  if (a.candidate_scope) {
    if (*a.candidate_scope == CliCandidateScope::All) {
      if (!a.candidates.empty())
        return fail(message("All registered speakers cannot be combined with additional candidates"));
      identification = domain::SpeakerCandidates::all();
    } else {
      identification = domain::SpeakerCandidates::selected(std::move(a.candidates));
    }
  } else {
    if (a.candidates.empty() && !a.max_speakers && a.output_filter.is_all()) return R();
    identification = a.candidates.empty() ? domain::SpeakerCandidates::all()
                                          : domain::SpeakerCandidates::selected(std::move(a.candidates));
  }
  return R(SourceSpeakerConfig{
      SourceSpeakerConfig::Diarize{std::move(identification), a.max_speakers, std::move(a.output_filter)}});
}

std::vector<std::string> filter_speaker_ids(const std::vector<SourceSpeakerFilterValue>& values, bool is_application) {
  const auto side = is_application ? SpeakerFilterSource::Application : SpeakerFilterSource::Microphone;
  std::vector<std::string> out;
  for (const auto& v : values) {
    if (v.source != side) continue;
    if (std::find(out.begin(), out.end(), v.speaker_id) == out.end()) out.push_back(v.speaker_id);
  }
  return out;
}

Result<CliSpeakerOutputFilter, CliArgumentError> build_speaker_output_filter(
    bool is_application, const std::vector<SourceSpeakerFilterValue>& include,
    const std::vector<SourceSpeakerFilterValue>& exclude) {
  auto included = filter_speaker_ids(include, is_application);
  auto excluded = filter_speaker_ids(exclude, is_application);
  if (!included.empty() && !excluded.empty())
    return fail(CliArgumentError::speaker_filter_both_lists(source_name(is_application)));
  if (!included.empty()) return CliSpeakerOutputFilter{CliSpeakerOutputFilter::Include{std::move(included)}};
  if (!excluded.empty()) return CliSpeakerOutputFilter{CliSpeakerOutputFilter::Exclude{std::move(excluded)}};
  return CliSpeakerOutputFilter{};
}

AudioInputConfig select_transcribe_audio_input(AudioInputConfig input, SourceChoice selection) {
  switch (selection) {
    case SourceChoice::Microphone: input.applications.clear(); break;
    case SourceChoice::Application:
      input.microphone.reset();
      input.microphone_echo_cancellation.reset();
      break;
    case SourceChoice::Mixed: break;
  }
  return input;
}

Result<void, CliArgumentError> validate_filter_sources_selected(SourceChoice selection, bool microphone_filter,
                                                                bool application_filter) {
  if (selection == SourceChoice::Application && microphone_filter)
    return fail(CliArgumentError::speaker_filter_unselected_source("microphone"));
  if (selection == SourceChoice::Microphone && application_filter)
    return fail(CliArgumentError::speaker_filter_unselected_source("application"));
  return {};
}

// ---- JSON

namespace {

const json::AdjacentDesc& cli_filter_desc() {
  using F = CliSpeakerOutputFilter;
  static const auto d = json::adjacently_tagged<F>("CliSpeakerOutputFilter", "mode", "speakers",
                                                   {json::unit("all"), json::content<&F::Include::speakers>("include"),
                                                    json::content<&F::Exclude::speakers>("exclude")});
  return d;
}

// The command line's filter under its own name in messages.
struct CliFilterCodec {
  static json::Status read(json::Deserializer& d, CliSpeakerOutputFilter& v) {
    return json::read_adjacent(d, &v, cli_filter_desc());
  }
  static void write(json::Writer& w, const CliSpeakerOutputFilter& v) { json::write_adjacent(w, &v, cli_filter_desc()); }
};

}  // namespace

const json::RecordDesc& json_describe(json::Tag<SourceSpeakerConfig::Plain>) {
  static const auto d = json::record<SourceSpeakerConfig::Plain>("Plain", json::Unknown::Reject, {});
  return d;
}

const json::RecordDesc& json_describe(json::Tag<SourceSpeakerConfig::Diarize>) {
  using D = SourceSpeakerConfig::Diarize;
  static const auto d = json::record<D>(
      "Diarize", json::Unknown::Reject,
      {
          json::field<&D::identification>("identification", {.aliases = {"known_speakers"}, .defaulted = true}),
          json::field<&D::max_speakers>("max_speakers"),
          json::field<&D::output_filter, CliFilterCodec>("output_filter"),
      });
  return d;
}

const json::RecordDesc& json_describe(json::Tag<SourceSpeakerConfig::Fixed>) {
  static const auto d = json::record<SourceSpeakerConfig::Fixed>(
      "Fixed", json::Unknown::Reject, {json::field<&SourceSpeakerConfig::Fixed::speaker_id>("speaker_id")});
  return d;
}

const json::UnionDesc& json_describe(json::Tag<SourceSpeakerConfig>) {
  static const auto d = json::tagged_union<SourceSpeakerConfig>(
      "SourceSpeakerConfig", "mode", {json::fields("plain"), json::fields("diarize"), json::fields("fixed")});
  return d;
}

const json::RecordDesc& json_describe(json::Tag<ApplicationInputConfig>) {
  static const auto d = json::record<ApplicationInputConfig>(
      "ApplicationInputConfig", json::Unknown::Reject,
      {
          json::field<&ApplicationInputConfig::bundle_id>("bundle_id"),
          json::field<&ApplicationInputConfig::speaker>("speaker"),
      });
  return d;
}

const json::RecordDesc& json_describe(json::Tag<AudioInputConfig>) {
  static const auto d = json::record<AudioInputConfig>(
      "AudioInputConfig", json::Unknown::Reject,
      {
          json::field<&AudioInputConfig::microphone_echo_cancellation>("microphone_echo_cancellation",
                                                                       {.skip = json::Skip::IfAbsent}),
          json::field<&AudioInputConfig::microphone>("microphone"),
          json::field<&AudioInputConfig::applications>("applications"),
      });
  return d;
}

}  // namespace vd::cli
