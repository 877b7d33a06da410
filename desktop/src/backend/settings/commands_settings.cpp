// The settings commands: presets, the processing mode, the languages in effect, the on-device
// setup step and model preparation, the user's own keys, audio compression, and the names and
// icons of applications.

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "backend/settings/application_presentation.hpp"
#include "backend/core/args.hpp"
#include "backend/settings/local_models.hpp"
#include "backend/settings/display_language.hpp"
#include "backend/settings/profile_settings.hpp"
#include "backend/core/runner.hpp"
#include "backend/core/table.hpp"
#include "recorder_service/recorder_service.hpp"
#include "common/file_lock.hpp"
#include "common/files.hpp"
#include "common/text.hpp"
#include "desktop_api/desktop_api.hpp"

namespace desktop::backend {

namespace fs = std::filesystem;
namespace json = vd::json;

Preparation& preparation() {
  static Preparation p;
  return p;
}

namespace {

constexpr const char* kLocalSetupMarker = "local-setup-seen-v1";

std::string json_text(std::string_view s) { return json::Value(s).to_compact(); }

Result<Answer> save_preset(Context& ctx, const json::Value& a) {
  VD_TRY_ASSIGN(name, args::string(a, "name"));
  VD_TRY_ASSIGN(settings_value, args::value(a, "settings"));
  auto settings = json::from_value<vd::domain::PresetSettings>(settings_value);
  if (!settings) return vd::fail(Error::invalid("invalid args `settings`: " + settings.error().message));
  VD_TRY_ASSIGN(id, args::optional_string(a, "id"));
  VD_TRY_ASSIGN(c, ctx.configured());
  // Free values as "--opt=value" and the id behind "--": a name or id that begins with "-" stays
  // a value.
  std::vector<std::string> arguments{"preset", id ? "update" : "create", "--name=" + name,
                                     "--settings-json=" + json::to_compact(*settings)};
  if (id) arguments.insert(arguments.end(), {"--", *id});
  VD_TRY_ASSIGN(answer, json_run(ctx, c, arguments));
  return Answer(std::move(answer));
}

Result<Answer> save_processing_mode(Context& ctx, const json::Value& a) {
  VD_TRY_ASSIGN(mode_text, args::string(a, "mode"));
  vd::config::ProcessingMode mode;
  if (mode_text == "cloud") {
    mode = vd::config::ProcessingMode::Cloud;
  } else if (mode_text == "byok") {
    if (!own_keys_allowed()) return vd::fail(Error::invalid(kOwnKeysRefused));
    mode = vd::config::ProcessingMode::Byok;
  } else {
    return vd::fail(Error::invalid("invalid args `mode`: expected one of `cloud`, `byok`"));
  }
  VD_TRY_ASSIGN(c, ctx.configured());
  if (!c.managed) return vd::fail(Error::invalid("Existing CLI settings are edited in its dotenv file."));
  VD_TRY_ASSIGN(folder, profile_folder(c));
  VD_TRY(update_profile_settings(folder, [&](vd::config::Settings& s) { s.processing_mode = mode; }));
  return Answer();
}

// The first of the user's preferred languages that is Japanese or English; English otherwise. The
// engine reads the same, where a profile names no display language.
std::string system_language(const Context& ctx) {
  return std::string(vd::config::text_of(vd::config::system_language(platform_environment(ctx.environment()))));
}

Result<vd::config::Config> engine_config(const Context& ctx, const Connection& c) {
  auto config = vd::config::Config::from_path(c.config_path, platform_environment(ctx.environment()));
  if (!config) return vd::fail(Error::invalid(config.error().text()));
  return std::move(config).value();
}

// The saved display-language preference: the profile's for a managed connection, the engine
// configuration's otherwise.
Result<std::optional<std::string>> display_preference(const Context& ctx, const Connection& c) {
  if (c.managed) {
    auto settings = vd::config::Settings::read(c.config_path);
    if (!settings) return vd::fail(Error::invalid(settings.error().text()));
    if (!settings->display_language) return std::optional<std::string>();
    return std::optional<std::string>(*settings->display_language == vd::domain::Language::Ja ? "ja" : "en");
  }
  VD_TRY_ASSIGN(config, engine_config(ctx, c));
  return std::optional<std::string>(std::string(vd::config::text_of(config.display_language)));
}

Result<Answer> language_settings(Context& ctx, const json::Value&) {
  VD_TRY_ASSIGN(c, ctx.configured());
  VD_TRY_ASSIGN(config, engine_config(ctx, c));
  VD_TRY_ASSIGN(preference, display_preference(ctx, c));
  const std::string system = system_language(ctx);
  bool automatic = !preference;
  if (!automatic && c.managed) {
    VD_TRY_ASSIGN(folder, profile_folder(c));
    automatic = migrate_display_follows_system(ctx.state_directory(), folder);
  }
  std::string out = "{\"display_language\":" + json_text(automatic ? system : *preference);
  out += ",\"display_automatic\":";
  out += automatic ? "true" : "false";
  out += ",\"system_language\":" + json_text(system);
  out += ",\"generation_language\":" + json_text(vd::config::text_of(config.generation_language));
  out += ",\"transcription_language\":" + json_text(config.transcription_language.text());
  out += ",\"editable\":";
  out += c.managed ? "true" : "false";
  out += "}";
  return Answer::raw(std::move(out));
}

Result<Answer> local_setup_seen(Context& ctx, const json::Value& a) {
  VD_TRY_ASSIGN(acknowledge, args::boolean(a, "acknowledge"));
  VD_TRY_ASSIGN(c, ctx.configured());
  if (!c.managed) return Answer(json::Value(true));
  const fs::path marker = fs::path(c.config_path).parent_path() / kLocalSetupMarker;
  if (acknowledge) {
    auto written = vd::write_file_in_place(marker, "1");
    if (!written) return vd::fail(Error::io(written.error()));
  }
  std::error_code ec;
  return Answer(json::Value(fs::is_regular_file(marker, ec)));
}

struct Languages {
  std::string transcription;
  std::string generation;
};

Result<Languages> resolved_languages(const Context& ctx, const Connection& c, const vd::domain::LanguageOverrides& o) {
  VD_TRY_ASSIGN(config, engine_config(ctx, c));
  Languages l{config.transcription_language.text(), std::string(vd::config::text_of(config.generation_language))};
  if (o.transcription_language) {
    using R = vd::domain::RecognitionLanguage;
    l.transcription = *o.transcription_language == R::Ja ? "ja" : *o.transcription_language == R::En ? "en" : "auto";
  }
  if (o.generation_language) l.generation = *o.generation_language == vd::domain::Language::Ja ? "ja" : "en";
  return l;
}

// The last failure of a preparation is kept per configuration and language pair: a failure of
// one generation language says nothing about another.
std::string failure_key(const Connection& c, const Languages& l) {
  return c.config_path + ":" + l.transcription + ":" + l.generation;
}

// The connection and the languages of a request: the engine's settings under the request's
// `languageOverrides`.
struct LanguageRequest {
  Connection connection;
  Languages languages;
};

Result<LanguageRequest> requested_languages(Context& ctx, const json::Value& a) {
  vd::domain::LanguageOverrides overrides;
  if (const json::Value* v = a.find("languageOverrides"); v != nullptr && !v->is_null()) {
    auto read = json::from_value<vd::domain::LanguageOverrides>(*v);
    if (!read) return vd::fail(Error::invalid("invalid args `languageOverrides`: " + read.error().message));
    overrides = std::move(read).value();
  }
  VD_TRY_ASSIGN(c, ctx.configured());
  VD_TRY_ASSIGN(languages, resolved_languages(ctx, c, overrides));
  return LanguageRequest{std::move(c), std::move(languages)};
}

// A temporary folder removed with everything in it when the guard ends.
class TempFolder {
 public:
  static Result<TempFolder> make() {
    std::error_code ec;
    fs::path base = fs::temp_directory_path(ec);
    if (ec) base = "/tmp";
    std::string pattern = (base / "zozovezor-prepare-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return vd::fail(Error::io(vd::errno_text(errno)));
    return TempFolder(pattern);
  }
  TempFolder(TempFolder&& o) noexcept : path_(std::move(o.path_)) { o.path_.clear(); }
  TempFolder& operator=(TempFolder&&) = delete;
  ~TempFolder() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  explicit TempFolder(fs::path p) : path_(std::move(p)) {}
  fs::path path_;
};

constexpr auto kPreparationTimeLimit = std::chrono::hours(6);

Result<void> run_preparation(const Context& ctx, const Connection& c, const Languages& l, const fs::path& progress,
                             const fs::path& stderr_file) {
  VD_TRY_ASSIGN(process, command(ctx, c,
                         {"config", "local-models", "--language", l.transcription, "--generation-language", l.generation,
                          "--prepare", "--progress-path", progress.string()}));
  Preparation& record = preparation();
  // A download of the models may take long, but never without end; on expiry the engine and its
  // workers (its own process group) are killed.
  process.time_limit = kPreparationTimeLimit;
  process.own_process_group = true;
  process.stdin_data = "";
  process.discard_output = true;
  process.stderr_path = stderr_file;
  process.on_started = [&record](int pid) {
    std::lock_guard lock(record.child_lock);
    record.child_pid = pid;
    record.interrupted = false;
  };
  auto r = run_process(process);
  bool interrupted = false;
  {
    std::lock_guard lock(record.child_lock);
    interrupted = record.interrupted || !record.child_pid;
    record.child_pid.reset();
    record.interrupted = false;
  }
  if (!r) return vd::fail(std::move(r).error());
  if (interrupted) return vd::fail(Error::invalid("Preparation interrupted"));
  if (r->succeeded()) return {};
  auto text = vd::read_file(stderr_file);
  return vd::fail(Error::cli(text ? vd::replace_invalid_bytes(*text) : std::string()));
}

Result<Answer> prepare_local_models(Context& ctx, const json::Value& a) {
  VD_TRY_ASSIGN(request, requested_languages(ctx, a));
  auto& [connection, languages] = request;
  const Connection* c = &connection;
  VD_TRY_ASSIGN(folder, TempFolder::make());
  const fs::path progress = folder.path() / "progress.json";
  Preparation& record = preparation();
  {
    std::lock_guard lock(record.active_lock);
    if (record.active) return vd::fail(Error::invalid("Local preparation is already running."));
    record.active = ActivePreparation{c->config_path, languages.transcription, languages.generation, progress.string()};
  }
  const std::string key = failure_key(*c, languages);
  {
    std::lock_guard lock(record.failures_lock);
    record.failures.erase(key);
  }
  auto result = run_preparation(ctx, *c, languages, progress, folder.path() / "stderr.txt");
  if (!result) {
    std::lock_guard lock(record.failures_lock);
    record.failures[key] = result.error().display();
  }
  {
    std::lock_guard lock(record.active_lock);
    record.active.reset();
  }
  if (!result) return vd::fail(std::move(result).error());
  return Answer();
}

// The engine's report of the on-device components for the languages, with the running
// preparation's progress and the last failure of these languages.
Result<Answer> local_model_status(Context& ctx, const json::Value& a) {
  VD_TRY_ASSIGN(request, requested_languages(ctx, a));
  auto& [connection, languages] = request;
  const Connection* c = &connection;
  VD_TRY_ASSIGN(report, json_run(ctx, *c,
                         {"config", "local-models", "--language", languages.transcription, "--generation-language",
                          languages.generation}));
  json::Object* out = report.as_object();
  if (out == nullptr) return vd::fail(Error::invalid("The local model report is not an object"));

  Preparation& record = preparation();
  std::optional<ActivePreparation> matching;
  {
    std::lock_guard lock(record.active_lock);
    if (record.active) {
      (*out)["running"] = json::Value(true);
      if (record.active->config_path == c->config_path &&
          record.active->transcription_language == languages.transcription &&
          record.active->generation_language == languages.generation)
        matching = record.active;
    }
  }
  auto state_of = [&](const char* component) -> std::string {
    const json::Value* member = report.find(component);
    const json::Value* state = member != nullptr ? member->find("state") : nullptr;
    return state != nullptr && state->is_string() ? *state->as_string() : "";
  };
  const std::string key = failure_key(*c, languages);
  {
    std::lock_guard lock(record.failures_lock);
    const bool ready = state_of("speech") == "ready" && state_of("diarization") == "ready" &&
                       state_of("identification") == "ready";
    if (ready && !matching) {
      record.failures.erase(key);
    } else if (auto found = record.failures.find(key); found != record.failures.end()) {
      (*out)["error"] = json::Value(found->second);
    }
  }
  if (matching) {
    auto set_state = [&](const char* component) {
      auto member = out->find(component);
      if (member != out->end() && member->second.as_object() != nullptr)
        (*member->second.as_object())["state"] = json::Value("preparing");
    };
    // The engine writes the progress file as it goes; a missing or partial one is skipped.
    std::optional<json::Value> progress;
    if (auto text = vd::read_file(matching->progress_path)) {
      if (auto parsed = json::parse(*text)) progress = std::move(parsed).value();
    }
    if (progress && progress->is_object()) {
      const json::Value* phase_value = progress->find("phase");
      const std::string phase = phase_value != nullptr && phase_value->is_string() ? *phase_value->as_string() : "speech";
      (*out)["phase"] = json::Value(phase);
      auto copy = [&](const char* from) {
        const json::Value* v = progress->find(from);
        (*out)[from] = v != nullptr ? *v : json::Value();
      };
      if (phase == "speech") {
        set_state("speech");
        copy("fraction");
      } else {
        set_state("diarization");
        set_state("identification");
        copy("received_bytes");
        copy("total_bytes");
      }
    }
  }
  return Answer(std::move(report));
}

Result<Answer> save_api_key(Context&, const json::Value&) {
  // The arguments are never looked at: a key must not reach a log, an error or a file here.
  return vd::fail(Error::invalid(kOwnKeysRefused));
}

// The outcome record of a recording-setting change, keys in their (sorted) order.
json::Value outcome(std::optional<std::string> error, std::optional<std::string> restore_error, bool restored, bool save) {
  json::Object o;
  o["error"] = error ? json::Value(*error) : json::Value();
  o["restore_error"] = restore_error ? json::Value(*restore_error) : json::Value();
  o["restored"] = json::Value(restored);
  o["saved"] = json::Value(save);
  return json::Value(std::move(o));
}

constexpr const char* kShutdownUnconfirmed =
    "Recorder shutdown could not be confirmed. Wait and restore recording before retrying.";

// One recording-setting change of the managed profile (`config <arguments> --root <profile>`):
// a running recorder is stopped for it and started again afterwards. The outcome tells what was
// saved and whether recording came back; failures before the change are the command's error.
Result<Answer> apply_recording_setting(Context& ctx, std::vector<std::string> arguments) {
  std::lock_guard launch(ctx.launch_lock());
  VD_TRY_ASSIGN(c, ctx.configured());
  if (!c.managed) return vd::fail(Error::invalid("Audio storage settings are managed by the existing CLI configuration."));
  VD_TRY_ASSIGN(folder, profile_folder(c));
  VD_TRY(recorder_service::lifecycle_lock(c));
  bool running = false;
  if (ctx.agent) {
    VD_TRY_ASSIGN(r, ctx.agent->is_running(c));
    running = r;
  }
  if (running) {
    VD_TRY_ASSIGN(status, json_run(ctx, c, {"recorder", "status", "--json"}));
    const json::Value* inner = status.find("status");
    const json::Value* state = inner != nullptr ? inner->find("state") : nullptr;
    std::error_code ec;
    const bool stop_requested = fs::exists(folder / "state" / "agent-stop", ec);
    if (stop_requested || (state != nullptr && state->is_string() && *state->as_string() == "shutting_down")) {
      return vd::fail(Error::invalid("Recording is stopping. Wait for it to finish before applying retention settings."));
    }
    // Only this installation's recorder is stopped and started again.
    VD_TRY_ASSIGN(mine, ctx.agent->owner(c));
    if (mine) {
      const json::Value* owner = inner != nullptr ? inner->find("owner") : nullptr;
      if (owner == nullptr || !owner->is_string() || *owner->as_string() != *mine)
        return vd::fail(Error::invalid("Another recorder owns this profile; it was not changed."));
    }
    if (auto stopped = ctx.agent->stop(c); !stopped) {
      return Answer(outcome(stopped.error().display(), std::string(kShutdownUnconfirmed), false, false));
    }
  }
  arguments.insert(arguments.begin(), "config");
  arguments.push_back("--root");
  arguments.push_back(folder.string());
  // Without an agent to stop it, a running recorder holds its lock and the engine refuses.
  auto changed = run(ctx, c, arguments);
  std::optional<std::string> error;
  if (!changed) error = changed.error().display();
  bool restored = true;
  std::optional<std::string> restore_error;
  if (running) {
    if (auto started = ctx.agent->start(c); !started) {
      restored = false;
      restore_error = started.error().display();
    }
  }
  return Answer(outcome(std::move(error), std::move(restore_error), restored, changed.ok()));
}

Result<Answer> apply_audio_compression(Context& ctx, const json::Value& a) {
  VD_TRY_ASSIGN(enabled, args::boolean(a, "enabled"));
  return apply_recording_setting(ctx, {"set-audio-compression", "--enabled", enabled ? "true" : "false"});
}

Result<Answer> apply_retention(Context& ctx, const json::Value& a) {
  VD_TRY_ASSIGN(hours, args::u64(a, "hours"));
  if (hours < 1 || hours > 720) return vd::fail(Error::invalid("Invalid recording retention period"));
  return apply_recording_setting(ctx, {"set-retention", "--hours", std::to_string(hours)});
}

Result<Answer> application_presentation_body(Context&, const json::Value& a) {
  VD_TRY_ASSIGN(id, args::string(a, "bundleId"));
  auto p = application_presentation(id);
  if (!p) return vd::fail(Error::application_presentation(p.error()));
  return Answer::raw(presentation_json(*p));
}

constexpr Command kSettingsCommands[] = {
    {"save_preset", save_preset, {{"name", Arg::String}, {"settings", Arg::Object}, {"id", Arg::String, true}}},
    in_process({"save_processing_mode", save_processing_mode, {{"mode", Arg::String}}}),
    in_process({"language_settings", language_settings}),
    in_process({"local_setup_seen", local_setup_seen, {{"acknowledge", Arg::Boolean}}}),
    {"prepare_local_models", prepare_local_models, {{"languageOverrides", Arg::Object, true}}},
    {"local_model_status", local_model_status, {{"languageOverrides", Arg::Object, true}}},
    in_process({"save_api_key", save_api_key, {{"provider", Arg::String}, {"value", Arg::String, true}}}),
    {"apply_audio_compression", apply_audio_compression, {{"enabled", Arg::Boolean}}},
    {"apply_retention", apply_retention, {{"hours", Arg::Unsigned}}},
    in_process({"application_presentation", application_presentation_body, {{"bundleId", Arg::String}}}),
};

}  // namespace

std::span<const Command> settings_commands() { return kSettingsCommands; }

Result<vd::json::Value> inspect_local_models(const Context& ctx, const Connection& c) {
  VD_TRY_ASSIGN(languages, resolved_languages(ctx, c, {}));
  return json_run(ctx, c,
                  {"config", "local-models", "--language", languages.transcription, "--generation-language",
                   languages.generation});
}

void stop_local_preparation() {
  Preparation& record = preparation();
  std::lock_guard lock(record.child_lock);
  if (record.child_pid && *record.child_pid > 0) ::kill(-*record.child_pid, SIGTERM);
}

}  // namespace desktop::backend
