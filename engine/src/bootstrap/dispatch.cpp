#include "bootstrap/dispatch.hpp"

#include <algorithm>
#include <filesystem>
#include <variant>

#include "adapters/local_models/local_models.hpp"
#include "adapters/preset_store/preset_store.hpp"
#include "bootstrap/calendar_watch.hpp"
#include "bootstrap/commands_draft.hpp"
#include "application/ports/performance.hpp"
#include "bootstrap/commands_config.hpp"
#include "bootstrap/commands_doctor.hpp"
#include "bootstrap/commands_recorder.hpp"
#include "bootstrap/commands_relabel.hpp"
#include "bootstrap/commands_speaker.hpp"
#include "bootstrap/commands_transcript.hpp"
#include "bootstrap/commands_transcript_edit.hpp"
#include "bootstrap/commands_transcribe.hpp"
#include "bootstrap/commands_preset.hpp"
#include "bootstrap/commands_proposals.hpp"
#include "bootstrap/commands_speaker_summary.hpp"
#include "bootstrap/output.hpp"
#include "bootstrap/sources.hpp"
#include "build_info/build_info.hpp"
#include "cli/audio_input.hpp"
#include "cli/errors.hpp"
#include "cli_install/cli_install.hpp"
#include "config/profile.hpp"
#include "config/resolve.hpp"
#include "config/storage_migration.hpp"
#include "diagnostics/delivery.hpp"
#include "diagnostics/queueing.hpp"
#include "domain/transcription.hpp"
#include "common/overloaded.hpp"

namespace vd::bootstrap {
namespace {

namespace fs = std::filesystem;
using cli::CliAction;

// Commands whose handlers are not part of this build answer through the failure form.
int unavailable(bool json, std::string_view command) {
  return output::failure(json, "command_unavailable",
                         "the `" + std::string(command) + "` command is not available in this build yet", 1);
}

int print_line(const std::string& compact_json) {
  std::string line = compact_json + "\n";
  std::string error;
  if (output::write_stdout(line, &error)) return 0;
  output::report_write_error(error);
  return 1;
}

// `config local-models`: runs before any settings are read; the status object on one line, or
// the error's text on standard error.
int run_local_models(const cli::ConfigCliCommand::LocalModels& c) {
  auto status = adapters::local_models::inspect(c.language, c.generation_language, c.prepare, c.progress_path);
  if (!status.ok()) {
    output::error_line(status.error().text);
    return 1;
  }
  return print_line(status->to_compact());
}

// `config initialize`, `set-audio-compression`, `set-retention`: the profile as compact JSON,
// or the error's text on standard error.
int print_profile(const Result<config::Profile, config::ProfileError>& profile) {
  if (!profile.ok()) return output::failure(false, "configuration_error", profile.error().text(), 1);
  auto text = profile->to_json();
  if (!text.ok()) return output::failure(false, "configuration_error", text.error(), 1);
  return print_line(*text);
}

int print_migration_json(const Result<std::string, config::storage_migration::Error>& text) {
  if (!text.ok()) return output::failure(false, "storage_migration", text.error().text(), 1);
  return print_line(*text);
}

// Commands that use stored conversations, speakers, presets or glossaries hold the storage
// usage locks while they run, so that a storage migration cannot move the data under them.
bool uses_storage(const CliAction& action) {
  using T = cli::TranscriptCliCommand;
  if (const auto* t = std::get_if<T>(&action.value)) {
    return !(std::holds_alternative<T::List>(t->value) || std::holds_alternative<T::Show>(t->value) ||
             std::holds_alternative<T::Path>(t->value) || std::holds_alternative<T::Inspect>(t->value) ||
             std::holds_alternative<T::Search>(t->value));
  }
  return std::holds_alternative<cli::PresetCliCommand>(action.value) ||
         std::holds_alternative<cli::GlossaryCliCommand>(action.value) ||
         std::holds_alternative<cli::RelabelCliCommand>(action.value) ||
         std::holds_alternative<cli::SpeakerCliCommand>(action.value) ||
         std::holds_alternative<cli::RetroactiveTranscribeCliCommand>(action.value);
}

struct StorageUsage {
  std::optional<config::storage_migration::UsageLock> profile;
  std::vector<config::storage_migration::UsageLock> roots;
};

Result<StorageUsage, int> take_storage_usage(const fs::path& settings_path, const platform::Environment& env,
                                             bool json) {
  namespace sm = config::storage_migration;
  auto report = [&](const sm::Error& e) {
    return output::failure(json, e.kind == sm::Error::Kind::InUse ? "storage_busy" : "configuration_error", e.text(),
                           1);
  };
  // A profile that was never set up has no folder to hold its lock file: say what every other
  // command says, that its settings cannot be read, before anything is created.
  std::error_code ec;
  if (config::is_settings_path(settings_path) && !fs::exists(fs::symlink_status(settings_path, ec))) {
    auto read = config::Config::storage_roots_from_path(settings_path, env);
    if (!read.ok()) return fail(output::failure(json, "configuration_error", read.error().text(), 1));
  }
  StorageUsage usage;
  auto profile = sm::profile_usage(settings_path);
  if (!profile.ok()) return fail(report(profile.error()));
  usage.profile.emplace(std::move(*profile));
  auto roots = sm::roots_usage(settings_path, env);
  if (!roots.ok()) return fail(report(roots.error()));
  usage.roots = std::move(*roots);
  return usage;
}

int run_config(const cli::ConfigCliCommand& command, bool json) {
  return std::visit(
      Overloaded{
          [&](const cli::ConfigCliCommand::SetProcessingLocation& c) {
            const bool local = c.location == cli::SavedProcessingLocation::Local;
            auto saved = config::profile::save_processing_location(
                c.root, local ? config::ProcessingDestination::Local : config::ProcessingDestination::Cloud);
            if (!saved.ok()) return output::failure(false, "configuration_error", saved.error().text(), 1);
            return print_line(local ? R"({"processing_location":"local"})" : R"({"processing_location":"cloud"})");
          },
          [&](const cli::ConfigCliCommand::Initialize& c) { return print_profile(config::profile::initialize(c.root)); },
          [&](const cli::ConfigCliCommand::SetAudioCompression& c) {
            return print_profile(config::profile::save_audio_compression(c.root, c.enabled));
          },
          [&](const cli::ConfigCliCommand::SetRetention& c) {
            return print_profile(config::profile::save_retention(c.root, c.hours, c.max_gib));
          },
          [&](const cli::ConfigCliCommand::LocalModels& c) { return run_local_models(c); },
          [&](const cli::ConfigCliCommand::StoragePlan& c) {
            namespace sm = config::storage_migration;
            const sm::Target target =
                c.target == cli::StorageTarget::Audio ? sm::Target::Audio : sm::Target::Conversations;
            auto plan = sm::plan(c.root, target, c.parent);
            if (!plan.ok()) return output::failure(false, "storage_migration", plan.error().text(), 1);
            return print_migration_json(sm::output_json(*plan));
          },
          [&](const cli::ConfigCliCommand::StorageMigrate& c) {
            namespace sm = config::storage_migration;
            auto plan = sm::plan_from_json(c.plan_json);
            if (!plan.ok()) return output::failure(false, "storage_migration", plan.error().text(), 1);
            auto migrated = sm::migrate(c.root, *plan);
            if (!migrated.ok()) return output::failure(false, "storage_migration", migrated.error().text(), 1);
            return print_migration_json(sm::output_json(std::optional<sm::Status>(std::move(*migrated))));
          },
          [&](const cli::ConfigCliCommand::StorageStatus& c) {
            namespace sm = config::storage_migration;
            auto status = sm::status(c.root);
            if (!status.ok()) return output::failure(false, "storage_migration", status.error().text(), 1);
            return print_migration_json(sm::output_json(*status));
          },
          [&](const cli::ConfigCliCommand::ResolveRoot& c) { return answer_resolve_root(c); },
          [&](const cli::ConfigCliCommand::Show&) { return unavailable(json, "config show"); },
      },
      command.value);
}

// Routes that need the loaded configuration.
int run_after_config(const CliAction& action, const fs::path& settings_path, const platform::Environment& env,
                     bool json) {
  auto loaded = config::Config::from_path(settings_path, env);
  if (!loaded.ok()) return output::failure(json, "configuration_error", loaded.error().text(), 1);
  config::Config cfg = std::move(*loaded);

  if (const auto* doctor = std::get_if<CliAction::Doctor>(&action.value)) {
    if (auto check = on_device_speech_check(cfg); !check.ok())
      return output::failure(json, "configuration_error", check.error().text, 1);
    return run_doctor_action(cfg, doctor->audio_input, diagnostics::LineLogger::standard_error(cfg.debug_enabled),
                             doctor->fix, DoctorProbes::standard(settings_path));
  }
  if (auto* t = std::get_if<cli::RetroactiveTranscribeCliCommand>(&action.value)) {
    if (auto applied = apply_transcribe_run_settings(cfg, *t); !applied.ok())
      return output::failure(json, applied.error().code, applied.error().message, applied.error().exit_code);
    if (auto language = on_device_language_check(cfg); !language.ok())
      return output::failure(json, "invalid_settings", language.error().text, 2);
    auto recording = config::RecordingConfig::from_path(settings_path, env);
    if (!recording.ok()) return output::failure(json, "configuration_error", recording.error().text(), 1);
    return run_retroactive_transcribe_action(cfg, recording->recording_root, *t,
                                             diagnostics::LineLogger::standard_error(cfg.debug_enabled));
  }
  if (const auto* r = std::get_if<cli::RelabelCliCommand>(&action.value)) return run_relabel_command(cfg, *r, json, settings_path);
  if (const auto* s = std::get_if<cli::SpeakerCliCommand>(&action.value)) {
    using S = cli::SpeakerCliCommand;
    if (const auto* r = std::get_if<S::Registrations>(&s->value))
      return run_speaker_registration_action(cfg, r->run_id, std::nullopt, env);
    if (const auto* r = std::get_if<S::RegisterCandidate>(&s->value))
      return run_speaker_registration_action(cfg, std::nullopt, r->request_json, env);
    if (const auto* c = std::get_if<S::Candidates>(&s->value))
      return run_speaker_candidate_action(cfg, c->run_id, c->near_ms, c->json, env);
    return run_speaker_registry_command(cfg, *s, env);
  }
  auto recording = config::RecordingConfig::from_path(settings_path, env);
  if (!recording.ok()) return output::failure(json, "configuration_error", recording.error().text(), 1);
  const auto* config_command = std::get_if<cli::ConfigCliCommand>(&action.value);
  const auto* show = config_command ? std::get_if<cli::ConfigCliCommand::Show>(&config_command->value) : nullptr;
  if (!show) return unavailable(json, "config");
  return run_config_show_action(cfg, *recording, settings_path, show->json);
}

// `diagnostics --status` prints the local delivery state; the bridge form records the code it is
// given (under the generation the agent runs with) and delivers, and always succeeds.
int run_diagnostics(const CliAction::Diagnostics& d, const fs::path& settings_path) {
  const bool has_root = settings_path.has_parent_path();
  if (d.status) {
    if (!has_root) return output::failure(false, "diagnostics_status", "Missing profile directory", 1);
    auto status = diagnostics::status(settings_path.parent_path());
    if (!status.ok()) return output::failure(false, "diagnostics_status", status.error().message, 1);
    return print_line(status->to_compact());
  }
  if (!has_root) return 0;
  const fs::path root = settings_path.parent_path();
  if (d.code) {
    if (auto code = diagnostics::code_from_name(*d.code)) {
      diagnostics::record_in_generation(root, *code, std::nullopt, {}, d.generation.has_value(),
                                        d.generation.value_or(0));
    }
  }
  diagnostics::flush(root);
  return 0;
}

// `transcribe --preset`: finds the saved preset before the configuration is loaded and merges
// it into the command. A failure is reported here and its exit status handed back.
Result<cli::RetroactiveTranscribeCliCommand, int> resolve_transcribe_preset(
    const cli::RetroactiveTranscribeCliCommand& command, const fs::path& settings_path,
    const platform::Environment& env, bool json) {
  const std::string& id = command.preset_input->preset;
  auto roots = config::Config::storage_roots_from_path(settings_path, env);
  if (!roots) return fail(output::failure(json, "preset_error", roots.error().text(), 2));
  adapters::FileSystemPresetStore store(roots->storage_root);
  auto presets = store.list();
  if (!presets) return fail(output::failure(json, "preset_error", presets.error().text(), 2));
  const auto found = std::find_if(presets->begin(), presets->end(), [&](const auto& p) { return p.id == id; });
  if (found == presets->end())
    return fail(output::failure(json, "preset_error", ports::PresetError::not_found(id).text(), 2));
  auto merged = cli::RetroactiveTranscribeCliCommand::resolve_preset(command, preset_execution_settings(found->settings));
  if (!merged) return fail(output::failure(json, "invalid_input", merged.error().display(), 2));
  return std::move(*merged);
}

}  // namespace

cli::PresetExecutionSettings preset_execution_settings(const domain::PresetSettings& settings) {
  cli::PresetExecutionSettings out;
  out.audio_input = cli::audio_input(settings);
  out.keywords = settings.keywords;
  out.situation = settings.situation;
  out.cloud_asr_mode = settings.cloud_asr_mode;
  out.processing_location = settings.processing_location;
  out.pipeline = settings.pipeline;
  return out;
}

int answer_resolve_root(const cli::ConfigCliCommand::ResolveRoot& command) {
  if (!fs::path(command.support).is_absolute()) {
    output::write_stderr("Application Support path must be absolute\n");
    return 1;
  }
  const std::string resolved = config::profile::resolve_root(command.support, command.identifier).string();
  return print_line(json::Value(resolved).to_compact());
}

Result<void, Error> on_device_speech_check(const config::Config& cfg) {
  if (cfg.transcription_provider != config::ModelProvider::Apple) return {};
  if (cfg.transcription_language.is_automatic())
    return fail(std::string(adapters::local_models::kExplicitLanguage));
  if (!cfg.transcription_keywords.empty())
    return fail(std::string(adapters::local_models::kNoKeywords));
  return {};
}

Result<void, Error> on_device_language_check(const config::Config& cfg) {
  if (cfg.transcription_provider != config::ModelProvider::Apple || cfg.transcription_language.is_automatic())
    return {};
  const std::string& language = *cfg.transcription_language.code;
  auto status = adapters::local_models::inspect(language, language, false, std::nullopt);
  // A helper that cannot answer fails the run with its own error later.
  if (!status) return {};
  const json::Value* speech = status->find("speech");
  const json::Value* state = speech != nullptr ? speech->find("state") : nullptr;
  if (state == nullptr || !(*state == json::Value("unsupported"))) return {};
  const json::Value* detail = speech->find("detail");
  if (detail != nullptr && detail->as_string() != nullptr) return fail(*detail->as_string());
  return fail(std::string(adapters::local_models::kSpeechLanguageUnsupported));
}

Result<void, RunSettingsFailure> apply_transcribe_run_settings(config::Config& cfg,
                                                               const cli::RetroactiveTranscribeCliCommand& command) {
  // 1. Recognition language.
  if (command.transcription_language) {
    if (*command.transcription_language == "auto") cfg.transcription_language = config::TranscriptionLanguage::automatic();
    else cfg.transcription_language = config::TranscriptionLanguage::of(*command.transcription_language);
  }
  // 2. Language of generated titles, summaries and topics.
  if (command.generation_language) {
    cfg.generation_language = *command.generation_language == "en" ? config::OutputLanguage::En : config::OutputLanguage::Ja;
  }
  // 3. Processing location.
  const auto location = command.processing_location.value_or(cli::ProcessingLocationChoice::AppDefault);
  if (location != cli::ProcessingLocationChoice::AppDefault) {
    const bool local = location == cli::ProcessingLocationChoice::Local;
    cfg.transcription_provider = local ? config::ModelProvider::Apple : config::ModelProvider::Cloud;
    cfg.summary_provider = local ? config::ModelProvider::Apple : config::ModelProvider::Cloud;
    cfg.diarization_provider = local ? config::DiarizationProvider::Community : config::DiarizationProvider::Cloud;
  }
  cfg.requested = location == cli::ProcessingLocationChoice::Local   ? domain::ProcessingLocation::Local
                  : location == cli::ProcessingLocationChoice::Cloud ? domain::ProcessingLocation::Cloud
                                                                     : domain::ProcessingLocation::Default;
  // 4. Japanese lite cloud recognition needs hosted cloud processing and Japanese or automatic recognition.
  const bool lite = command.cloud_asr_mode == domain::CloudAsrMode::LiteJa;
  cfg.cloud_asr_mode = lite ? domain::CloudAsrMode::LiteJa : domain::CloudAsrMode::Quality;
  if (lite) {
    const bool hosted = cfg.processing_mode == config::ProcessingMode::Cloud &&
                        cfg.transcription_provider != config::ModelProvider::Apple;
    const bool japanese = cfg.transcription_language.is_automatic() || *cfg.transcription_language.code == "ja";
    if (!hosted || !japanese)
      return fail(RunSettingsFailure{
          "invalid_settings",
          "Vovezeve Dediv Ezev requires hosted cloud processing and Japanese or automatic recognition.", 2});
    cfg.transcription_language = config::TranscriptionLanguage::of("ja");
  }
  // 5. Keywords replace the configuration's; the lite mode takes none.
  std::vector<domain::TranscriptionKeyword> keywords;
  for (const std::string& text : command.keywords) {
    auto parsed = domain::TranscriptionKeyword::parse(text);
    if (!parsed.ok()) return fail(RunSettingsFailure{"invalid_input", parsed.error().text(), 2});
    keywords.push_back(std::move(*parsed));
  }
  cfg.transcription_keywords = lite ? std::vector<domain::TranscriptionKeyword>{} : std::move(keywords);
  // 6. On-device speech check.
  if (auto check = on_device_speech_check(cfg); !check.ok())
    return fail(RunSettingsFailure{"invalid_settings", check.error().text, 2});
  return {};
}

int run_inner(const ParsedRequest& parsed, const std::vector<std::string>& arguments,
              const platform::Environment& env) {
  const bool flag = cli::json_output_requested(arguments);
  if (!parsed.ok()) {
    const cli::ArgumentErrorReport report = cli::report_argument_error(parsed.error(), arguments);
    if (!report.stdout_text.empty()) {
      std::string error;
      if (!output::write_stdout(report.stdout_text, &error)) output::report_write_error(error);
    }
    if (!report.stderr_text.empty()) output::write_stderr(report.stderr_text);
    return report.exit_code;
  }
  const cli::CliRequest& request = *parsed;
  const CliAction& action = request.action;

  if (auto* print = std::get_if<CliAction::Print>(&action.value)) {
    std::string error;
    // Help and the manual are read, often through a pager or `head`: a reader that stops
    // early is no failure.
    if (output::write_stdout(print->text, &error) || error.empty()) return 0;
    output::report_write_error(error);
    return 1;
  }
  if (auto* c = std::get_if<cli::ConfigCliCommand>(&action.value);
      c && std::holds_alternative<cli::ConfigCliCommand::LocalModels>(c->value)) {
    return run_local_models(std::get<cli::ConfigCliCommand::LocalModels>(c->value));
  }

  std::optional<fs::path> config_option;
  if (request.config_path) config_option = fs::path(*request.config_path);
  const fs::path settings_path = config::resolve_config_path(config_option, env);

  // Held until the command has returned.
  std::optional<StorageUsage> storage_usage;
  if (uses_storage(action)) {
    auto taken = take_storage_usage(settings_path, env, flag);
    if (!taken.ok()) return taken.error();
    storage_usage.emplace(std::move(*taken));
  }

  return std::visit(
      Overloaded{
          [&](const cli::ConfigCliCommand& c) -> int {
            if (std::holds_alternative<cli::ConfigCliCommand::Show>(c.value))
              return run_after_config(action, settings_path, env, flag);
            return run_config(c, flag);
          },
          [&](const CliAction::Diagnostics& d) -> int { return run_diagnostics(d, settings_path); },
          [&](const CliAction::CandidateSettings&) { return candidate_settings_action(settings_path, env); },
          [&](const CliAction::PersonProposal&) { return person_proposal_action(settings_path, env); },
          [&](const CliAction::NameProposal&) { return name_proposal_action(settings_path, env); },
          [&](const CliAction::TermSuggestions&) { return term_suggestions_action(settings_path, env); },
          [&](const CliAction::CalendarWatch& w) -> int {
            auto watched = calendar::watch(w.directory, w.service,
                                           adapters::calendar::SyncOptions::from_environment(env));
            if (watched.ok()) return 0;
            output::write_stderr(watched.error().text() + "\n");
            return 1;
          },
          [&](const cli::PresetCliCommand& c) -> int {
            auto roots = config::Config::storage_roots_from_path(settings_path, env);
            if (!roots) return output::failure(flag, "configuration_error", roots.error().text(), 1);
            return run_preset_action(*roots, c);
          },
          [&](const cli::GlossaryCliCommand& c) -> int {
            auto roots = config::Config::storage_roots_from_path(settings_path, env);
            if (!roots) return output::failure(flag, "configuration_error", roots.error().text(), 1);
            return run_glossary_action(*roots, c);
          },
          [&](const cli::SourcesCliCommand& c) { return sources::run(c, settings_path, env); },
          [&](const cli::DraftCliCommand& c) { return drafts::run(c, settings_path, env); },
          [&](const cli::RecorderCommand& c) -> int {
            auto recording = config::RecordingConfig::from_path(settings_path, env);
            if (!recording.ok()) return output::failure(flag, "configuration_error", recording.error().text(), 1);
            return run_recorder_action(std::move(*recording), c, diagnostics::LineLogger::standard_error(false));
          },
          [&](const cli::RecordingCommand& c) -> int {
            auto recording = config::RecordingConfig::from_path(settings_path, env);
            if (!recording.ok()) return output::failure(flag, "configuration_error", recording.error().text(), 1);
            return run_recording_action(*recording, c);
          },
          [&](const cli::TranscriptCliCommand& c) -> int {
            using C = cli::TranscriptCliCommand;
            const auto with_config = [&](bool json, const auto& run) -> int {
              auto loaded = config::Config::from_path(settings_path, env);
              if (!loaded.ok()) return output::failure(json, "configuration_error", loaded.error().text(), 1);
              return run(*loaded);
            };
            const auto with_roots = [&](const auto& run) -> int {
              auto roots = config::Config::storage_roots_from_path(settings_path, env);
              if (!roots) return output::failure(flag, "configuration_error", roots.error().text(), 1);
              return run(*roots);
            };
            const auto read = [&](TranscriptReadCommand r) {
              return with_roots([&](const config::StorageRoots& roots) { return run_transcript_action(roots, r); });
            };
            const auto edit = [&](TranscriptEditCommand e) {
              return with_roots(
                  [&](const config::StorageRoots& roots) { return run_transcript_edit_action(roots, e); });
            };
            // One case per subcommand and no catch-all: a subcommand the parser knows but nothing
            // here serves does not compile.
            return std::visit(
                Overloaded{
                    [&](const C::RegenerateSummary& r) {
                      return with_config(false, [&](const config::Config& loaded) {
                        return regenerate_summary_action(loaded, r.run_id);
                      });
                    },
                    [&](const C::RetryFailed& r) {
                      return with_config(false, [&](const config::Config& loaded) {
                        return retry_failed_action(loaded, r.run_id, r.progress_json_path);
                      });
                    },
                    [&](const C::RelabelRegistered& r) {
                      return with_config(true, [&](const config::Config& loaded) {
                        return registered_relabel_action(loaded, r, settings_path);
                      });
                    },
                    [&](const C::DisplayAlignment& d) -> int {
                      auto root = config::Config::storage_root_from_path(settings_path, env);
                      if (!root) return output::failure(true, "display_alignment_failed", root.error().text(), 1);
                      auto recording = config::RecordingConfig::from_path(settings_path, env);
                      if (!recording)
                        return output::failure(true, "display_alignment_failed", recording.error().text(), 1);
                      return display_alignment_action(*root, recording->recording_root, d.run_id);
                    },
                    [&](const C::CorrectSpeaker& s) {
                      return with_roots(
                          [&](const config::StorageRoots& roots) { return correct_speaker_action(roots, s, env); });
                    },
                    [&](const C::SpeakerMatches& m) {
                      return with_roots(
                          [&](const config::StorageRoots& roots) { return speaker_matches_action(roots, m, env); });
                    },
                    [&](const C::Retime& r) {
                      return with_roots(
                          [&](const config::StorageRoots& roots) { return retime_action(roots, r.run_id); });
                    },
                    [&](const C::ExportSummary& e) { return edit(e); },
                    [&](const C::Delete& d) { return edit(d); },
                    [&](const C::Rename& r) { return edit(r); },
                    [&](const C::List& l) { return read(l); },
                    [&](const C::Show& s) { return read(s); },
                    [&](const C::Search& s) { return read(s); },
                    [&](const C::Path& p) { return read(p); },
                    [&](const C::Inspect& i) { return read(i); },
                },
                c.value);
          },
          [&](const cli::SpeakerCliCommand& s) -> int {
            if (const auto* summary = std::get_if<cli::SpeakerCliCommand::Summary>(&s.value))
              return speaker_summary_action(settings_path, env, summary->action, summary->speaker_id);
            return run_after_config(action, settings_path, env, flag);
          },
          [&](const cli::RetroactiveTranscribeCliCommand& t) -> int {
            if (!t.preset_input) return run_after_config(action, settings_path, env, flag);
            auto merged = resolve_transcribe_preset(t, settings_path, env, flag);
            if (!merged) return merged.error();
            CliAction resolved{std::move(*merged)};
            return run_after_config(resolved, settings_path, env, flag);
          },
          [&](const CliAction::Doctor&) {
            if (auto report = cli_install::doctor_report()) {
              std::string error;
              if (!output::write_stdout(*report, &error)) output::report_write_error(error);
            }
            return run_after_config(action, settings_path, env, flag);
          },
          [&](const cli::RelabelCliCommand&) { return run_after_config(action, settings_path, env, flag); },
          [&](const CliAction::Print&) { return 0; },
      },
      action.value);
}

}  // namespace vd::bootstrap
