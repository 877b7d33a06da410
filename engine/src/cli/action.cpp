#include "cli/action.hpp"

#include <algorithm>
#include <unordered_set>

#include "cli/command_tree.hpp"
#include "cli/documents.hpp"
#include "cli/parser.hpp"
#include "common/text.hpp"

namespace vd::cli {

using parser::Matches;

namespace {

// Readers of typed values. The parser has already checked every value, so a value that
// does not read here means the table and the reader disagree: a defect, reported as such.
std::string text(const Matches& m, std::string_view id) {
  auto v = m.value(id);
  return v ? std::string(*v) : std::string();
}

std::optional<std::string> opt_text(const Matches& m, std::string_view id) {
  auto v = m.value(id);
  if (!v) return std::nullopt;
  return std::string(*v);
}

std::vector<std::string> texts(const Matches& m, std::string_view id) {
  std::vector<std::string> out;
  for (auto v : m.all(id)) out.emplace_back(v);
  return out;
}

std::optional<uint64_t> opt_u64(const Matches& m, std::string_view id) {
  auto v = m.value(id);
  if (!v) return std::nullopt;
  return parser::parse_u64(*v);
}

uint64_t u64(const Matches& m, std::string_view id) { return opt_u64(m, id).value_or(0); }

int64_t i64(const Matches& m, std::string_view id) {
  auto v = m.value(id);
  return v ? parser::parse_i64(*v).value_or(0) : 0;
}

std::optional<uint64_t> opt_ms(const Matches& m, std::string_view id, Result<uint64_t, std::string> (*read)(std::string_view)) {
  auto v = m.value(id);
  if (!v) return std::nullopt;
  auto r = read(*v);
  if (!r.ok()) return std::nullopt;
  return r.value();
}

std::optional<CliCandidateScope> opt_scope(const Matches& m, std::string_view id) {
  auto v = m.value(id);
  if (!v) return std::nullopt;
  return *v == "all" ? CliCandidateScope::All : CliCandidateScope::Selected;
}

SourceChoice source_choice(std::string_view v) {
  if (v == "microphone") return SourceChoice::Microphone;
  if (v == "application") return SourceChoice::Application;
  return SourceChoice::Mixed;
}

std::vector<SourceSpeakerFilterValue> filters(const Matches& m, std::string_view id) {
  std::vector<SourceSpeakerFilterValue> out;
  for (auto v : m.all(id)) {
    auto r = parse_speaker_filter(v);
    if (r.ok()) out.push_back(std::move(r.value()));
  }
  return out;
}

TranscriptionOptions read_options(const Matches& m) {
  TranscriptionOptions o;
  o.situation = opt_text(m, "situation");
  o.listening = opt_text(m, "listening");
  o.local_presence = opt_text(m, "local_presence");
  o.reference_applications = texts(m, "reference_applications");
  o.audio_input_json = opt_text(m, "audio_input_json");
  o.microphone_enabled = m.has("microphone_enabled");
  o.application_enabled = m.has("application_enabled");
  o.microphone_speakers = texts(m, "microphone_speakers");
  o.microphone_candidate_scope = opt_scope(m, "microphone_candidate_scope");
  o.microphone_max_speakers = opt_u64(m, "microphone_max_speakers");
  o.microphone_fixed_speaker = opt_text(m, "microphone_fixed_speaker");
  o.microphone_no_diarization = m.has("microphone_no_diarization");
  o.application_bundle_id = opt_text(m, "application_bundle_id");
  o.application_speakers = texts(m, "application_speakers");
  o.application_candidate_scope = opt_scope(m, "application_candidate_scope");
  o.application_max_speakers = opt_u64(m, "application_max_speakers");
  o.application_fixed_speaker = opt_text(m, "application_fixed_speaker");
  o.application_no_diarization = m.has("application_no_diarization");
  o.include_speakers = filters(m, "include_speakers");
  o.exclude_speakers = filters(m, "exclude_speakers");
  return o;
}

std::string_view sub_name(const Matches& m) { return m.sub ? m.sub->command->name : std::string_view(); }

// ---- transcript
Result<std::optional<TranscriptDateRange>, CliArgumentError> resolve_filter(const Matches& m) {
  auto date = opt_text(m, "date");
  if (!date) return std::optional<TranscriptDateRange>();
  auto r = time_input::date_range(*date, opt_text(m, "timezone"));
  if (!r.ok()) return fail(CliArgumentError::message(r.error()));
  return std::optional<TranscriptDateRange>(TranscriptDateRange{r.value().first, r.value().second});
}

Result<TranscriptCliCommand, CliArgumentError> transcript_action(const Matches& f) {
  const Matches& m = *f.sub;
  const std::string_view n = m.command->name;
  using T = TranscriptCliCommand;
  if (n == "speaker-matches") {
    auto target = json::from_text<SpeakerMatchTarget>(text(m, "target_json"));
    if (!target.ok()) return fail(CliArgumentError::message("Invalid voice target: " + target.error().message));
    return T{T::SpeakerMatches{text(m, "run_id"), std::move(target.value()), m.has("saved_only")}};
  }
  if (n == "display-alignment") return T{T::DisplayAlignment{text(m, "run_id")}};
  if (n == "retime") return T{T::Retime{text(m, "run_id")}};
  if (n == "correct-speaker") {
    auto correction = json::from_text<SpeakerCorrection>(text(m, "correction_json"));
    if (!correction.ok())
      return fail(CliArgumentError::message("Invalid speaker correction: " + correction.error().message));
    return T{T::CorrectSpeaker{text(m, "run_id"), std::move(correction.value()), m.has("whole_conversation"),
                               m.has("json")}};
  }
  if (n == "list") {
    auto date = resolve_filter(m);
    if (!date.ok()) return fail(std::move(date.error()));
    return T{T::List{date.value(), opt_u64(m, "limit"), m.has("json")}};
  }
  if (n == "show") {
    const auto f = text(m, "format");
    const auto format = f == "jsonl"           ? TranscriptShowFormat::Jsonl
                        : f == "absolute-text" ? TranscriptShowFormat::AbsoluteText
                                               : TranscriptShowFormat::Text;
    return T{T::Show{text(m, "run_id"), opt_ms(m, "offset_ms", time_input::parse_offset),
                     opt_ms(m, "duration_ms", time_input::parse_duration), format}};
  }
  if (n == "search") {
    T::Search s;
    s.query = text(m, "query");
    s.speaker = opt_text(m, "speaker");
    s.source = opt_text(m, "source");
    s.run_id = opt_text(m, "run_id");
    s.limit = u64(m, "limit");
    s.ignore_case = m.has("ignore_case");
    s.all_terms = m.has("all_terms");
    s.with_context = m.has("with_context");
    s.json = m.has("json");
    if (trim_white_space(s.query).empty() && !s.speaker && !s.with_context)
      return fail(CliArgumentError::message("query must not be empty without --speaker or --with-context"));
    auto date = resolve_filter(m);
    if (!date.ok()) return fail(std::move(date.error()));
    s.date = date.value();
    return T{std::move(s)};
  }
  if (n == "export-summary") return T{T::ExportSummary{text(m, "run_id")}};
  if (n == "regenerate-summary") return T{T::RegenerateSummary{text(m, "run_id")}};
  if (n == "retry-failed") return T{T::RetryFailed{text(m, "run_id"), opt_text(m, "progress_json_path")}};
  if (n == "relabel-registered")
    return T{T::RelabelRegistered{text(m, "run_id"), text(m, "source"), opt_text(m, "speaker_id"),
                                  opt_text(m, "candidates_json"), opt_text(m, "expected_plan"),
                                  opt_text(m, "progress_json_path")}};
  if (n == "path") return T{T::Path{text(m, "run_id")}};
  if (n == "inspect") return T{T::Inspect{text(m, "run_id"), m.has("json")}};
  if (n == "delete") return T{T::Delete{text(m, "run_id")}};
  return T{T::Rename{text(m, "run_id"), text(m, "title")}};
}

// ---- speaker
Result<SpeakerCliCommand, CliArgumentError> speaker_action(const Matches& f) {
  const Matches& m = *f.sub;
  const std::string_view n = m.command->name;
  using S = SpeakerCliCommand;
  const auto absolute = [](const std::string& p) -> Result<std::string, CliArgumentError> {
    if (p.empty() || p.front() != '/') return fail(CliArgumentError::relative_path(p));
    return p;
  };
  if (n == "registrations") return S{S::Registrations{text(m, "run_id")}};
  if (n == "register-candidate") return S{S::RegisterCandidate{text(m, "request_json")}};
  if (n == "summary") return S{S::Summary{text(m, "action"), opt_text(m, "speaker_id")}};
  if (n == "replace") {
    auto p = absolute(text(m, "wav_path"));
    if (!p.ok()) return fail(std::move(p.error()));
    return S{S::Replace{text(m, "speaker_id"), p.value(), u64(m, "start_second"), opt_u64(m, "sample_duration_ms")}};
  }
  if (n == "rename") return S{S::Rename{text(m, "speaker_id"), text(m, "display_name")}};
  if (n == "add") {
    auto p = absolute(text(m, "wav_path"));
    if (!p.ok()) return fail(std::move(p.error()));
    std::string id = text(m, "speaker_id");
    std::string display = opt_text(m, "display_name").value_or(id);
    return S{S::Add{std::move(id), std::move(display), p.value(), u64(m, "start_second"), opt_u64(m, "sample_duration_ms")}};
  }
  if (n == "list") return S{S::List{m.has("json")}};
  if (n == "candidates") return S{S::Candidates{text(m, "run_id"), opt_u64(m, "near_ms"), m.has("json")}};
  return S{S::Remove{text(m, "speaker_id")}};
}

PresetCliCommand preset_action(const Matches& f) {
  const Matches& m = *f.sub;
  const std::string_view n = m.command->name;
  using P = PresetCliCommand;
  if (n == "list") return P{P::List{}};
  if (n == "show") return P{P::Show{text(m, "id")}};
  if (n == "create") return P{P::Create{text(m, "name"), text(m, "settings_json")}};
  if (n == "update") return P{P::Update{text(m, "id"), text(m, "name"), text(m, "settings_json")}};
  if (n == "delete") return P{P::Delete{text(m, "id")}};
  return P{P::Validate{text(m, "settings_json")}};
}

GlossaryCliCommand glossary_action(const Matches& f) {
  const Matches& m = *f.sub;
  const std::string_view n = m.command->name;
  using G = GlossaryCliCommand;
  if (n == "addition-result") return G{G::AdditionResult{text(m, "request_id")}};
  if (n == "add-term")
    return G{G::AddTerm{text(m, "request_id"), opt_text(m, "id"), text(m, "name"), text(m, "term"),
                        opt_text(m, "event_key"), opt_text(m, "title")}};
  if (n == "resolve") return G{G::Resolve{text(m, "event_key"), text(m, "title")}};
  if (n == "bind") return G{G::Bind{text(m, "event_key"), text(m, "title"), text(m, "ids_json")}};
  if (n == "list") return G{G::List{}};
  if (n == "show") return G{G::Show{text(m, "id")}};
  if (n == "create") return G{G::Create{text(m, "name"), text(m, "terms_json")}};
  if (n == "update") return G{G::Update{text(m, "id"), text(m, "name"), text(m, "terms_json")}};
  if (n == "delete") return G{G::Delete{text(m, "id")}};
  return G{G::Validate{text(m, "terms_json")}};
}

ConfigCliCommand config_action(const Matches& f) {
  const Matches& m = *f.sub;
  const std::string_view n = m.command->name;
  using C = ConfigCliCommand;
  if (n == "set-processing-location")
    return C{C::SetProcessingLocation{text(m, "root"), text(m, "location") == "cloud" ? SavedProcessingLocation::Cloud
                                                                                       : SavedProcessingLocation::Local}};
  if (n == "local-models")
    return C{C::LocalModels{text(m, "language"), text(m, "generation_language"), opt_text(m, "progress_path"),
                            m.has("prepare")}};
  if (n == "resolve-root") return C{C::ResolveRoot{text(m, "support"), text(m, "identifier")}};
  if (n == "storage-plan")
    return C{C::StoragePlan{text(m, "root"), text(m, "target") == "audio" ? StorageTarget::Audio : StorageTarget::Conversations,
                            text(m, "parent")}};
  if (n == "storage-migrate") return C{C::StorageMigrate{text(m, "root"), text(m, "plan_json")}};
  if (n == "storage-status") return C{C::StorageStatus{text(m, "root")}};
  if (n == "initialize") return C{C::Initialize{text(m, "root")}};
  if (n == "set-audio-compression") return C{C::SetAudioCompression{text(m, "root"), text(m, "enabled") == "true"}};
  if (n == "set-retention") return C{C::SetRetention{u64(m, "hours"), opt_u64(m, "max_gib"), text(m, "root")}};
  return C{C::Show{m.has("json")}};
}

SourcesCliCommand sources_action(const Matches& f) {
  const Matches& m = *f.sub;
  const std::string_view n = m.command->name;
  using S = SourcesCliCommand;
  if (n == "location") return S{S::Location{}};
  if (n == "storage") return S{S::Storage{text(m, "root")}};
  if (n == "estimate") return S{S::Estimate{text(m, "root"), text(m, "request_json"), m.has("refine")}};
  if (n == "recorded") return S{S::Recorded{text(m, "root"), u64(m, "from_unix_ms"), u64(m, "to_unix_ms")}};
  if (n == "coverage")
    return S{S::Coverage{text(m, "root"), u64(m, "from_unix_ms"), u64(m, "to_unix_ms"), text(m, "keys_json")}};
  if (n == "waveforms")
    return S{S::Waveforms{text(m, "root"), text(m, "cache_directory"), u64(m, "from_unix_ms"), u64(m, "to_unix_ms"),
                          text(m, "keys_json")}};
  if (n == "preview") return S{S::Preview{text(m, "root"), u64(m, "at_unix_ms"), text(m, "source_json")}};
  if (n == "snapshot")
    return S{S::Snapshot{text(m, "root"), text(m, "destination_parent"), u64(m, "from_unix_ms"), u64(m, "to_unix_ms"),
                         text(m, "keys_json")}};
  if (n == "suggestions") return S{S::Suggestions{text(m, "root"), u64(m, "from_unix_ms"), u64(m, "to_unix_ms")}};
  if (n == "discover") return S{S::Discover{}};
  if (n == "inspect") return S{S::Inspect{text(m, "selection")}};
  if (n == "list") return S{S::List{text(m, "path")}};
  return S{S::Save{text(m, "path"), u64(m, "expected_revision"), text(m, "sources_json")}};
}

DraftCliCommand draft_action(const Matches& f) {
  const Matches& m = *f.sub;
  const std::string_view n = m.command->name;
  using D = DraftCliCommand;
  if (n == "status") return D{D::Status{}};
  if (n == "enable") return D{D::Enable{}};
  if (n == "disable") return D{D::Disable{}};
  if (n == "list") return D{D::List{u64(m, "from_unix_ms"), u64(m, "to_unix_ms")}};
  if (n == "retry") return D{D::Retry{i64(m, "id")}};
  if (n == "audio") return D{D::Audio{i64(m, "id")}};
  return D{D::Watch{static_cast<uint32_t>(u64(m, "parent_pid"))}};
}

RecorderCommand recorder_action(const Matches& f) {
  const std::string_view n = sub_name(f);
  using R = RecorderCommand;
  if (n == "apply-sources") return R{R::ApplySources{}};
  if (n == "run") return R{R::Run{}};
  if (n == "request-permission") return R{R::RequestPermission{}};
  if (n == "status") return R{R::Status{f.sub->has("json")}};
  if (n == "pause") return R{R::Pause{}};
  if (n == "resume") return R{R::Resume{}};
  if (n == "rotate") return R{R::Rotate{}};
  return R{R::Shutdown{}};
}

RecordingCommand recording_action(const Matches& f) {
  const Matches& m = *f.sub;
  using R = RecordingCommand;
  if (m.command->name == "coverage")
    return R{R::Coverage{u64(m, "from_unix_ms"), u64(m, "to_unix_ms"), source_choice(text(m, "source")),
                         m.has("finalize_open_chunks"), m.has("json")}};
  return R{R::Suggestions{u64(m, "from_unix_ms"), u64(m, "to_unix_ms"), m.has("json")}};
}

bool any_application_option(const TranscriptionOptions& o) {
  const auto app = [](const SourceSpeakerFilterValue& f) { return f.source == SpeakerFilterSource::Application; };
  return o.application_enabled || o.application_bundle_id || o.application_fixed_speaker ||
         o.application_no_diarization || o.application_max_speakers || o.application_candidate_scope ||
         !o.application_speakers.empty() || std::any_of(o.include_speakers.begin(), o.include_speakers.end(), app) ||
         std::any_of(o.exclude_speakers.begin(), o.exclude_speakers.end(), app);
}

bool any_filter_for(const TranscriptionOptions& o, SpeakerFilterSource side) {
  const auto of_side = [side](const SourceSpeakerFilterValue& f) { return f.source == side; };
  return std::any_of(o.include_speakers.begin(), o.include_speakers.end(), of_side) ||
         std::any_of(o.exclude_speakers.begin(), o.exclude_speakers.end(), of_side);
}

domain::SituationKind situation_kind(std::string_view v) {
  if (v == "in_person") return domain::SituationKind::InPerson;
  if (v == "memo") return domain::SituationKind::Memo;
  if (v == "media") return domain::SituationKind::Media;
  return domain::SituationKind::Online;
}

domain::SituationListening situation_listening(const std::optional<std::string>& v) {
  if (v == "headphones") return domain::SituationListening::Headphones;
  if (v == "speakers") return domain::SituationListening::Speakers;
  return domain::SituationListening::Unknown;
}

// Checks the situation options and, when a situation is named, replaces it by the explicit
// audio input it resolves to. Returns the prepared situation.
Result<std::optional<domain::PresetSituation>, CliArgumentError> prepare_situation(TranscriptionOptions& o) {
  using R = std::optional<domain::PresetSituation>;
  if (o.audio_input_json && (o.situation || !o.reference_applications.empty()))
    return fail(CliArgumentError::message("Use either --audio-input-json or situation/reference options"));
  if (o.audio_input_json || !o.situation) return R();
  if (o.microphone_max_speakers || o.application_max_speakers || o.application_fixed_speaker ||
      o.microphone_no_diarization || o.application_no_diarization || !o.include_speakers.empty() ||
      !o.exclude_speakers.empty())
    return fail(CliArgumentError::message(
        "Situation settings cannot be combined with detailed speaker filters; use --audio-input-json for individual "
        "adjustments"));
  domain::PresetSituation s;
  s.version = 2;
  s.kind = situation_kind(*o.situation);
  s.local_presence = o.local_presence == "group" ? domain::SituationPresence::Group : domain::SituationPresence::Alone;
  if (s.local_presence == domain::SituationPresence::Group && o.microphone_fixed_speaker)
    return fail(CliArgumentError::message("A shared microphone cannot have a fixed speaker"));
  s.listening = situation_listening(o.listening);
  s.applications = o.reference_applications;
  if (o.application_bundle_id &&
      std::find(s.applications.begin(), s.applications.end(), *o.application_bundle_id) == s.applications.end())
    s.applications.push_back(*o.application_bundle_id);
  if (s.kind == domain::SituationKind::Online && s.applications.empty())
    return fail(CliArgumentError::message("Online situation requires --reference-app or --application-bundle-id"));
  if (o.microphone_fixed_speaker) s.local_speakers.push_back(*o.microphone_fixed_speaker);
  s.local_speakers.insert(s.local_speakers.end(), o.microphone_speakers.begin(), o.microphone_speakers.end());
  s.remote_speakers = o.application_speakers;

  domain::PresetSettings settings;
  settings.situation = s;
  const AudioInputConfig input = audio_input(settings);
  if (auto v = input.validate(); !v.ok()) return fail(std::move(v.error()));
  o.audio_input_json = json::to_compact(input);
  o.microphone_enabled = false;
  o.application_enabled = false;
  o.microphone_fixed_speaker.reset();
  o.microphone_speakers.clear();
  o.application_speakers.clear();
  o.application_bundle_id.reset();
  o.reference_applications.clear();
  return R(std::move(s));
}

// Desktop recording settings stand for the audio input and the situation of the run.
Result<std::optional<domain::PresetSituation>, CliArgumentError> apply_desktop_settings(TranscriptionOptions& o,
                                                                                       std::string_view text) {
  if (o.audio_input_json || !o.reference_applications.empty())
    return fail(CliArgumentError::message("Desktop settings already specify the audio input"));
  auto settings = json::from_text<domain::PresetSettings>(text);
  if (!settings.ok()) return fail(CliArgumentError::message(settings.error().message));
  o.audio_input_json = json::to_compact(audio_input(settings.value()));
  return settings.value().situation;
}

Result<void, CliArgumentError> check_conflicts(const TranscriptionOptions& o) {
  if (o.audio_input_json &&
      (o.microphone_enabled || o.application_enabled || o.microphone_fixed_speaker || o.microphone_no_diarization ||
       o.application_fixed_speaker || o.application_no_diarization || o.microphone_max_speakers ||
       o.application_max_speakers || o.microphone_candidate_scope || !o.microphone_speakers.empty() ||
       o.application_candidate_scope || !o.application_speakers.empty() || o.application_bundle_id ||
       !o.include_speakers.empty() || !o.exclude_speakers.empty()))
    return fail(CliArgumentError::message("--audio-input-json cannot be combined with individual source options"));
  return {};
}

Result<AudioInputConfig, CliArgumentError> read_audio_input(std::string_view text) {
  auto r = json::from_text<AudioInputConfig>(text);
  if (!r.ok()) return fail(CliArgumentError::message(r.error().message));
  return std::move(r.value());
}

// The audio input of the run and the two per-source output filters.
struct ResolvedAudioInput {
  AudioInputConfig input;
  CliSpeakerOutputFilter microphone_filter;
  CliSpeakerOutputFilter application_filter;
};

Result<ResolvedAudioInput, CliArgumentError> resolve_audio_input(const TranscriptionOptions& o,
                                                                 std::optional<AudioInputConfig> from_json,
                                                                 bool relabel) {
  ResolvedAudioInput out;
  auto mic_filter = build_speaker_output_filter(false, o.include_speakers, o.exclude_speakers);
  if (!mic_filter.ok()) return fail(std::move(mic_filter.error()));
  auto app_filter = build_speaker_output_filter(true, o.include_speakers, o.exclude_speakers);
  if (!app_filter.ok()) return fail(std::move(app_filter.error()));
  out.microphone_filter = mic_filter.value();
  out.application_filter = app_filter.value();
  if (from_json) {
    if (auto v = from_json->validate(); !v.ok()) return fail(std::move(v.error()));
    out.input = std::move(*from_json);
    return out;
  }

  SourceSpeakerArgs mic = microphone_speaker_args();
  mic.max_speakers = o.microphone_max_speakers;
  mic.output_filter = out.microphone_filter;
  mic.candidates = o.microphone_speakers;
  mic.fixed_speaker = o.microphone_fixed_speaker;
  mic.no_diarization = o.microphone_no_diarization;
  mic.candidate_scope = o.microphone_candidate_scope;
  auto mic_config = build_source_speaker_config(std::move(mic));
  if (!mic_config.ok()) return fail(std::move(mic_config.error()));
  SourceSpeakerArgs app = application_speaker_args();
  app.max_speakers = o.application_max_speakers;
  app.output_filter = out.application_filter;
  app.candidates = o.application_speakers;
  app.fixed_speaker = o.application_fixed_speaker;
  app.no_diarization = o.application_no_diarization;
  app.candidate_scope = o.application_candidate_scope;
  auto app_config = build_source_speaker_config(std::move(app));
  if (!app_config.ok()) return fail(std::move(app_config.error()));

  const bool application_wanted =
      !relabel && (app_config.value() || o.application_enabled || o.application_bundle_id);
  const bool microphone_wanted = mic_config.value() || o.microphone_enabled;
  if (microphone_wanted || !application_wanted)
    out.input.microphone = mic_config.value().value_or(SourceSpeakerConfig::default_diarize());
  if (application_wanted) {
    if (!o.application_bundle_id)
      return fail(CliArgumentError::message("application input requires an explicit bundle ID; use --audio-input-json"));
    out.input.applications.push_back(ApplicationInputConfig{
        *o.application_bundle_id, app_config.value().value_or(SourceSpeakerConfig::default_diarize())});
  }
  if (auto v = out.input.validate(); !v.ok()) return fail(std::move(v.error()));
  if (!o.reference_applications.empty()) {
    out.input.microphone_echo_cancellation = domain::MicrophoneEchoCancellation{o.reference_applications};
    if (auto v = out.input.validate(); !v.ok()) return fail(std::move(v.error()));
  }
  return out;
}

Result<RetroactiveTranscribeCliCommand, CliArgumentError> transcribe_action(
    const Matches& m, const TranscriptionOptions& options, ResolvedAudioInput resolved,
    std::optional<domain::PresetSituation> situation) {
  RetroactiveTranscribeCliCommand t;
  t.from_desktop = m.has("from_desktop");
  t.transcription_language = opt_text(m, "transcription_language");
  t.generation_language = opt_text(m, "generation_language");
  if (auto c = m.value("cloud_asr_mode"))
    t.cloud_asr_mode = *c == "lite_ja" ? domain::CloudAsrMode::LiteJa : domain::CloudAsrMode::Quality;
  if (auto p = m.value("processing_location"))
    t.processing_location = *p == "local"   ? ProcessingLocationChoice::Local
                            : *p == "cloud" ? ProcessingLocationChoice::Cloud
                                            : ProcessingLocationChoice::AppDefault;
  t.dry_run = m.has("dry_run");
  t.json = m.has("json");
  for (auto k : m.all("keywords")) {
    auto r = parse_keyword(k);
    if (r.ok()) t.keywords.push_back(std::move(r.value()));
  }
  t.keywords = deduplicate_keywords(std::move(t.keywords));
  t.title = opt_text(m, "title");
  if (auto c = m.value("calendar_event_json")) {
    // The value check of the option has already accepted the text.
    auto event = json::from_text<domain::CalendarEventOrigin>(*c);
    if (!event.ok()) return fail(CliArgumentError::message("Invalid calendar event: " + event.error().message));
    t.calendar_event = std::move(event.value());
  }
  t.progress_json_path = opt_text(m, "progress_json_path");

  std::optional<SourceChoice> choice;
  std::optional<SourceChoice> given;
  if (auto s = m.value("source")) given = source_choice(*s);
  AudioInputConfig input = std::move(resolved.input);
  if (auto file = opt_text(m, "audio_file")) {
    if (!input.applications.empty() || input.microphone_echo_cancellation || any_application_option(options))
      return fail(CliArgumentError::message("audio file input cannot use application options"));
    choice = SourceChoice::Microphone;
    auto at = time_input::parse_datetime(text(m, "recorded_at"));
    t.input = TranscribeFileInput{std::move(*file), at.ok() ? at.value() : 0};
  }
  if (given) choice = given;
  if (choice) {
    if (auto r = validate_filter_sources_selected(*choice, !resolved.microphone_filter.is_all(),
                                                  !resolved.application_filter.is_all());
        !r.ok())
      return fail(std::move(r.error()));
    input = select_transcribe_audio_input(std::move(input), *choice);
  }
  if (!m.value("audio_file")) {
    time_input::TimeRangeArgs range;
    range.from_unix_ms = opt_u64(m, "from_unix_ms");
    range.to_unix_ms = opt_u64(m, "to_unix_ms");
    range.from = opt_ms(m, "from", time_input::parse_datetime);
    range.to = opt_ms(m, "to", time_input::parse_datetime);
    range.last = opt_ms(m, "last", time_input::parse_duration);
    auto r = range.resolve();
    if (!r.ok()) return fail(CliArgumentError::message(r.error()));
    t.input = r.value();
  }
  if (auto preset = opt_text(m, "preset")) t.preset_input = TranscribePresetInput{std::move(*preset), options, given};
  t.audio_input = std::move(input);
  t.situation = std::move(situation);
  return t;
}

Result<RelabelCliCommand, CliArgumentError> relabel_action(const Matches& m, const ResolvedAudioInput& resolved) {
  RelabelCliCommand r;
  r.run_id = text(m, "run_id");
  r.progress_json_path = opt_text(m, "progress_json_path");
  const TranscriptionOptions own = read_options(m);
  SourceSpeakerArgs mic = microphone_speaker_args();
  mic.max_speakers = own.microphone_max_speakers;
  mic.output_filter = resolved.microphone_filter;
  mic.candidates = own.microphone_speakers;
  mic.fixed_speaker = own.microphone_fixed_speaker;
  mic.no_diarization = own.microphone_no_diarization;
  mic.candidate_scope = own.microphone_candidate_scope;
  auto mic_config = build_source_speaker_config(std::move(mic));
  if (!mic_config.ok()) return fail(std::move(mic_config.error()));
  SourceSpeakerArgs app = application_speaker_args();
  app.max_speakers = own.application_max_speakers;
  app.output_filter = resolved.application_filter;
  app.candidates = own.application_speakers;
  app.fixed_speaker = own.application_fixed_speaker;
  app.no_diarization = own.application_no_diarization;
  app.candidate_scope = own.application_candidate_scope;
  auto app_config = build_source_speaker_config(std::move(app));
  if (!app_config.ok()) return fail(std::move(app_config.error()));
  r.microphone = mic_config.value().value_or(SourceSpeakerConfig::default_diarize());
  r.application = app_config.value().value_or(SourceSpeakerConfig::default_diarize());
  return r;
}

Result<CliAction, CliArgumentError> into_action(const Matches& root) {
  TranscriptionOptions options = read_options(root);
  const Matches* sub = root.sub.get();
  const std::string_view n = sub ? sub->command->name : std::string_view();
  if (n == "transcribe") options.combine(read_options(*sub));

  auto situation = prepare_situation(options);
  if (!situation.ok()) return fail(std::move(situation.error()));
  if (n == "transcribe") {
    if (auto desktop = sub->value("desktop_settings_json")) {
      auto s = apply_desktop_settings(options, *desktop);
      if (!s.ok()) return fail(std::move(s.error()));
      situation.value() = std::move(s.value());
    }
  }
  if (n == "relabel") {
    // The relabel filters join the root lists after the situation step.
    for (auto& f : filters(*sub, "include_speakers")) options.include_speakers.push_back(std::move(f));
    for (auto& f : filters(*sub, "exclude_speakers")) options.exclude_speakers.push_back(std::move(f));
  }
  if (auto r = check_conflicts(options); !r.ok()) return fail(std::move(r.error()));
  if (n == "transcribe" && sub->value("preset") && any_application_option(options))
    return fail(CliArgumentError::message(
        "--preset cannot be combined with individual application options; use --audio-input-json to replace the "
        "source selection"));
  std::optional<AudioInputConfig> from_json;
  if (options.audio_input_json) {
    auto r = read_audio_input(*options.audio_input_json);
    if (!r.ok()) return fail(std::move(r.error()));
    from_json = std::move(r.value());
  }
  if ((n == "preset" || n == "glossary" || n == "sources") && options.any_source_option())
    return fail(CliArgumentError::options_not_accepted(std::string(n)));
  auto resolved = resolve_audio_input(options, std::move(from_json), n == "relabel");
  if (!resolved.ok()) return fail(std::move(resolved.error()));

  if (!sub) return fail(CliArgumentError::missing_subcommand());
  if (n == "diagnostics") {
    std::optional<std::string> code;
    if (auto c = sub->value("code")) {
      code = std::string(*c);
      std::replace(code->begin(), code->end(), '-', '_');
    }
    return CliAction{CliAction::Diagnostics{opt_u64(*sub, "generation"), sub->has("status"), std::move(code)}};
  }
  if (n == "candidate-settings") return CliAction{CliAction::CandidateSettings{}};
  if (n == "person-proposal") return CliAction{CliAction::PersonProposal{}};
  if (n == "name-proposal") return CliAction{CliAction::NameProposal{}};
  if (n == "term-suggestions") return CliAction{CliAction::TermSuggestions{}};
  if (n == "calendar-watch") return CliAction{CliAction::CalendarWatch{text(*sub, "directory"), text(*sub, "service")}};
  if (n == "doctor") return CliAction{CliAction::Doctor{std::move(resolved.value().input), sub->has("fix")}};
  if (n == "config") return CliAction{config_action(*sub)};
  if (n == "preset") return CliAction{preset_action(*sub)};
  if (n == "glossary") return CliAction{glossary_action(*sub)};
  if (n == "sources") return CliAction{sources_action(*sub)};
  if (n == "draft") return CliAction{draft_action(*sub)};
  if (n == "speaker") {
    auto s = speaker_action(*sub);
    if (!s.ok()) return fail(std::move(s.error()));
    return CliAction{std::move(s.value())};
  }
  if (n == "transcript") {
    auto t = transcript_action(*sub);
    if (!t.ok()) return fail(std::move(t.error()));
    return CliAction{std::move(t.value())};
  }
  if (n == "recorder") return CliAction{recorder_action(*sub)};
  if (n == "recording") return CliAction{recording_action(*sub)};
  if (n == "relabel") {
    auto r = relabel_action(*sub, resolved.value());
    if (!r.ok()) return fail(std::move(r.error()));
    return CliAction{std::move(r.value())};
  }
  auto t = transcribe_action(*sub, options, std::move(resolved.value()), std::move(situation.value()));
  if (!t.ok()) return fail(std::move(t.error()));
  return CliAction{std::move(t.value())};
}

}  // namespace

bool TranscriptionOptions::any_source_option() const {
  return audio_input_json || microphone_enabled || application_enabled || microphone_candidate_scope ||
         application_candidate_scope || !microphone_speakers.empty() || !application_speakers.empty() ||
         microphone_max_speakers || application_max_speakers || microphone_fixed_speaker || application_fixed_speaker ||
         microphone_no_diarization || application_no_diarization || application_bundle_id ||
         !include_speakers.empty() || !exclude_speakers.empty();
}

void TranscriptionOptions::combine(TranscriptionOptions&& t) {
  const auto pick = [](auto& root, auto& after) {
    if (after) root = std::move(after);
  };
  pick(situation, t.situation);
  pick(listening, t.listening);
  pick(local_presence, t.local_presence);
  pick(audio_input_json, t.audio_input_json);
  pick(microphone_fixed_speaker, t.microphone_fixed_speaker);
  pick(application_bundle_id, t.application_bundle_id);
  pick(application_fixed_speaker, t.application_fixed_speaker);
  pick(microphone_max_speakers, t.microphone_max_speakers);
  pick(application_max_speakers, t.application_max_speakers);
  pick(microphone_candidate_scope, t.microphone_candidate_scope);
  pick(application_candidate_scope, t.application_candidate_scope);
  microphone_enabled = microphone_enabled || t.microphone_enabled;
  application_enabled = application_enabled || t.application_enabled;
  microphone_no_diarization = microphone_no_diarization || t.microphone_no_diarization;
  application_no_diarization = application_no_diarization || t.application_no_diarization;
  if (!t.reference_applications.empty()) reference_applications = std::move(t.reference_applications);
  if (!t.microphone_speakers.empty()) microphone_speakers = std::move(t.microphone_speakers);
  if (!t.application_speakers.empty()) application_speakers = std::move(t.application_speakers);
  for (auto side : {SpeakerFilterSource::Microphone, SpeakerFilterSource::Application}) {
    const auto of_side = [side](const SourceSpeakerFilterValue& f) { return f.source == side; };
    const bool given = std::any_of(t.include_speakers.begin(), t.include_speakers.end(), of_side) ||
                       std::any_of(t.exclude_speakers.begin(), t.exclude_speakers.end(), of_side);
    if (!given) continue;
    std::erase_if(include_speakers, of_side);
    std::erase_if(exclude_speakers, of_side);
    for (const auto& f : t.include_speakers)
      if (of_side(f)) include_speakers.push_back(f);
    for (const auto& f : t.exclude_speakers)
      if (of_side(f)) exclude_speakers.push_back(f);
  }
  // The enable switches follow from the per-source options.
  if (!microphone_speakers.empty() || microphone_fixed_speaker || microphone_no_diarization ||
      microphone_candidate_scope || microphone_max_speakers)
    microphone_enabled = true;
  if (!application_speakers.empty() || application_fixed_speaker || application_no_diarization ||
      application_candidate_scope || application_max_speakers || application_bundle_id)
    application_enabled = true;
  for (const auto* list : {&include_speakers, &exclude_speakers})
    for (const auto& f : *list) (f.source == SpeakerFilterSource::Microphone ? microphone_enabled : application_enabled) = true;
}

Result<RetroactiveTranscribeCliCommand, CliArgumentError> RetroactiveTranscribeCliCommand::resolve_preset(
    RetroactiveTranscribeCliCommand command, const PresetExecutionSettings& settings) {
  if (!command.preset_input) return command;
  const TranscriptionOptions& o = command.preset_input->options;

  AudioInputConfig base;
  if (o.audio_input_json) {
    auto r = read_audio_input(*o.audio_input_json);
    if (!r.ok()) return fail(std::move(r.error()));
    base = std::move(r.value());
  } else {
    base = settings.audio_input;
  }

  const bool microphone_filter = any_filter_for(o, SpeakerFilterSource::Microphone);
  const bool microphone_options = o.microphone_no_diarization || o.microphone_fixed_speaker ||
                                  o.microphone_candidate_scope || !o.microphone_speakers.empty() ||
                                  microphone_filter || o.microphone_max_speakers;
  if (base.microphone && microphone_options) {
    SourceSpeakerArgs a = microphone_speaker_args();
    bool base_selected = false;
    if (const auto* d = std::get_if<SourceSpeakerConfig::Diarize>(&base.microphone->value)) {
      if (const auto* names = d->identification.selected_names()) {
        a.candidates = *names;
        base_selected = true;
      }
      a.max_speakers = d->max_speakers;
      a.output_filter = d->output_filter;
    } else if (const auto* f = std::get_if<SourceSpeakerConfig::Fixed>(&base.microphone->value)) {
      a.fixed_speaker = f->speaker_id;
    }
    if (o.microphone_no_diarization) {
      a.candidates.clear();
      a.fixed_speaker.reset();
      a.max_speakers.reset();
      a.output_filter = {};
    }
    if (!o.microphone_speakers.empty()) a.candidates = o.microphone_speakers;
    else if (o.microphone_candidate_scope == CliCandidateScope::All) a.candidates.clear();
    if (o.microphone_max_speakers) a.max_speakers = o.microphone_max_speakers;
    if (o.microphone_fixed_speaker) a.fixed_speaker = o.microphone_fixed_speaker;
    if (microphone_filter) {
      auto f = build_speaker_output_filter(false, o.include_speakers, o.exclude_speakers);
      if (!f.ok()) return fail(std::move(f.error()));
      a.output_filter = std::move(f.value());
    }
    // A restricted identification stays restricted even when its candidate list empties.
    if (o.microphone_candidate_scope) a.candidate_scope = o.microphone_candidate_scope;
    else if (base_selected && !o.microphone_fixed_speaker && !o.microphone_no_diarization)
      a.candidate_scope = CliCandidateScope::Selected;
    a.no_diarization = o.microphone_no_diarization;
    auto built = build_source_speaker_config(std::move(a));
    if (!built.ok()) return fail(std::move(built.error()));
    base.microphone = built.value().value_or(SourceSpeakerConfig::default_diarize());
  }
  if (!o.reference_applications.empty())
    base.microphone_echo_cancellation = domain::MicrophoneEchoCancellation{o.reference_applications};
  base = select_transcribe_audio_input(std::move(base), command.preset_input->source.value_or(SourceChoice::Mixed));
  if (auto v = base.validate(); !v.ok()) return fail(std::move(v.error()));
  if (std::holds_alternative<TranscribeFileInput>(command.input))
    return fail(CliArgumentError::message("file input does not support recording presets"));

  const bool explicit_input = o.audio_input_json.has_value();
  command.audio_input = std::move(base);
  if (command.keywords.empty()) command.keywords = settings.keywords;
  if (!explicit_input) command.situation = settings.situation;
  if (!command.cloud_asr_mode) command.cloud_asr_mode = settings.cloud_asr_mode;
  if (!command.processing_location) {
    switch (settings.processing_location) {
      case domain::ProcessingLocation::Default: command.processing_location = ProcessingLocationChoice::AppDefault; break;
      case domain::ProcessingLocation::Local: command.processing_location = ProcessingLocationChoice::Local; break;
      case domain::ProcessingLocation::Cloud: command.processing_location = ProcessingLocationChoice::Cloud; break;
    }
  }
  command.pipeline = settings.pipeline;
  command.preset_input.reset();
  return command;
}

std::vector<std::string> deduplicate_keywords(std::vector<std::string> keywords) {
  std::vector<std::string> out;
  std::unordered_set<std::string_view> seen;
  out.reserve(keywords.size());
  for (auto& k : keywords) {
    if (seen.count(k)) continue;
    out.push_back(std::move(k));
    seen.insert(out.back());
  }
  return out;
}

Result<CliRequest, CliArgumentError> parse_cli_request(const std::vector<std::string>& arguments,
                                                       std::string_view display_version) {
  const parser::Command& root = cli_command();
  auto parsed = parser::parse(root, arguments, display_version);
  switch (parsed.outcome) {
    case parser::Outcome::Help:
    case parser::Outcome::Version:
      return CliRequest{CliAction{CliAction::Print{std::move(parsed.text)}}, std::nullopt};
    case parser::Outcome::Error:
      return fail(CliArgumentError::message(std::move(parsed.text)));
    case parser::Outcome::Parsed:
      break;
  }
  const Matches& m = parsed.matches;
  if (m.sub && m.sub->command->name == "manual")
    return CliRequest{CliAction{CliAction::Print{std::string(m.sub->has("agent_skill") ? agent_skill_document()
                                                                                          : manual_document())}},
                      std::nullopt};
  auto action = into_action(m);
  if (!action.ok()) return fail(std::move(action.error()));
  return CliRequest{std::move(action.value()), opt_text(m, "config_path")};
}

}  // namespace vd::cli
