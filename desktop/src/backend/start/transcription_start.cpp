// Starting a transcription of a recorded range or an imported M4A file as a desktop job, and
// estimating the audio of such a request. A start checks, in order and under the launch lock:
// admission, the command line, readiness, the verification snapshot, the engine's dry run, for
// a range still being recorded that the recorder follows the selected sources and, for a start
// from a conversation proposal, that the proposal is still offered for that range.

#include <algorithm>
#include <filesystem>
#include <future>
#include <mutex>
#include <system_error>

#include "backend/core/args.hpp"
#include "backend/calendar/candidates.hpp"
#include "backend/jobs/contract.hpp"
#include "backend/jobs/jobs_commands.hpp"
#include "backend/jobs/jobs_reader.hpp"
#include "backend/recording/commands_recording.hpp"
#include "backend/readiness/readiness.hpp"
#include "backend/core/runner.hpp"
#include "backend/core/table.hpp"
#include "desktop_api/desktop_api.hpp"
#include "common/text.hpp"

namespace desktop::backend {

namespace {

namespace fs = std::filesystem;
namespace domain = vd::domain;
using vd::json::Value;
using Input = desktop_job::Input;

constexpr const char* kFollowRefused = "Enable the selected sources in Recording settings and start recording.";

Result<desktop_job::StartRequest> read_request(const Value& a) {
  VD_TRY_ASSIGN(v, args::value(a, "request"));
  auto request = vd::json::from_value<desktop_job::StartRequest>(v);
  if (!request) return vd::fail(Error::invalid("invalid args `request`: " + Error::json(request.error()).detail()));
  return std::move(request).value();
}

Value microphone_key() { return Value(vd::json::Object{{"source", Value("microphone")}}); }
Value application_key(const std::string& bundle_id) {
  return Value(vd::json::Object{{"bundle_id", Value(bundle_id)}, {"source", Value("application")}});
}

// The recorded sources a request reads, as the engine's audio input selects them.
Value source_keys(const domain::PresetSettings& settings) {
  const vd::cli::AudioInputConfig input = vd::cli::audio_input(settings);
  vd::json::Array keys;
  if (input.microphone) keys.push_back(microphone_key());
  std::vector<std::string> seen;
  for (const auto& app : input.applications) {
    keys.push_back(application_key(app.bundle_id));
    seen.push_back(app.bundle_id);
  }
  if (input.microphone_echo_cancellation) {
    for (const auto& id : input.microphone_echo_cancellation->reference_applications) {
      if (std::find(seen.begin(), seen.end(), id) != seen.end()) continue;
      keys.push_back(application_key(id));
      seen.push_back(id);
    }
  }
  return Value(std::move(keys));
}

bool one_of(const Value* v, std::initializer_list<std::string_view> texts) {
  if (!v || !v->as_string()) return false;
  for (auto t : texts)
    if (*v->as_string() == t) return true;
  return false;
}

// The recorder must be recording every selected source (reference applications are not needed).
Result<void> validate_follow_sources(const domain::PresetSettings& settings, const Value& answer) {
  const Error refused = Error::invalid(kFollowRefused);
  const Value* status = answer.find("status");
  if (!status || !one_of(status->find("state"), {"active", "starting", "degraded"})) return vd::fail(refused);
  const vd::cli::AudioInputConfig input = vd::cli::audio_input(settings);
  std::vector<Value> expected;
  if (input.microphone) expected.push_back(microphone_key());
  for (const auto& app : input.applications) expected.push_back(application_key(app.bundle_id));
  if (expected.empty()) return {};
  const Value* sources = status->find("sources");
  if (!sources || !sources->as_array()) return vd::fail(refused);
  for (const Value& want : expected) {
    bool found = false;
    for (const Value& entry : *sources->as_array()) {
      const Value* source = entry.find("source");
      const Value* state = entry.find("state");
      if (source && *source == want && state && one_of(state->find("kind"), {"active", "starting", "unavailable"})) {
        found = true;
        break;
      }
    }
    if (!found) return vd::fail(refused);
  }
  return {};
}

// A verification build transcribes a saved range of its reference recordings, copied first.
Result<void> use_verification_snapshot(const Context& ctx, Connection& connection,
                                       const desktop_job::StartRequest& request, const Input::Recording& range) {
  VD_TRY_ASSIGN(now_ms, now());
  if (range.end_ms > now_ms) return vd::fail(Error::invalid("Select an already saved recording range."));
  VD_TRY_ASSIGN(settings, json_run(ctx, connection, {"config", "show", "--json"}));
  const Value* limit = settings.find("transcription_max_duration_seconds");
  if (!limit || !limit->as_u64() || *limit->as_u64() > UINT64_MAX / 1000)
    return vd::fail(Error::invalid("Missing transcription duration limit"));
  if (range.end_ms - range.start_ms > *limit->as_u64() * 1000)
    return vd::fail(Error::invalid("Selected range exceeds the transcription duration limit."));
  const Value keys = source_keys(request.settings);
  const fs::path config(connection.config_path);
  if (!config.has_parent_path()) return vd::fail(Error::invalid("Missing verification profile"));
  const fs::path folder = config.parent_path() / "recording-snapshots";
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return vd::fail(Error::io(ec.message()));
  VD_TRY_ASSIGN(answer, json_run(ctx, connection,
                         {"sources", "snapshot", "--root=" + *connection.recording_reference_root,
                          "--destination-parent=" + vd::to_valid_utf8(folder.string()),
                          "--from-unix-ms=" + std::to_string(range.start_ms),
                          "--to-unix-ms=" + std::to_string(range.end_ms), "--keys-json=" + keys.to_compact()}));
  const Value* root = answer.find("recording_root");
  if (!root || !root->as_string()) return vd::fail(Error::invalid("Missing snapshot root"));
  connection.recording_execution_root = *root->as_string();
  return {};
}

// The conversation proposal a start comes from, if any, and whether it may be used again.
struct Proposal {
  domain::ConversationCandidate candidate;
  bool reuse = false;
};

Result<std::optional<Proposal>> read_proposal(const Value& a) {
  const Value* v = a.find("candidate");
  if (v == nullptr || v->is_null()) return std::optional<Proposal>{};
  auto candidate = vd::json::from_value<domain::ConversationCandidate>(*v);
  if (!candidate) return vd::fail(Error::invalid("invalid args `candidate`: " + candidate.error().message));
  bool reuse = false;
  if (const Value* r = a.find("reuseCandidate"); r != nullptr && !r->is_null()) {
    VD_TRY_ASSIGN(flag, args::boolean(a, "reuseCandidate"));
    reuse = flag;
  }
  return std::optional<Proposal>(Proposal{std::move(candidate).value(), reuse});
}

// Launches a start that came from a proposal, once the proposal is still offered and free for
// this range; a proposal from a calendar event tells the engine of the event.
Result<desktop_job::Job> launch_from_proposal(const Context& ctx, const Connection& connection,
                                              std::vector<std::string> engine_args,
                                              const desktop_job::StartRequest& request, const Proposal& proposal) {
  const auto* range = std::get_if<Input::Recording>(&request.input.value);
  if (range == nullptr) return vd::fail(Error::invalid("A conversation candidate requires recorded audio"));
  if (!calendar_capable(connection))
    return vd::fail(Error::invalid("Calendar requires a managed profile without recording references"));
  // The store stays open, and so locked, until the job is launched.
  auto store = vd::adapters::calendar::Store::open(ctx.state_directory() / "calendar");
  if (!store) return vd::fail(Error::invalid(store.error().text()));
  VD_TRY_ASSIGN(now_ms, now());
  VD_TRY_ASSIGN(report, load_candidates_locked(ctx, *store, connection, now_ms));
  const domain::ConversationCandidate& candidate = proposal.candidate;
  if (auto valid = validate_start(report, candidate.id, proposal.reuse, range->start_ms, range->end_ms); !valid)
    return vd::fail(std::move(valid).error());
  if (auto event = candidate.calendar_event_origin()) {
    engine_args.push_back("--calendar-event-json");
    engine_args.push_back(vd::json::to_compact(*event));
  }
  return launch_job(ctx, connection, engine_args, request.input, request,
                    desktop_job::CalendarJobOrigin{candidate.id, candidate.title, candidate});
}

Result<Answer> start_transcription(Context& ctx, const Value& a) {
  VD_TRY_ASSIGN(request, read_request(a));
  VD_TRY_ASSIGN(proposal, read_proposal(a));

  std::lock_guard launch(ctx.launch_lock());
  auto listing = desktop_job::job_snapshots(ctx.state_directory());
  if (!listing) return vd::fail(Error::io(std::move(listing).error().text));
  if (auto admitted = check_job_launch(listing->jobs, std::nullopt); !admitted)
    return vd::fail(std::move(admitted).error());

  VD_TRY_ASSIGN(connection, ctx.configured());
  auto engine_args = contract::transcription_args(request);
  if (!engine_args) return vd::fail(Error::contract(std::move(engine_args).error()));

  std::vector<std::string> dry_run = *engine_args;
  dry_run.push_back("--dry-run");
  dry_run.push_back("--json");
  // The dry run only reads, so it runs beside the settings and readiness queries; its answer
  // counts only once they have passed. A verification build first copies the range it reads,
  // so there it runs afterwards.
  const auto* range = std::get_if<Input::Recording>(&request.input.value);
  const bool snapshot_first = connection.recording_reference_root && range;
  std::future<Result<std::string>> early_check;
  if (!snapshot_first) {
    try {
      early_check = std::async(std::launch::async, [&ctx, c = connection, &dry_run] { return run(ctx, c, dry_run); });
    } catch (const std::system_error&) {
      // No thread to spare: the dry run runs after the readiness queries instead.
    }
  }

  VD_TRY_ASSIGN(settings, json_run(ctx, connection, {"config", "show", "--json"}));
  auto readiness =
      readiness_from_config(ctx, connection, settings, request.settings, request.language_overrides);
  if (!readiness) return vd::fail(std::move(readiness).error());
  if (*readiness == "login_required") return vd::fail(Error::invalid("transcription_login_required"));
  if (*readiness == "local_preparation_required") return vd::fail(Error::invalid("local_preparation_required"));
  if (*readiness == "local_unavailable") return vd::fail(Error::invalid("local_processing_unavailable"));
  if (*readiness != "ready") return vd::fail(Error::invalid("transcription_readiness_unavailable"));

  if (snapshot_first) {
    if (auto snapshot = use_verification_snapshot(ctx, connection, request, *range); !snapshot)
      return vd::fail(std::move(snapshot).error());
  }
  VD_TRY(early_check.valid() ? early_check.get() : run(ctx, connection, dry_run));

  if (range) {
    VD_TRY_ASSIGN(now_ms, now());
    if (range->end_ms > now_ms) {
      VD_TRY_ASSIGN(status, json_run(ctx, connection, {"recorder", "status", "--json"}));
      if (auto follows = validate_follow_sources(request.settings, status); !follows)
        return vd::fail(std::move(follows).error());
    }
  }

  VD_TRY_ASSIGN(job, proposal ? launch_from_proposal(ctx, connection, *engine_args, request, *proposal)
                       : launch_job(ctx, connection, *engine_args, request.input, request));
  return Answer::raw(vd::json::to_compact(job));
}

std::mutex estimate_lock;

Result<Answer> transcription_estimate(Context& ctx, const Value& a) {
  VD_TRY_ASSIGN(request, read_request(a));
  VD_TRY_ASSIGN(refine, args::boolean(a, "refine"));
  std::unique_lock<std::mutex> held(estimate_lock, std::defer_lock);
  if (refine && !held.try_lock()) return vd::fail(Error::invalid("estimate_busy"));

  VD_TRY_ASSIGN(connection, ctx.configured());
  VD_TRY_ASSIGN(root, query_recording_root(ctx, connection));
  std::vector<std::string> query{"sources", "estimate", "--root=" + root,
                                 "--request-json=" + vd::json::to_compact(request)};
  if (refine) query.push_back("--refine");
  VD_TRY_ASSIGN(answer, json_run(ctx, connection, query));
  return Answer(std::move(answer));
}

constexpr Command kTranscriptionCommands[] = {
    {"start_transcription", start_transcription, {{"request", Arg::Object}, {"candidate", Arg::Object, true}, {"reuseCandidate", Arg::Boolean, true}}},
    {"transcription_estimate", transcription_estimate, {{"request", Arg::Object}, {"refine", Arg::Boolean}}},
};

}  // namespace

std::span<const Command> transcription_commands() { return kTranscriptionCommands; }

}  // namespace desktop::backend
