// What to transcribe and how: the engine's suggested ranges of the continuous recording, the
// conversation candidates built from the calendar and the recorded activity, and the engine's
// settings proposal for one chosen candidate. None of them takes the launch lock or starts a job.

#include "backend/args.hpp"
#include "backend/candidates.hpp"
#include "backend/commands_recording.hpp"
#include "backend/readiness.hpp"
#include "backend/runner.hpp"
#include "backend/table.hpp"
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
  auto c = ctx.configured();
  if (!c) return vd::fail(std::move(c).error());
  auto now = backend::now();
  if (!now) return vd::fail(std::move(now).error());
  if (!calendar_capable(*c)) {
    auto answer = recording_suggestions_inner(ctx, *c, *now);
    if (!answer) return vd::fail(std::move(answer).error());
    return Answer(std::move(answer).value());
  }
  auto report = load_candidates(ctx, *c, *now);
  if (!report) return vd::fail(std::move(report).error());
  json::Value out = json::to_value(report->suggestions);
  json::Array conversations;
  for (const ConversationCandidate& candidate : report->candidates) {
    if (!report->usage.contains(candidate.id)) conversations.push_back(json::to_value(candidate));
  }
  json::Object* object = out.as_object();
  if (object == nullptr) return vd::fail(Error::json("the suggestion report is not an object"));
  (*object)["conversations"] = json::Value(std::move(conversations));
  (*object)["warning"] = report->warning ? json::Value(*report->warning) : json::Value();
  return Answer(std::move(out));
}

Result<Answer> conversation_candidates(Context& ctx, const json::Value&) {
  auto c = ctx.configured();
  if (!c) return vd::fail(std::move(c).error());
  const std::uint64_t now = calendar_now();
  if (!calendar_capable(*c)) return Answer::raw(report_json(empty_report(now)));
  auto report = load_candidates(ctx, *c, now);
  if (!report) return vd::fail(std::move(report).error());
  return Answer::raw(report_json(*report));
}

Result<Answer> candidate_settings(Context& ctx, const json::Value& a) {
  auto candidate_arg = args::value(a, "candidate");
  if (!candidate_arg) return vd::fail(std::move(candidate_arg).error());
  auto candidate = json::from_value<ConversationCandidate>(*candidate_arg);
  if (!candidate) return vd::fail(Error::invalid("invalid args `candidate`: " + candidate.error().message));
  auto settings_arg = args::value(a, "settings");
  if (!settings_arg) return vd::fail(std::move(settings_arg).error());
  auto settings = json::from_value<vd::domain::PresetSettings>(*settings_arg);
  if (!settings) return vd::fail(Error::invalid("invalid args `settings`: " + settings.error().message));
  auto own_speaker = args::optional_string(a, "ownSpeakerId");
  if (!own_speaker) return vd::fail(std::move(own_speaker).error());
  std::optional<vd::domain::RecordingRange> range;
  if (const json::Value* r = a.find("range"); r != nullptr && !r->is_null()) {
    auto read = json::from_value<vd::domain::RecordingRange>(*r);
    if (!read) return vd::fail(Error::invalid("invalid args `range`: " + read.error().message));
    range = *read;
  }

  auto c = ctx.configured();
  if (!c) return vd::fail(std::move(c).error());
  auto report = load_candidates(ctx, *c, calendar_now());
  if (!report) return vd::fail(std::move(report).error());
  VD_TRY(ensure_candidate_access(ctx, *c));
  auto input = candidate_settings_input(std::move(report).value(), *candidate, std::move(settings).value(),
                                        std::move(own_speaker).value());
  if (!input) return vd::fail(std::move(input).error());
  if (range) {
    auto answer = recorded_sources_for_range(ctx, *c, range->start_unix_ms, range->end_unix_ms);
    if (!answer) return vd::fail(std::move(answer).error());
    auto sources = recorded_sources_of(*answer);
    if (!sources) return vd::fail(std::move(sources).error());
    input->candidate.start_ms = range->start_unix_ms;
    input->candidate.end_ms = range->end_unix_ms;
    input->candidate.sources = std::move(sources).value();
  }
  std::string text = json::to_compact(*input);
  if (text.size() > kMaxCandidateInput) return vd::fail(Error::invalid("Candidate input too large"));

  auto value = run_with_input(ctx, *c, {"candidate-settings"}, std::move(text),
                              "Could not suggest conversation settings", "cannot write the candidate input");
  if (!value) return vd::fail(std::move(value).error());
  return Answer(std::move(value).value());
}

constexpr Command kCommands[] = {
    {"recording_suggestions", recording_suggestions},
    {"conversation_candidates", conversation_candidates},
    {"candidate_settings", candidate_settings, {{"candidate", Arg::Object}, {"settings", Arg::Object}, {"ownSpeakerId", Arg::String, true}, {"range", Arg::Object, true}}},
};

}  // namespace

std::span<const Command> candidate_commands() { return kCommands; }

}  // namespace desktop::backend
