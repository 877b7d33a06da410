// Relabel, retry, summary regeneration and speaker correction of a saved conversation. Job
// starts follow the desktop's launch order under the launch lock: admission, connection, engine
// queries, operation access, launch; nothing is left behind when a step refuses.

#include "backend/start/commands_relabel.hpp"

#include <algorithm>
#include <mutex>
#include <set>

#include "desktop_api/desktop_api.hpp"
#include "backend/core/args.hpp"
#include "backend/jobs/contract.hpp"
#include "backend/jobs/jobs_commands.hpp"
#include "backend/jobs/jobs_launcher.hpp"
#include "backend/jobs/jobs_reader.hpp"
#include "backend/readiness/readiness.hpp"
#include "backend/core/runner.hpp"
#include "backend/core/table.hpp"

namespace desktop::backend {

namespace {

namespace fs = std::filesystem;
namespace perf = vd::performance;
using vd::json::Value;
using desktop_job::Input;
using desktop_job::Job;

constexpr const char* kConditionsChanged = "relabel_conditions_changed";

template <class T>
Result<T> read_arg(const Value& a, std::string_view key) {
  VD_TRY_ASSIGN(v, args::value(a, key));
  auto read = vd::json::from_value<T>(v);
  if (!read) return vd::fail(Error::invalid("invalid args `" + std::string(key) + "`: " + Error::json(read.error()).detail()));
  return std::move(read).value();
}

// A boolean that may be absent or null (then false).
Result<bool> optional_flag(const Value& a, std::string_view key) {
  const Value* v = a.find(key);
  if (!v || v->is_null()) return false;
  return args::boolean(a, key);
}

// Admission against the job snapshots of the state folder, under the caller's launch lock.
Result<std::vector<Job>> admitted(const Context& ctx, const std::string& run_id) {
  auto listing = desktop_job::job_snapshots(ctx.state_directory());
  if (!listing) return vd::fail(Error::io(std::move(listing).error().text));
  VD_TRY(check_job_launch(listing->jobs, run_id));
  return std::move(listing->jobs);
}

Result<Answer> job_answer(Result<Job> job) {
  if (!job) return vd::fail(std::move(job).error());
  return Answer::raw(vd::json::to_compact(*job));
}

bool diarized(const std::optional<vd::domain::PresetSource>& s) {
  return s && std::holds_alternative<vd::domain::PresetSource::Diarize>(s->value);
}

Result<Answer> start_relabel(Context& ctx, const Value& a) {
  VD_TRY_ASSIGN(request, read_arg<contract::RelabelRequest>(a, "request"));

  std::lock_guard launch(ctx.launch_lock());
  VD_TRY(admitted(ctx, request.run_id));
  VD_TRY_ASSIGN(connection, ctx.configured());

  VD_TRY_ASSIGN(inspect, json_run(ctx, connection, {"transcript", "inspect", "--json", "--", request.run_id}));
  const Value* sources = inspect.find("relabel_sources");
  if (!sources) return vd::fail(Error::json("missing field `relabel_sources`"));
  auto saved = vd::json::from_value<std::vector<std::string>>(*sources);
  if (!saved) return vd::fail(Error::json(saved.error()));

  auto engine_args = contract::relabel_args(request, *saved);
  if (!engine_args) return vd::fail(Error::contract(std::move(engine_args).error()));
  const std::string operation =
      diarized(request.microphone) || diarized(request.application) ? "relabel" : "relabel_fixed";
  if (auto access = ensure_operation_access(ctx, connection, operation, std::nullopt); !access)
    return vd::fail(std::move(access).error());

  return job_answer(launch_job(ctx, connection, *engine_args, Input{Input::Relabel{request.run_id, std::nullopt}},
                               std::nullopt));
}

Result<Value> plan_query(const Context& ctx, const Connection& connection, const std::string& run_id,
                         const desktop_job::RegisteredVoiceTarget& target) {
  return json_run(ctx, connection, registered_relabel_args(target, run_id));
}

Result<Answer> registered_relabel_plan(Context& ctx, const Value& a) {
  VD_TRY_ASSIGN(run_id, args::string(a, "runId"));
  VD_TRY_ASSIGN(target, read_arg<desktop_job::RegisteredVoiceTarget>(a, "target"));
  VD_TRY_ASSIGN(connection, ctx.configured());
  VD_TRY_ASSIGN(plan, plan_query(ctx, connection, run_id, target));
  return Answer(std::move(plan));
}

Result<Answer> start_registered_relabel(Context& ctx, const Value& a) {
  VD_TRY_ASSIGN(run_id, args::string(a, "runId"));
  VD_TRY_ASSIGN(target, read_arg<desktop_job::RegisteredVoiceTarget>(a, "target"));
  VD_TRY_ASSIGN(plan, args::value(a, "plan"));

  std::lock_guard launch(ctx.launch_lock());
  VD_TRY(admitted(ctx, run_id));
  VD_TRY_ASSIGN(connection, ctx.configured());

  // The plan the user confirmed must still be the engine's plan.
  VD_TRY_ASSIGN(fresh, plan_query(ctx, connection, run_id, target));
  if (fresh != plan || plan.find("target") == nullptr) return vd::fail(Error::invalid(kConditionsChanged));
  const Value* method = plan.find("method");
  const bool saved_features = method && method->as_string() && *method->as_string() == "saved_features";
  if (!saved_features) {
    if (auto access = ensure_operation_access(ctx, connection, "relabel_registered", std::nullopt); !access)
      return vd::fail(std::move(access).error());
  }

  const auto engine_args = registered_relabel_args(target, run_id, plan.to_compact());
  return job_answer(
      launch_job(ctx, connection, engine_args, Input{Input::Relabel{run_id, target}}, std::nullopt));
}

Result<Answer> retry_transcription(Context& ctx, const Value& a) {
  VD_TRY_ASSIGN(id, args::string(a, "id"));

  std::lock_guard launch(ctx.launch_lock());
  VD_TRY_ASSIGN(connection, ctx.configured());
  std::optional<fs::path> config_path;
  if (connection.managed) config_path = fs::path(connection.config_path);

  // Each step is a child span of the launch's `job` span, finished as failed when it fails.
  auto job = retry_launch(config_path, id, [&](const RetryLaunch& retry) -> Result<Job> {
    return perf::measure(perf::Stage::job, [&]() -> Result<Job> {
      auto checked = perf::measure(perf::Stage::launch_check, [&]() -> Result<void> {
        VD_TRY_ASSIGN(jobs, admitted(ctx, retry.run_id));
        return validate_candidate_retry(jobs, retry.run_id);
      });
      if (!checked) return vd::fail(std::move(checked).error());
      auto access = perf::measure(perf::Stage::access_check, [&] {
        return ensure_operation_access(ctx, connection, "retry", retry.run_id);
      });
      if (!access) return vd::fail(std::move(access).error());
      return perf::measure(perf::Stage::job_launch, [&]() -> Result<Job> {
        VD_TRY_ASSIGN(process, command(ctx, connection, {"transcript", "retry-failed", "--", retry.run_id}));
        process.env.push_back("ZOZOVEZOR_OPERATION_ID=" + retry.operation_id);
        process.env.push_back("ZOZOVEZOR_OPERATION_GENERATION=" + retry.generation);
        std::optional<fs::path> profile;
        if (connection.managed && fs::path(connection.config_path).has_parent_path())
          profile = fs::path(connection.config_path).parent_path();
        auto launched = desktop_job::launch_job(ctx.state_directory(), std::move(process),
                                                Input{Input::Retry{retry.run_id}}, std::nullopt, std::nullopt,
                                                std::move(profile));
        if (!launched) return vd::fail(Error::io(std::move(launched).error().text));
        return std::move(launched).value();
      });
    });
  });
  return job_answer(std::move(job));
}

Result<Answer> regenerate_summary(Context& ctx, const Value& a) {
  VD_TRY_ASSIGN(id, args::string(a, "id"));
  VD_TRY_ASSIGN(connection, ctx.configured());
  if (auto access = ensure_operation_access(ctx, connection, "summary", id); !access)
    return vd::fail(std::move(access).error());
  if (auto done = run(ctx, connection, {"transcript", "regenerate-summary", "--", id}); !done)
    return vd::fail(std::move(done).error());
  return Answer();
}

Result<Answer> correct_speaker(Context& ctx, const Value& a) {
  VD_TRY_ASSIGN(id, args::string(a, "id"));
  VD_TRY_ASSIGN(correction, read_arg<vd::ports::SpeakerCorrection>(a, "correction"));
  VD_TRY_ASSIGN(single, optional_flag(a, "singleUtterance"));
  VD_TRY_ASSIGN(connection, ctx.configured());

  std::vector<std::string> query{"transcript", "correct-speaker"};
  if (!single) query.push_back("--whole-conversation");
  query.push_back("--correction-json=" + vd::json::to_compact(correction));
  query.push_back("--json");
  query.push_back("--");
  query.push_back(id);
  VD_TRY_ASSIGN(answer, json_run(ctx, connection, query));
  return Answer(std::move(answer));
}

Result<Answer> speaker_matches(Context& ctx, const Value& a) {
  VD_TRY_ASSIGN(id, args::string(a, "id"));
  VD_TRY_ASSIGN(target, read_arg<vd::ports::SpeakerMatchTarget>(a, "target"));
  VD_TRY_ASSIGN(saved_only, optional_flag(a, "savedOnly"));
  VD_TRY_ASSIGN(connection, ctx.configured());

  std::vector<std::string> query{"transcript", "speaker-matches", "--target-json=" + vd::json::to_compact(target)};
  if (saved_only) query.push_back("--saved-only");
  query.push_back("--");
  query.push_back(id);
  VD_TRY_ASSIGN(answer, json_run(ctx, connection, query));
  return Answer(std::move(answer));
}

constexpr Command kRelabelCommands[] = {
    {"start_relabel", start_relabel, {{"request", Arg::Object}}},
    {"registered_relabel_plan", registered_relabel_plan, {{"runId", Arg::String}, {"target", Arg::Object}}},
    {"start_registered_relabel", start_registered_relabel, {{"runId", Arg::String}, {"target", Arg::Object}, {"plan", Arg::Any}}},
    {"retry_transcription", retry_transcription, {{"id", Arg::String}}},
    {"regenerate_summary", regenerate_summary, {{"id", Arg::String}}},
    {"correct_speaker", correct_speaker, {{"id", Arg::String}, {"correction", Arg::Object}, {"singleUtterance", Arg::Boolean, true}}},
    {"speaker_matches", speaker_matches, {{"id", Arg::String}, {"target", Arg::Object}, {"savedOnly", Arg::Boolean, true}}},
};

const Input::Recording* recording_range(const Job& job) {
  const auto* range = std::get_if<Input::Recording>(&job.input.value);
  return range && range->start_ms < range->end_ms ? range : nullptr;
}

std::optional<std::string> produced_run(const Job& job) {
  if (job.progress && !job.progress->run_id.empty()) return job.progress->run_id;
  return std::nullopt;
}

}  // namespace

std::vector<std::string> registered_relabel_args(const desktop_job::RegisteredVoiceTarget& target,
                                                 const std::string& run_id,
                                                 const std::optional<std::string>& expected_plan) {
  std::vector<std::string> args{"transcript", "relabel-registered"};
  const auto* registration = std::get_if<vd::adapters::RelabelSelection::Registration>(&target.selection.value);
  if (!registration) {
    // Through a value tree, so that the candidates' keys come out in ascending byte order.
    const auto& c = std::get<vd::adapters::RelabelSelection::Candidates>(target.selection.value);
    args.push_back("--candidates-json=" + vd::json::to_value(c.candidates).to_compact());
  }
  if (expected_plan) args.push_back("--expected-plan=" + *expected_plan);
  args.insert(args.end(), {"--", run_id, target.source});
  if (registration) args.push_back(registration->speaker_id);
  return args;
}

Result<void> validate_candidate_retry(const std::vector<Job>& snapshots, const std::string& run_id) {
  const auto origin = std::find_if(snapshots.begin(), snapshots.end(), [&](const Job& job) {
    return job.calendar_event && recording_range(job) && produced_run(job) == run_id;
  });
  if (origin == snapshots.end()) return {};
  std::set<std::string> running_retries;
  for (const Job& job : snapshots) {
    const auto* retry = std::get_if<Input::Retry>(&job.input.value);
    if (retry && job.state == desktop_job::kRunning) running_retries.insert(retry->run_id);
  }
  const Input::Recording& own = *recording_range(*origin);
  for (const Job& job : snapshots) {
    const Input::Recording* range = recording_range(job);
    if (!range || !job.calendar_event || job.calendar_event->key != origin->calendar_event->key) continue;
    const auto produced = produced_run(job);
    const bool running = job.state == desktop_job::kRunning || (produced && running_retries.count(*produced) > 0);
    if (running && range->start_ms < own.end_ms && own.start_ms < range->end_ms)
      return vd::fail(Error::invalid("This candidate already has a transcription running for an overlapping time range."));
  }
  return {};
}

std::span<const Command> relabel_commands() { return kRelabelCommands; }

}  // namespace desktop::backend
