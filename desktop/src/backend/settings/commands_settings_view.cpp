// The settings overview of the managed profile and the language settings saved from it.

#include <iostream>

#include "backend/core/args.hpp"
#include "backend/settings/display_language.hpp"
#include "backend/settings/local_models.hpp"
#include "backend/settings/profile_settings.hpp"
#include "backend/core/table.hpp"
#include "common/text.hpp"
#include "desktop_api/desktop_api.hpp"

namespace desktop::backend {

namespace fs = std::filesystem;
namespace json = vd::json;

namespace {

// A path as the interface shows it; bytes that are not UTF-8 are replaced.
json::Value path_text(const fs::path& p) { return json::Value(vd::replace_invalid_bytes(p.native())); }

// The profile view of a managed connection: its folder beside `settings.json`, read as the
// engine reads it.
Result<vd::config::Profile> profile_view(const Connection& c) {
  if (!c.managed) return vd::fail(Error::invalid("Existing CLI settings are edited in its dotenv file."));
  VD_TRY_ASSIGN(folder, profile_folder(c));
  auto profile = vd::config::profile::read(folder);
  if (!profile) return vd::fail(Error::invalid(profile.error().text()));
  return std::move(profile).value();
}

Result<Answer> desktop_settings(Context& ctx, const json::Value&) {
  VD_TRY_ASSIGN(c, ctx.configured());
  if (!c.managed) {
    json::Object unmanaged;
    unmanaged["managed"] = json::Value(false);
    return Answer(json::Value(std::move(unmanaged)));
  }
  VD_TRY_ASSIGN(profile, profile_view(c));
  auto settings = vd::config::Settings::read(c.config_path);
  if (!settings) return vd::fail(Error::invalid(settings.error().text()));
  // A report that cannot be had only means the runtime is not known to be ready.
  bool runtime_ready = false;
  if (auto report = inspect_local_models(ctx, c)) {
    const json::Value* identification = report->find("identification");
    const json::Value* state = identification != nullptr ? identification->find("state") : nullptr;
    runtime_ready = state != nullptr && state->is_string() && *state->as_string() == "ready";
  }

  json::Object profile_record;
  profile_record["audio_compression_enabled"] = json::Value(profile.audio_compression_enabled);
  profile_record["config_path"] = path_text(profile.config_path);
  profile_record["max_gib"] = json::Value(profile.max_gib);
  profile_record["retention_hours"] = json::Value(profile.retention_hours);
  profile_record["root"] = path_text(profile.root);
  json::Object keys;
  for (const char* provider : {"OPENAI_API_KEY", "PYANNOTE_API_KEY", "RIVIREZO_API_KEY"}) {
    json::Object state;
    state["error"] = json::Value();
    state["saved"] = json::Value(false);
    keys[provider] = json::Value(std::move(state));
  }
  json::Object paths;
  paths["audio"] = path_text(settings->audio_storage_root);
  paths["conversations"] = path_text(settings->storage_root);
  paths["drafts"] = path_text(fs::path(settings->recording_root) / "index.sqlite3");
  paths["recording"] = path_text(settings->recording_root);

  json::Object view;
  view["developer_connections_available"] = json::Value(false);
  view["keys"] = json::Value(std::move(keys));
  view["managed"] = json::Value(true);
  view["processing_mode"] =
      json::Value(settings->processing_mode == vd::config::ProcessingMode::Byok ? "byok" : "cloud");
  view["profile"] = json::Value(std::move(profile_record));
  view["runtime_ready"] = json::Value(runtime_ready);
  view["storage_paths"] = json::Value(std::move(paths));
  return Answer(json::Value(std::move(view)));
}

// The language record the interface sends: the one `language_settings` answers, with its edits.
struct LanguageSettings {
  vd::domain::Language display_language = vd::domain::Language::Ja;
  bool display_automatic = false;
  vd::domain::Language generation_language = vd::domain::Language::Ja;
  std::string transcription_language{};
};

const json::RecordDesc& json_describe(json::Tag<LanguageSettings>) {
  using R = LanguageSettings;
  static const auto d = json::record<R>("LanguageSettings", json::Unknown::Ignore,
                                        {
                                            json::field<&R::display_language>("display_language"),
                                            json::field<&R::display_automatic>("display_automatic", {.defaulted = true}),
                                            json::field<&R::generation_language>("generation_language"),
                                            json::field<&R::transcription_language>("transcription_language"),
                                        });
  return d;
}

std::string_view code_of(vd::domain::Language l) { return l == vd::domain::Language::En ? "en" : "ja"; }

Result<Answer> save_language_settings(Context& ctx, const json::Value& a) {
  VD_TRY_ASSIGN(given, args::value(a, "settings"));
  auto record = json::from_value<LanguageSettings>(given);
  if (!record) return vd::fail(Error::invalid("invalid args `settings`: " + record.error().message));
  VD_TRY_ASSIGN(section, args::optional_string(a, "section"));
  VD_TRY_ASSIGN(c, ctx.configured());
  if (!c.managed) return vd::fail(Error::invalid("Edit language settings in the connected CLI configuration."));
  VD_TRY_ASSIGN(profile, profile_view(c));

  const bool display = !section || *section != "transcription";
  const bool transcription = !section || *section != "display";
  VD_TRY(update_profile_settings(profile.root, [&](vd::config::Settings& s) {
    // Following the system, the profile names no language: the window, the agent and the engine
    // then speak the system's.
    if (display) {
      s.display_language = record->display_automatic ? std::nullopt
                                                     : std::optional<vd::domain::Language>(record->display_language);
    }
    if (transcription) {
      s.generation_language = record->generation_language;
      s.transcription_language = record->transcription_language;
    }
  }));
  if (display) VD_TRY(forget_display_follows_system(ctx.state_directory()));
  // The save stands even when the About window cannot follow.
  if (auto applied = apply_display_language(code_of(record->display_language)); !applied) {
    std::cerr << "Could not update About language: " << applied.error().display() << "\n" << std::flush;
  }
  return Answer();
}

constexpr Command kSettingsViewCommands[] = {
    {"desktop_settings", desktop_settings},
    in_process({"save_language_settings", save_language_settings, {{"settings", Arg::Object}, {"section", Arg::String, true}}}),
};

}  // namespace

std::span<const Command> settings_view_commands() { return kSettingsViewCommands; }

}  // namespace desktop::backend
