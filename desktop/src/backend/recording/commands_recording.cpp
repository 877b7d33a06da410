// The continuous recording: coverage and recorded sources of a range, the registered sources
// and the recorded storage, waveforms and previews, and recorder control. The engine owns all
// of it; these bodies choose the recording folder, turn the interface's values into the
// engine's records and run its `sources` and `recorder` commands. Free values go as
// "--opt=value" or behind "--", so a value that starts with "-" is never read as an option.

#include "backend/recording/commands_recording.hpp"

#include <algorithm>
#include <optional>

#include "backend/core/args.hpp"
#include "backend/core/profile_locations.hpp"
#include "backend/core/runner.hpp"
#include "backend/core/table.hpp"
#include "desktop_api/desktop_api.hpp"
#include "common/text.hpp"

namespace desktop::backend {

namespace fs = std::filesystem;
namespace json = vd::json;
using vd::domain::RecordingSource;

namespace {

constexpr const char* kFollowSources = "Enable the selected sources in Recording settings and start recording.";

bool one_of(std::string_view text, std::initializer_list<std::string_view> texts) {
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

const std::string* string_member(const json::Value* v, std::string_view key) {
  if (v == nullptr) return nullptr;
  const json::Value* m = v->find(key);
  return m != nullptr ? m->as_string() : nullptr;
}

// The sources the recorder must follow: the microphone, then the applications.
std::vector<RecordingSource> followed_sources(const vd::cli::AudioInputConfig& input) {
  std::vector<RecordingSource> sources;
  if (input.microphone) sources.push_back(RecordingSource::microphone());
  for (const auto& app : input.applications) sources.push_back(RecordingSource::application(app.bundle_id));
  return sources;
}

std::string decimal(std::uint64_t n) { return std::to_string(n); }

}  // namespace

Result<std::string> recording_root(const Context& ctx, const Connection& c) {
  VD_TRY_ASSIGN(answer, json_run(ctx, c, {"sources", "location"}));
  const std::string* root = string_member(&answer, "recording_root");
  if (root == nullptr) return vd::fail(Error::invalid("Missing recording root"));
  return *root;
}

Result<std::string> query_recording_root(const Context& ctx, const Connection& c) {
  if (c.recording_execution_root) return *c.recording_execution_root;
  if (c.recording_reference_root) return *c.recording_reference_root;
  return recording_root(ctx, c);
}

std::vector<RecordingSource> coverage_sources(const vd::domain::PresetSettings& settings) {
  const vd::cli::AudioInputConfig input = vd::cli::audio_input(settings);
  std::vector<RecordingSource> sources = followed_sources(input);
  if (input.microphone && input.microphone_echo_cancellation) {
    for (const std::string& id : input.microphone_echo_cancellation->reference_applications) {
      RecordingSource app = RecordingSource::application(id);
      if (std::find(sources.begin(), sources.end(), app) == sources.end()) sources.push_back(std::move(app));
    }
  }
  return sources;
}

Result<json::Value> coverage_inner(const Context& ctx, const Connection& c, const vd::adapters::StartRequest& request) {
  const auto* recording = std::get_if<vd::adapters::Input::Recording>(&request.input.value);
  if (recording == nullptr) return vd::fail(Error::invalid("Coverage is only available for recorded audio."));
  if (auto valid = vd::cli::audio_input(request.settings).validate(); !valid) {
    return vd::fail(Error::contract(ContractError{ContractError::Kind::Cli, valid.error().display()}));
  }
  const std::vector<RecordingSource> keys = coverage_sources(request.settings);
  VD_TRY_ASSIGN(root, query_recording_root(ctx, c));
  if (recording->start_ms >= recording->end_ms) return vd::fail(Error::invalid("End must be after start."));
  return json_run(ctx, c,
                  {"sources", "coverage", "--root=" + root, "--from-unix-ms=" + decimal(recording->start_ms),
                   "--to-unix-ms=" + decimal(recording->end_ms), "--keys-json=" + json::to_compact(keys)});
}

Result<json::Value> recorded_sources_for_range(const Context& ctx, const Connection& c, std::uint64_t start_ms,
                                               std::uint64_t end_ms) {
  VD_TRY_ASSIGN(root, query_recording_root(ctx, c));
  return json_run(ctx, c,
                  {"sources", "recorded", "--root=" + root, "--from-unix-ms=" + decimal(start_ms),
                   "--to-unix-ms=" + decimal(end_ms)});
}

Result<void> validate_follow_sources(const vd::domain::PresetSettings& settings, const json::Value& answer) {
  const Error refused = Error::invalid(kFollowSources);
  const json::Value* status = answer.find("status");
  const std::string* state = string_member(status, "state");
  if (state == nullptr || !one_of(*state, {"active", "starting", "degraded"})) return vd::fail(refused);
  const std::vector<RecordingSource> expected = followed_sources(vd::cli::audio_input(settings));
  if (expected.empty()) return {};
  const json::Value* entries = status->find("sources");
  if (entries == nullptr || !entries->is_array()) return vd::fail(refused);
  for (const RecordingSource& source : expected) {
    const json::Value wanted = json::to_value(source);
    const bool followed = std::any_of(entries->as_array()->begin(), entries->as_array()->end(), [&](const json::Value& e) {
      const json::Value* s = e.find("source");
      const std::string* kind = string_member(e.find("state"), "kind");
      return s != nullptr && *s == wanted && kind != nullptr && one_of(*kind, {"active", "starting", "unavailable"});
    });
    if (!followed) return vd::fail(refused);
  }
  return {};
}

namespace {

Result<Answer> answered(Result<json::Value> r) {
  if (!r) return vd::fail(std::move(r).error());
  return Answer(std::move(r).value());
}

Result<Answer> coverage(Context& ctx, const json::Value& a) {
  VD_TRY_ASSIGN(value, args::value(a, "request"));
  auto request = json::from_value<vd::adapters::StartRequest>(value);
  if (!request) return vd::fail(Error::invalid("invalid args `request`: " + request.error().message));
  VD_TRY_ASSIGN(c, ctx.configured());
  return answered(coverage_inner(ctx, c, *request));
}

Result<Answer> recorded_sources(Context& ctx, const json::Value& a) {
  VD_TRY_ASSIGN(start, args::u64(a, "startMs"));
  VD_TRY_ASSIGN(end, args::u64(a, "endMs"));
  VD_TRY_ASSIGN(c, ctx.configured());
  return answered(recorded_sources_for_range(ctx, c, start, end));
}

// ---- registered sources and storage ----------------------------------------------------

std::string sources_file(const std::string& root) {
  return vd::replace_invalid_bytes((fs::path(root) / "sources.json").string());
}

Result<Answer> recording_sources(Context& ctx, const json::Value&) {
  VD_TRY_ASSIGN(c, ctx.configured());
  VD_TRY_ASSIGN(root, recording_root(ctx, c));
  return answered(json_run(ctx, c, {"sources", "list", "--path=" + sources_file(root)}));
}

Result<Answer> save_recording_sources(Context& ctx, const json::Value& a) {
  VD_TRY_ASSIGN(revision, args::u64(a, "expectedRevision"));
  VD_TRY_ASSIGN(sources, args::value(a, "sources"));
  VD_TRY_ASSIGN(c, ctx.configured());
  VD_TRY_ASSIGN(root, recording_root(ctx, c));
  return answered(json_run(ctx, c,
                           {"sources", "save", "--path=" + sources_file(root), "--expected-revision=" + decimal(revision),
                            "--sources-json=" + json::to_compact(sources)}));
}

Result<Answer> discover_applications(Context& ctx, const json::Value&) {
  VD_TRY_ASSIGN(c, ctx.configured());
  return answered(json_run(ctx, c, {"sources", "discover"}));
}

Result<Answer> inspect_application(Context& ctx, const json::Value& a) {
  VD_TRY_ASSIGN(selection, args::string(a, "selection"));
  VD_TRY_ASSIGN(c, ctx.configured());
  return answered(json_run(ctx, c, {"sources", "inspect", "--", selection}));
}

Result<Answer> recording_storage(Context& ctx, const json::Value&) {
  VD_TRY_ASSIGN(c, ctx.configured());
  VD_TRY_ASSIGN(root, recording_root(ctx, c));
  return answered(json_run(ctx, c, {"sources", "storage", "--root=" + root}));
}



// `folder` must be the profile root or lie inside it, after both are resolved.
Result<void> confine_to_profile(const fs::path& folder, const fs::path& profile_root) {
  std::error_code ec;
  const fs::path inner = fs::canonical(folder, ec);
  if (ec) return vd::fail(Error::io(ec.message()));
  const fs::path outer = fs::canonical(profile_root, ec);
  if (ec) return vd::fail(Error::io(ec.message()));
  auto [o, i] = std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end());
  if (o != outer.end()) return vd::fail(Error::invalid("Verification storage must remain inside its own profile."));
  return {};
}

Result<Answer> storage_migration(Context& ctx, const json::Value& a) {
  VD_TRY_ASSIGN(action, args::string(a, "action"));
  VD_TRY_ASSIGN(target, args::optional_string(a, "target"));
  VD_TRY_ASSIGN(parent, args::optional_string(a, "parent"));
  const json::Value* plan = a.find("plan");
  if (plan != nullptr && plan->is_null()) plan = nullptr;

  VD_TRY_ASSIGN(c, ctx.configured());
  VD_TRY_ASSIGN(profile, connection_profile(c));
  // Any build but the released product and the legacy development build keeps its storage
  // inside its own profile.
  if (settings::isolated_identifier(ctx.bundle().identifier) && action != "status") {
    std::optional<fs::path> folder;
    if (action == "plan") {
      if (parent) folder = fs::path(*parent);
    } else if (const std::string* destination = string_member(plan, "destination")) {
      if (fs::path(*destination).has_parent_path()) folder = fs::path(*destination).parent_path();
    }
    if (!folder) return vd::fail(Error::invalid("Missing verification destination"));
    VD_TRY(confine_to_profile(*folder, profile.root));
  }
  std::string subcommand;
  if (action == "plan") subcommand = "storage-plan";
  else if (action == "migrate") subcommand = "storage-migrate";
  else if (action == "status") subcommand = "storage-status";
  else return vd::fail(Error::invalid("Unknown storage operation"));
  std::vector<std::string> arguments{"config", subcommand, "--root=" + vd::replace_invalid_bytes(profile.root.string())};
  if (action == "plan") {
    if (!target) return vd::fail(Error::invalid("Missing storage target"));
    if (!parent) return vd::fail(Error::invalid("Missing destination"));
    arguments.push_back("--target=" + *target);
    arguments.push_back("--parent=" + *parent);
  } else if (action == "migrate") {
    if (plan == nullptr) return vd::fail(Error::invalid("Missing approved plan"));
    arguments.push_back("--plan-json=" + json::to_compact(*plan));
  }
  return answered(json_run(ctx, c, arguments));
}

// ---- waveforms, previews and the recorder ----------------------------------------------

// "microphone" or "application:<bundle id>", exactly; nothing is trimmed.
std::optional<RecordingSource> source_of_key(std::string_view key) {
  constexpr std::string_view kApplication = "application:";
  if (key == "microphone") return RecordingSource::microphone();
  if (key.size() > kApplication.size() && key.substr(0, kApplication.size()) == kApplication) {
    return RecordingSource::application(std::string(key.substr(kApplication.size())));
  }
  return std::nullopt;
}

Result<Answer> recording_waveforms(Context& ctx, const json::Value& a) {
  VD_TRY_ASSIGN(start, args::u64(a, "startMs"));
  VD_TRY_ASSIGN(end, args::u64(a, "endMs"));
  const json::Value* keys = a.find("sources");
  if (keys == nullptr || !keys->is_array() ||
      !std::all_of(keys->as_array()->begin(), keys->as_array()->end(), [](const json::Value& k) { return k.is_string(); })) {
    return vd::fail(Error::invalid("invalid args `sources`: expected an array of strings"));
  }
  VD_TRY_ASSIGN(c, ctx.configured());
  VD_TRY_ASSIGN(root, query_recording_root(ctx, c));
  std::vector<RecordingSource> sources;
  for (const json::Value& key : *keys->as_array()) {
    auto source = source_of_key(*key.as_string());
    if (!source) return vd::fail(Error::invalid("Invalid waveform source"));
    sources.push_back(std::move(*source));
  }
  const std::string cache = vd::replace_invalid_bytes((ctx.state_directory() / "waveforms").string());
  return answered(json_run(ctx, c,
                           {"sources", "waveforms", "--root=" + root, "--cache-directory=" + cache,
                            "--from-unix-ms=" + decimal(start), "--to-unix-ms=" + decimal(end),
                            "--keys-json=" + json::to_compact(sources)}));
}

Result<Answer> recording_preview(Context& ctx, const json::Value& a) {
  VD_TRY_ASSIGN(key, args::string(a, "source"));
  VD_TRY_ASSIGN(at, args::u64(a, "atMs"));
  VD_TRY_ASSIGN(c, ctx.configured());
  VD_TRY_ASSIGN(root, query_recording_root(ctx, c));
  auto source = source_of_key(key);
  if (!source) return vd::fail(Error::invalid("Invalid recording source"));
  return answered(json_run(ctx, c,
                           {"sources", "preview", "--root=" + root, "--at-unix-ms=" + decimal(at),
                            "--source-json=" + json::to_compact(*source)}));
}

Result<json::Value> recorder_status(const Context& ctx, const Connection& c) {
  auto status = json_run(ctx, c, {"recorder", "status", "--json"});
  // A managed profile's recorder that does not answer is the agent's to start: what the agent
  // says (why the recorder could not start, and what to do) replaces the engine's advice.
  if (!status && c.managed && ctx.agent) {
    if (auto account = ctx.agent->account(c)) return vd::fail(Error::invalid(std::move(*account)));
  }
  return status;
}

Result<Answer> recorder_control(Context& ctx, const json::Value& a) {
  VD_TRY_ASSIGN(action, args::string(a, "action"));
  if (!one_of(action, {"status", "pause", "resume", "shutdown", "apply-sources", "request-permission"})) {
    return vd::fail(Error::invalid("Unknown recording action"));
  }
  VD_TRY_ASSIGN(c, ctx.configured());
  if (action == "status") return answered(recorder_status(ctx, c));
  // A managed shut-down stops the whole recording agent. Like every body it runs on a worker
  // thread, never on the thread that dispatches commands: the stop waits for the agent.
  if (c.managed && action == "shutdown") {
    VD_TRY(stop_agent(ctx));
    return Answer(json::Value(json::Object{{"result", json::Value("ok")}}));
  }
  // A managed profile's recorder is acted on only when it reports this installation as its
  // owner; without an agent that can name this installation's owner, nothing is changed.
  if (c.managed) {
    VD_TRY_ASSIGN(status, recorder_status(ctx, c));
    std::optional<std::string> mine;
    if (ctx.agent) {
      VD_TRY_ASSIGN(owner, ctx.agent->owner(c));
      mine = std::move(owner);
    }
    const json::Value* inner = status.find("status");
    const json::Value* theirs = inner != nullptr ? inner->find("owner") : nullptr;
    if (!mine || theirs == nullptr || !theirs->is_string() || *theirs->as_string() != *mine)
      return vd::fail(Error::invalid("Another recorder owns this profile; it was not changed."));
  }
  VD_TRY(run(ctx, c, {"recorder", action}));
  return answered(recorder_status(ctx, c));
}

constexpr Command kRecordingCommands[] = {
    {"coverage", coverage, {{"request", Arg::Object}}},
    {"recorded_sources", recorded_sources, {{"startMs", Arg::Unsigned}, {"endMs", Arg::Unsigned}}},
    {"recording_sources", recording_sources},
    {"save_recording_sources", save_recording_sources, {{"expectedRevision", Arg::Unsigned}, {"sources", Arg::Any}}},
    {"discover_applications", discover_applications},
    {"inspect_application", inspect_application, {{"selection", Arg::String}}},
    {"recording_storage", recording_storage},
    {"storage_migration", storage_migration, {{"action", Arg::String}, {"target", Arg::String, true}, {"parent", Arg::String, true}, {"plan", Arg::Any, true}}},
    {"recording_waveforms", recording_waveforms, {{"startMs", Arg::Unsigned}, {"endMs", Arg::Unsigned}, {"sources", Arg::StringList}}},
    {"recording_preview", recording_preview, {{"source", Arg::String}, {"atMs", Arg::Unsigned}}},
    {"recorder_control", recorder_control, {{"action", Arg::String}}},
};

}  // namespace

Result<vd::config::Profile> connection_profile(const Connection& c) {
  if (!c.managed) return vd::fail(Error::invalid("Existing CLI settings are edited in its dotenv file."));
  const fs::path config(c.config_path);
  if (c.config_path.empty() || config.parent_path().empty()) return vd::fail(Error::invalid("Missing profile"));
  auto profile = vd::config::profile::read(config.parent_path());
  if (!profile) return vd::fail(Error::invalid(profile.error().text()));
  return std::move(profile).value();
}

std::span<const Command> recording_commands() { return kRecordingCommands; }

}  // namespace desktop::backend
