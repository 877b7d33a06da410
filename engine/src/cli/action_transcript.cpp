// The `transcript` family.

#include "cli/action_families.hpp"
#include "common/text.hpp"

namespace vd::cli::detail {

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

}  // namespace vd::cli::detail
