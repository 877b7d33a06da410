#include "cli/action.hpp"

#include <algorithm>
#include <unordered_set>

#include "cli/command_tree.hpp"
#include "cli/documents.hpp"
#include "cli/parser.hpp"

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
  if (n == "speaker-matches") return T{T::SpeakerMatches{text(m, "run_id"), text(m, "target_json"), m.has("saved_only")}};
  if (n == "display-alignment") return T{T::DisplayAlignment{text(m, "run_id")}};
  if (n == "retime") return T{T::Retime{text(m, "run_id")}};
  if (n == "correct-speaker")
    return T{T::CorrectSpeaker{text(m, "run_id"), text(m, "correction_json"), m.has("whole_conversation"), m.has("json")}};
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
    const auto first = s.query.find_first_not_of(" \t\n\r\f\v");
    if (first == std::string::npos && !s.speaker && !s.with_context)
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

// The situation checks. A prepared situation becomes an explicit audio input, so the
// options it consumed are cleared in `o` for the later conflict check.
Result<void, CliArgumentError> check_situation(TranscriptionOptions& o) {
  if (o.audio_input_json && (o.situation || !o.reference_applications.empty()))
    return fail(CliArgumentError::message("Use either --audio-input-json or situation/reference options"));
  if (o.audio_input_json || !o.situation) return {};
  if (o.microphone_max_speakers || o.application_max_speakers || o.application_fixed_speaker ||
      o.microphone_no_diarization || o.application_no_diarization || !o.include_speakers.empty() ||
      !o.exclude_speakers.empty())
    return fail(CliArgumentError::message(
        "Situation settings cannot be combined with detailed speaker filters; use --audio-input-json for individual "
        "adjustments"));
  if (o.local_presence == "group" && o.microphone_fixed_speaker)
    return fail(CliArgumentError::message("A shared microphone cannot have a fixed speaker"));
  const bool has_reference = !o.reference_applications.empty() || o.application_bundle_id;
  if (*o.situation == "online" && !has_reference)
    return fail(CliArgumentError::message("Online situation requires --reference-app or --application-bundle-id"));
  // Marks the prepared situation; the audio-input builders derive the real JSON from it.
  o.audio_input_json = std::string();
  o.microphone_enabled = false;
  o.application_enabled = false;
  o.microphone_fixed_speaker.reset();
  o.microphone_speakers.clear();
  o.application_speakers.clear();
  o.application_bundle_id.reset();
  o.reference_applications.clear();
  return {};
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

Result<RetroactiveTranscribeCliCommand, CliArgumentError> transcribe_action(const Matches& m, TranscriptionOptions options) {
  RetroactiveTranscribeCliCommand t;
  t.from_desktop = m.has("from_desktop");
  t.desktop_settings_json = opt_text(m, "desktop_settings_json");
  t.transcription_language = opt_text(m, "transcription_language");
  t.generation_language = opt_text(m, "generation_language");
  t.cloud_asr_mode = opt_text(m, "cloud_asr_mode");
  if (auto p = m.value("processing_location"))
    t.processing_location = *p == "local"   ? ProcessingLocationChoice::Local
                            : *p == "cloud" ? ProcessingLocationChoice::Cloud
                                            : ProcessingLocationChoice::AppDefault;
  auto preset = opt_text(m, "preset");
  if (auto s = m.value("source")) t.source = source_choice(*s);
  t.dry_run = m.has("dry_run");
  t.json = m.has("json");
  for (auto k : m.all("keywords")) {
    auto r = parse_keyword(k);
    if (r.ok()) t.keywords.push_back(std::move(r.value()));
  }
  t.keywords = deduplicate_keywords(std::move(t.keywords));
  t.title = opt_text(m, "title");
  t.calendar_event_json = opt_text(m, "calendar_event_json");
  t.progress_json_path = opt_text(m, "progress_json_path");

  // The situation is checked on the options as given; the carried options stay as given
  // so that the audio-input builders can prepare the situation themselves.
  TranscriptionOptions checked = options;
  if (auto r = check_situation(checked); !r.ok()) return fail(std::move(r.error()));
  if (t.desktop_settings_json && (checked.audio_input_json || !checked.reference_applications.empty()))
    return fail(CliArgumentError::message("Desktop settings already specify the audio input"));
  if (auto r = check_conflicts(checked); !r.ok()) return fail(std::move(r.error()));
  if (preset && any_application_option(options))
    return fail(CliArgumentError::message(
        "--preset cannot be combined with individual application options; use --audio-input-json to replace the "
        "source selection"));

  if (auto file = opt_text(m, "audio_file")) {
    if (any_application_option(options))
      return fail(CliArgumentError::message("audio file input cannot use application options"));
    auto at = time_input::parse_datetime(text(m, "recorded_at"));
    t.input = TranscribeFileInput{std::move(*file), at.ok() ? at.value() : 0};
  } else {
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
  if (preset) t.preset_input = TranscribePresetInput{std::move(*preset), options, t.source};
  t.options = std::move(options);
  return t;
}

Result<CliAction, CliArgumentError> into_action(const Matches& root) {
  TranscriptionOptions options = read_options(root);
  TranscriptionOptions checked = options;
  if (!root.sub) {
    if (auto r = check_situation(checked); !r.ok()) return fail(std::move(r.error()));
    if (auto r = check_conflicts(checked); !r.ok()) return fail(std::move(r.error()));
    return fail(CliArgumentError::missing_subcommand());
  }
  const Matches& sub = *root.sub;
  const std::string_view n = sub.command->name;
  if (n == "transcribe") {
    options.combine(read_options(sub));
    auto t = transcribe_action(sub, std::move(options));
    if (!t.ok()) return fail(std::move(t.error()));
    return CliAction{std::move(t.value())};
  }
  if (auto r = check_situation(checked); !r.ok()) return fail(std::move(r.error()));
  if (n == "relabel") {
    // The relabel filters join the root lists after the situation step.
    for (auto& f : filters(sub, "include_speakers")) {
      options.include_speakers.push_back(f);
      checked.include_speakers.push_back(f);
    }
    for (auto& f : filters(sub, "exclude_speakers")) {
      options.exclude_speakers.push_back(f);
      checked.exclude_speakers.push_back(f);
    }
  }
  if (auto r = check_conflicts(checked); !r.ok()) return fail(std::move(r.error()));
  if ((n == "preset" || n == "glossary" || n == "sources") && checked.any_source_option())
    return fail(CliArgumentError::options_not_accepted(std::string(n)));

  if (n == "diagnostics") {
    std::optional<std::string> code;
    if (auto c = sub.value("code")) {
      code = std::string(*c);
      std::replace(code->begin(), code->end(), '-', '_');
    }
    return CliAction{CliAction::Diagnostics{opt_u64(sub, "generation"), sub.has("status"), std::move(code)}};
  }
  if (n == "candidate-settings") return CliAction{CliAction::CandidateSettings{}};
  if (n == "person-proposal") return CliAction{CliAction::PersonProposal{}};
  if (n == "name-proposal") return CliAction{CliAction::NameProposal{}};
  if (n == "term-suggestions") return CliAction{CliAction::TermSuggestions{}};
  if (n == "calendar-watch") return CliAction{CliAction::CalendarWatch{text(sub, "directory"), text(sub, "service")}};
  if (n == "doctor") return CliAction{CliAction::Doctor{std::move(options), sub.has("fix")}};
  if (n == "config") return CliAction{config_action(sub)};
  if (n == "preset") return CliAction{preset_action(sub)};
  if (n == "glossary") return CliAction{glossary_action(sub)};
  if (n == "sources") return CliAction{sources_action(sub)};
  if (n == "draft") return CliAction{draft_action(sub)};
  if (n == "speaker") {
    auto s = speaker_action(sub);
    if (!s.ok()) return fail(std::move(s.error()));
    return CliAction{std::move(s.value())};
  }
  if (n == "transcript") {
    auto t = transcript_action(sub);
    if (!t.ok()) return fail(std::move(t.error()));
    return CliAction{std::move(t.value())};
  }
  if (n == "recorder") return CliAction{recorder_action(sub)};
  if (n == "recording") return CliAction{recording_action(sub)};
  // relabel: the per-source options of the command replace nothing at the root; they are
  // carried for the per-source speaker configuration.
  RelabelCliCommand r;
  r.run_id = text(sub, "run_id");
  r.progress_json_path = opt_text(sub, "progress_json_path");
  TranscriptionOptions own = read_options(sub);
  own.include_speakers = options.include_speakers;
  own.exclude_speakers = options.exclude_speakers;
  r.options = std::move(own);
  return CliAction{std::move(r)};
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
