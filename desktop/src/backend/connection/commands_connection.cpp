// The connection commands: the current connection, the bundled engine, connect, bootstrap,
// doctor and the remembered start preferences.

#include <mutex>

#include "backend/core/args.hpp"
#include "backend/cli/cli_registration.hpp"
#include "backend/core/json_files.hpp"
#include "backend/core/runner.hpp"
#include "backend/setup/startup.hpp"
#include "backend/core/table.hpp"
#include "common/text.hpp"
#include "desktop_api/desktop_api.hpp"

namespace desktop::backend {

namespace fs = std::filesystem;
namespace json = vd::json;

namespace {

constexpr std::chrono::minutes kDoctorTimeLimit{30};

json::Value member_or_null(const json::Value& v, std::string_view key) {
  const json::Value* m = v.find(key);
  return m != nullptr ? *m : json::Value();
}

Result<fs::path> profile_folder(const Connection& c) {
  const fs::path config(c.config_path);
  if (c.config_path.empty() || !config.has_relative_path() || config.parent_path().empty()) {
    return vd::fail(Error::invalid("Missing profile"));
  }
  return config.parent_path();
}

Result<Answer> connection_body(Context& ctx, const json::Value&) {
  auto c = ctx.connection();
  if (!c) return Answer();
  return Answer::raw(connection_compact(*c));
}

Result<Answer> bundled_cli(Context& ctx, const json::Value&) {
  return Answer(json::Value((ctx.bundle().resource_directory / kEngineProgram).string()));
}

Result<Answer> connect(Context& ctx, const json::Value& a) {
  VD_TRY_ASSIGN(requested_value, args::value(a, "connection"));
  auto requested = read_connection(requested_value);
  if (!requested) return vd::fail(Error::invalid("invalid args `connection`: " + requested.error().message));

  std::lock_guard launch(ctx.launch_lock());
  if (ctx.jobs) {
    VD_TRY_ASSIGN(running, ctx.jobs->any_running());
    if (running) return vd::fail(Error::invalid("Wait for the active transcription before changing the connection."));
  }
  const std::optional<Connection> current = ctx.connection();
  if (current && current->recording_reference_root) {
    return vd::fail(Error::invalid("Verification uses its isolated bundled configuration."));
  }
  if (ctx.login_item) {
    VD_TRY_ASSIGN(status, ctx.login_item->status());
    if (status == LoginItem::Status::Enabled || status == LoginItem::Status::RequiresApproval) {
      return vd::fail(Error::invalid(
          "接続先を変更する前に、設定の「ログイン時の録音」で自動起動を無効にしてください。"));
    }
  }
  VD_TRY_ASSIGN(execution, execution_directory(ctx));
  VD_TRY_ASSIGN(resolved, resolve_reconnection(std::move(requested).value(), current, execution));
  VD_TRY(validate_connection(resolved));
  // The page names the program: only the bundled engine or a program no one else can change runs.
  VD_TRY(check_engine_program(resolved.cli_path, ctx.bundle().resource_directory));
  VD_TRY(json_run(ctx, resolved, {"config", "show", "--json"}));
  VD_TRY(write_json_text(ctx.state_directory() / kConnectionFile, connection_pretty(resolved)));
  ctx.set_connection(std::move(resolved));
  return Answer();
}

json::Value start_preferences_value(const vd::config::StartPreferences& p) {
  if (!p.last_kind && p.situations.entries.empty()) return json::Value();
  return json::to_value(p);
}

Result<Answer> bootstrap(Context& ctx, const json::Value&) {
  VD_TRY_ASSIGN(c, ctx.configured());
  VD_TRY_ASSIGN(config, json_run(ctx, c, {"config", "show", "--json"}));
  VD_TRY_ASSIGN(speakers, json_run(ctx, c, {"speaker", "list", "--json"}));
  VD_TRY_ASSIGN(presets, json_run(ctx, c, {"preset", "list"}));
  ManualProcessing last;
  if (ctx.jobs) {
    VD_TRY_ASSIGN(got, ctx.jobs->last_manual_processing());
    last = std::move(got);
  }
  json::Value initial_location;
  json::Value start_preferences;
  if (c.managed) {
    VD_TRY_ASSIGN(setup, read_optional(ctx.state_directory() / "initial-setup.json"));
    if (setup) {
      const json::Value* complete = (setup)->find("complete");
      if (complete != nullptr && complete->as_bool() != nullptr && *complete->as_bool()) {
        initial_location = member_or_null(*setup, "location");
      }
    }
    auto settings = vd::config::Settings::read(c.config_path);
    if (!settings) return vd::fail(Error::invalid(settings.error().text()));
    start_preferences = start_preferences_value(settings->start_preferences);
  }
  json::Object answer;
  answer["default_pipeline"] = member_or_null(config, "transcription_pipeline");
  answer["initial_processing_location"] = initial_location;
  answer["last_cloud_asr_mode"] = last.cloud_asr_mode ? json::Value(*last.cloud_asr_mode) : json::Value();
  answer["last_started_processing_location"] = last.location ? json::Value(*last.location) : json::Value();
  answer["presets"] = std::move(presets);
  answer["recording_reference_root"] = c.recording_reference_root ? json::Value(*c.recording_reference_root) : json::Value();
  answer["speakers"] = member_or_null(speakers, "entries");
  answer["start_preferences"] = start_preferences;
  answer["transcription_max_duration_seconds"] = member_or_null(config, "transcription_max_duration_seconds");
  return Answer(json::Value(std::move(answer)));
}

Result<Answer> doctor(Context& ctx, const json::Value& a) {
  VD_TRY_ASSIGN(fix, args::boolean(a, "fix"));
  const std::string registration = cli_registration_diagnostic(ctx);
  VD_TRY_ASSIGN(c, ctx.configured());
  std::vector<std::string> arguments{"doctor"};
  if (fix) arguments.push_back("--fix");
  auto process = command(ctx, c, arguments);
  json::Object answer;
  auto failed = [&](const Error& e) {
    answer["exit_code"] = json::Value(1);
    answer["stderr"] = json::Value(e.display());
    answer["stdout"] = json::Value(registration);
    return Answer(json::Value(std::move(answer)));
  };
  if (!process) return failed(process.error());
  process->env.push_back("VIDUZA_DAZO_SKIP_CLI_CHECK=1");
  // Repairs may prepare the runtime, which takes far longer than a query.
  process->time_limit = kDoctorTimeLimit;
  auto r = run_process(*process);
  if (!r) return failed(r.error());
  answer["exit_code"] = r->exited ? json::Value(r->exit_code) : json::Value();
  answer["stderr"] = json::Value(vd::replace_invalid_bytes(r->stderr_data));
  answer["stdout"] = json::Value(registration + vd::replace_invalid_bytes(r->stdout_data));
  return Answer(json::Value(std::move(answer)));
}

Result<Answer> save_start_preferences(Context& ctx, const json::Value& a) {
  VD_TRY_ASSIGN(value, args::value(a, "preferences"));
  auto preferences = json::from_value<vd::config::StartPreferences>(value);
  if (!preferences) return vd::fail(Error::invalid("invalid args `preferences`: " + preferences.error().message));
  VD_TRY_ASSIGN(c, ctx.configured());
  if (!c.managed) return vd::fail(Error::invalid("This connection cannot save start preferences."));
  VD_TRY_ASSIGN(folder, profile_folder(c));
  if (!folder.is_absolute()) return vd::fail(Error::invalid("profile root must be absolute"));
  // Under the profile's settings lock, as every writer of settings.json.
  auto lock = vd::config::profile::lock(folder / "settings.lock", "another settings update is in progress");
  if (!lock) return vd::fail(Error::invalid(lock.error().text()));
  auto settings = vd::config::Settings::read(folder / "settings.json");
  if (!settings) return vd::fail(Error::invalid(settings.error().text()));
  settings->start_preferences = std::move(preferences).value();
  auto written = vd::config::profile::write_settings(folder, *settings);
  if (!written) return vd::fail(Error::invalid(written.error().text()));
  return Answer();
}

constexpr Command kCommands[] = {
    in_process({"connection", connection_body, {}, Runs::Main}),
    in_process({"bundled_cli", bundled_cli, {}, Runs::Main}),
    {"connect", connect, {{"connection", Arg::Object}}},
    {"bootstrap", bootstrap},
    {"doctor", doctor, {{"fix", Arg::Boolean}}},
    in_process({"save_start_preferences", save_start_preferences, {{"preferences", Arg::Object}}}),
};

}  // namespace

std::span<const Command> connection_commands() { return kCommands; }

}  // namespace desktop::backend
