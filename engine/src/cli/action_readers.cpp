// Typed readers of parser matches and the per-source options they make up.

#include "cli/action_families.hpp"

namespace vd::cli::detail {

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

}  // namespace vd::cli::detail
