#include "cli/action.hpp"

#include <algorithm>
#include <unordered_set>

#include "cli/action_families.hpp"
#include "cli/command_tree.hpp"
#include "cli/documents.hpp"
#include "cli/parser.hpp"

namespace vd::cli {

using parser::Matches;
using namespace detail;

namespace {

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
