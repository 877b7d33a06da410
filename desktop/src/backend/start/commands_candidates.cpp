// What to transcribe and how: the engine's suggested ranges of the continuous recording, the
// conversation candidates built from the calendar and the recorded activity, and the engine's
// settings proposal for one chosen candidate. None of them takes the launch lock or starts a job.

#include "backend/core/args.hpp"
#include "backend/calendar/candidates.hpp"
#include "backend/recording/commands_recording.hpp"
#include "backend/readiness/readiness.hpp"
#include "backend/core/runner.hpp"
#include "backend/core/table.hpp"
#include "platform/effects/effects.hpp"

namespace desktop::backend {

namespace json = vd::json;
using vd::domain::ConversationCandidate;

namespace {

// The largest settings question the engine is sent, in bytes of compact JSON.
constexpr std::size_t kMaxCandidateInput = 256'000;

// The calendar's clock: Unix milliseconds, 0 for a clock before 1970.
std::uint64_t calendar_now() { return vd::platform::effects().wall_ns() / 1'000'000; }

// Settings proposals always ask the account's cloud processing.
Result<void> ensure_candidate_access(const Context& ctx, const Connection& c) {
  return ensure_operation_access(ctx, c, "candidate", std::nullopt);
}

Result<Answer> recording_suggestions(Context& ctx, const json::Value&) {
  VD_TRY_ASSIGN(c, ctx.configured());
  VD_TRY_ASSIGN(now, backend::now());
  if (!calendar_capable(c)) {
    VD_TRY_ASSIGN(answer, recording_suggestions_inner(ctx, c, now));
    return Answer(std::move(answer));
  }
  VD_TRY_ASSIGN(report, load_candidates(ctx, c, now));
  json::Value out = json::to_value(report.suggestions);
  json::Array conversations;
  for (const ConversationCandidate& candidate : report.candidates) {
    if (!report.usage.contains(candidate.id)) conversations.push_back(json::to_value(candidate));
  }
  json::Object* object = out.as_object();
  if (object == nullptr) return vd::fail(Error::json("the suggestion report is not an object"));
  (*object)["conversations"] = json::Value(std::move(conversations));
  (*object)["warning"] = report.warning ? json::Value(*report.warning) : json::Value();
  return Answer(std::move(out));
}

Result<Answer> conversation_candidates(Context& ctx, const json::Value&) {
  VD_TRY_ASSIGN(c, ctx.configured());
  const std::uint64_t now = calendar_now();
  if (!calendar_capable(c)) return Answer::raw(report_json(empty_report(now)));
  VD_TRY_ASSIGN(report, load_candidates(ctx, c, now));
  return Answer::raw(report_json(report));
}

Result<Answer> candidate_settings(Context& ctx, const json::Value& a) {
  VD_TRY_ASSIGN(candidate_arg, args::value(a, "candidate"));
  auto candidate = json::from_value<ConversationCandidate>(candidate_arg);
  if (!candidate) return vd::fail(Error::invalid("invalid args `candidate`: " + candidate.error().message));
  VD_TRY_ASSIGN(settings_arg, args::value(a, "settings"));
  auto settings = json::from_value<vd::domain::PresetSettings>(settings_arg);
  if (!settings) return vd::fail(Error::invalid("invalid args `settings`: " + settings.error().message));
  VD_TRY_ASSIGN(own_speaker, args::optional_string(a, "ownSpeakerId"));
  std::optional<vd::domain::RecordingRange> range;
  if (const json::Value* r = a.find("range"); r != nullptr && !r->is_null()) {
    auto read = json::from_value<vd::domain::RecordingRange>(*r);
    if (!read) return vd::fail(Error::invalid("invalid args `range`: " + read.error().message));
    range = *read;
  }

  VD_TRY_ASSIGN(c, ctx.configured());
  VD_TRY_ASSIGN(report, load_candidates(ctx, c, calendar_now()));
  VD_TRY(ensure_candidate_access(ctx, c));
  VD_TRY_ASSIGN(input, candidate_settings_input(std::move(report), *candidate, std::move(settings).value(),
                                        std::move(own_speaker)));
  if (range) {
    VD_TRY_ASSIGN(answer, recorded_sources_for_range(ctx, c, range->start_unix_ms, range->end_unix_ms));
    VD_TRY_ASSIGN(sources, recorded_sources_of(answer));
    input.candidate.start_ms = range->start_unix_ms;
    input.candidate.end_ms = range->end_unix_ms;
    input.candidate.sources = std::move(sources);
  }
  std::string text = json::to_compact(input);
  if (text.size() > kMaxCandidateInput) return vd::fail(Error::invalid("Candidate input too large"));

  VD_TRY_ASSIGN(value, run_with_input(ctx, c, {"candidate-settings"}, std::move(text),
                              "Could not suggest conversation settings", "cannot write the candidate input"));
  return Answer(std::move(value));
}

constexpr Command kCommands[] = {
    {"recording_suggestions", recording_suggestions},
    {"conversation_candidates", conversation_candidates},
    {"candidate_settings", candidate_settings, {{"candidate", Arg::Object}, {"settings", Arg::Object}, {"ownSpeakerId", Arg::String, true}, {"range", Arg::Object, true}}},
};

}  // namespace

std::span<const Command> candidate_commands() { return kCommands; }

}  // namespace desktop::backend
