// The `speaker` family.

#include "cli/action_families.hpp"

namespace vd::cli::detail {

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

}  // namespace vd::cli::detail
