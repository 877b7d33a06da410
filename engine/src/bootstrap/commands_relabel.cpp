#include "bootstrap/commands_relabel.hpp"

#include <filesystem>
#include <memory>
#include <system_error>
#include <variant>

#include "adapters/conversation_library/registered_relabel.hpp"
#include "adapters/conversation_library/speaker_store.hpp"
#include "adapters/desktop_job/desktop_job.hpp"
#include "adapters/transcription_progress/transcription_progress.hpp"
#include "application/usecase/relabel.hpp"
#include "bootstrap/output.hpp"
#include "common/stop_request.hpp"
#include "bootstrap/speech_providers.hpp"
#include "bootstrap/transcriber_assembly.hpp"
#include "platform/effects/effects.hpp"

namespace vd::bootstrap {
namespace {

namespace fs = std::filesystem;
using adapters::FileSystemRelabelRunStore;
namespace rr = adapters::registered_relabel;

int print_error(const std::string& text) {
  output::error_line(text);
  return 1;
}

bool local_diarization(const config::Config& config) {
  return config.diarization_provider == config::DiarizationProvider::Community;
}

std::string processing_of(const config::Config& config) {
  if (local_diarization(config)) return "local";
  if (config.processing_mode == config::ProcessingMode::Byok) return "byok";
  return "cloud";
}

// The credential check of a relabel that diarizes through a provider.
Result<void, Error> check_diarization_access(const config::Config& config,
                                                   ports::TranscriptionProgressReporter& progress) {
  if (config.processing_mode == config::ProcessingMode::Byok)
    return providers::byok_check_key("PYANNOTE_API_KEY", config.pyannote_api_key);
  return providers::separated_check_credentials(progress);
}

providers::SeparatedSettings separated_settings(const config::Config& config, const SourceExecutionPlan& plan,
                                                std::vector<domain::KnownSpeakerEmbedding> known) {
  providers::SeparatedSettings settings;
  settings.max_speakers = plan.max_speakers;
  settings.known_embeddings = std::move(known);
  settings.output_filter = plan.output_filter;
  settings.local_diarization = local_diarization(config);
  settings.cloud_asr_mode = config.cloud_asr_mode.value_or(domain::CloudAsrMode::Quality);
  if (config.processing_mode == config::ProcessingMode::Byok)
    settings.byok_keys = std::make_pair(config.openai_api_key, config.pyannote_api_key.value_or(""));
  settings.apple_speech = config.transcription_provider == config::ModelProvider::Apple;
  return settings;
}

// The diarizing relabeler of a plan without a fixed speaker, after its checks. Diarization
// runs where the profile says; when that is the product's cloud and its session cannot be
// read, the reason in the user's terms with the way to process on this computer instead.
Result<std::unique_ptr<ports::SpeakerRelabeler>, Error> diarizing_relabeler(
    const config::Config& config, const std::filesystem::path& settings_path, const SourceExecutionPlan& plan,
    const diagnostics::LineLogger& logger, ports::TranscriptionProgressReporter& progress,
    const std::vector<domain::KnownSpeakerEmbedding>* given) {
  if (!local_diarization(config)) {
    if (config.processing_mode != config::ProcessingMode::Byok) {
      if (auto r = check_cloud_account("this relabel", local_processing_advice(settings_path)); !r)
        return fail(std::move(r).error());
    }
    if (auto r = check_diarization_access(config, progress); !r) return fail(std::move(r).error());
  }
  std::vector<domain::KnownSpeakerEmbedding> known;
  if (given) {
    known = *given;
  } else {
    if (auto r = refresh_registered_voices(config.storage_root, config.audio_storage_root,
                                          platform::effects().environment_snapshot());
        !r)
      return fail(std::move(r).error());
    adapters::FileSystemSpeakerStore store(config.storage_root, config.audio_storage_root);
    const domain::ResolvedSpeakerCandidates resolved =
        plan.identification ? plan.identification->resolve(filter_speakers(plan.output_filter))
                            : domain::SpeakerCandidates::all().resolve(filter_speakers(plan.output_filter));
    auto embeddings = load_known_speaker_embeddings(store, resolved);
    if (!embeddings) return fail(embeddings.error().text());
    known = std::move(*embeddings);
  }
  if (local_diarization(config)) {
    if (auto r = providers::community_diarizer_check(); !r) return fail(std::move(r).error());
  }
  if (auto r = providers::speaker_embedder_check(); !r)
    return fail("speaker embedder dependency check failed: " + r.error().text);
  return providers::separated_relabeler(separated_settings(config, plan, std::move(known)), logger);
}

}  // namespace

int run_relabel_action(const config::Config& config, const FileSystemRelabelRunStore& run,
                       const domain::TranscriptSource& source, const cli::SourceSpeakerConfig& speakers,
                       const diagnostics::LineLogger& logger, ports::TranscriptionProgressReporter& progress,
                       const fs::path& settings_path) {
  SourceExecutionPlan plan = resolve_source_execution_plan(source, speakers);
  FileSystemRelabelRunStore view = run.for_source(source);
  diagnostics::LineLogger source_logger = logger.with_label("relabel");

  std::unique_ptr<ports::SpeakerRelabeler> relabeler;
  if (plan.fixed_speaker) {
    relabeler = std::make_unique<ports::FixedSpeakerRelabeler>(*plan.fixed_speaker);
  } else {
    auto built = diarizing_relabeler(config, settings_path, plan, source_logger, progress, nullptr);
    if (!built) return print_error(built.error().text);
    relabeler = std::move(*built);
  }
  auto counts = usecase::relabel_captures_with_progress(*relabeler, view, source_logger, plan.output_filter, progress);
  if (!counts) return print_error(counts.error().text());

  if (auto r = view.rewrite_speaker_settings(source, plan.output_filter, plan.fixed_speaker, plan.known_speakers,
                                             plan.max_speakers, plan.identification);
      !r) {
    return print_error(r.error().text());
  }
  return output::text("relabeled captures=" + std::to_string(counts->captures) +
                      " merged_segments=" + std::to_string(counts->merged_segments) + "\n");
}

int refresh_relabel_output_action(const config::Config& config, FileSystemRelabelRunStore& run) {
  auto generator = build_title_generator(config);
  auto refreshed = usecase::refresh_relabel_output(run, *generator);
  if (!refreshed) return print_error(refreshed.error().text());
  if (*refreshed) return output::text("relabeled final merged_segments=" + std::to_string(**refreshed) + "\n");
  return 0;
}

int run_relabel_command(const config::Config& config, const cli::RelabelCliCommand& command, bool json,
                        const fs::path& settings_path) {
  auto run = FileSystemRelabelRunStore::open_for_relabel(config.storage_root, config.audio_storage_root, command.run_id);
  if (!run) return output::failure(json, "configuration_error", run.error().text(), 1);
  auto sources =
      FileSystemRelabelRunStore::available_sources(config.storage_root, config.audio_storage_root, command.run_id);
  if (!sources) return output::failure(json, "storage_error", sources.error().text(), 1);
  if (sources->empty()) return print_error("no relabel sources found for run: " + command.run_id);

  std::optional<adapters::FileTranscriptionProgressReporter> file_progress;
  ports::UnreportedProgress no_progress;
  ports::TranscriptionProgressReporter* progress = &no_progress;
  if (command.progress_json_path) {
    auto created = adapters::FileTranscriptionProgressReporter::create(*command.progress_json_path, command.run_id,
                                                                        sources->size());
    if (!created) return output::failure(json, "configuration_error", created.error().message(), 1);
    file_progress.emplace(std::move(*created));
    progress = &*file_progress;
  }

  const diagnostics::LineLogger logger = diagnostics::LineLogger::standard_error(config.debug_enabled);
  bool relabelled_any = false;
  for (const domain::TranscriptSource& source : *sources) {
    const bool application = source.bundle_id() != nullptr;
    const int status =
        run_relabel_action(config, *run, source, application ? command.application : command.microphone, logger,
                           *progress, settings_path);
    if (status != 0) {
      // The sources relabelled before this one keep their new labels; the final transcript
      // and title are rebuilt from what the sources now hold, so they never disagree with them.
      if (relabelled_any) refresh_relabel_output_action(config, *run);
      return status;
    }
    relabelled_any = true;
  }
  return refresh_relabel_output_action(config, *run);
}

int registered_relabel_action(const config::Config& config, const cli::TranscriptCliCommand::RelabelRegistered& command,
                              const fs::path& settings_path) {
  const bool inspecting = !command.expected_plan.has_value();
  // Errors before the plan: shown as "blocked" while inspecting, else failures.
  auto blocked = [&](const rr::Error& e) {
    if (inspecting && e.kind != rr::Error::Kind::StorageError) {
      json::Object o;
      o["blocked"] = json::Value(std::string(e.code()));
      return output::value(json::Value(std::move(o)));
    }
    return output::failure(true, e.code(), e.text(), 1);
  };

  // 1-2. The request and the plan.
  auto source = domain::TranscriptSource::from_key(command.source);
  if (!source) return blocked(rr::Error::of(rr::Error::Kind::SettingsUnknown));
  std::optional<domain::SpeakerCandidates> candidates;
  if (command.candidates_json) {
    auto resolved = json::from_text<domain::ResolvedSpeakerCandidates>(*command.candidates_json);
    if (!resolved) return blocked(rr::Error::of(rr::Error::Kind::SettingsUnknown));
    const auto* names = resolved->selected_names();
    candidates = names ? domain::SpeakerCandidates::selected(*names) : domain::SpeakerCandidates::all();
  }
  // Registrations of an earlier embedding model are embedded again first: the plan's choice of
  // the saved voice features depends on what they are compared with.
  if (auto r = refresh_registered_voices(config.storage_root, config.audio_storage_root,
                                        platform::effects().environment_snapshot());
      !r)
    return output::failure(true, "processing_error", "processing_error: " + r.error().text, 1);
  auto opened = rr::RegisteredRelabel::open_with_candidates(config.storage_root, config.audio_storage_root,
                                                           command.run_id, *source, command.speaker_id, candidates);
  if (!opened) return blocked(opened.error());
  rr::RegisteredRelabel relabel = std::move(*opened);

  // 3-5. The inspection, and the confirmation of an application.
  json::Object inspection;
  inspection["target"] = relabel.plan().to_json();
  inspection["processing"] = json::Value(processing_of(config));
  if (relabel.saved_features()) {
    inspection["processing"] = json::Value("local");
    inspection["method"] = json::Value("saved_features");
  }
  const json::Value result(std::move(inspection));
  if (inspecting) return output::value(result);
  auto expected = json::parse(*command.expected_plan);
  if (!expected || !(*expected == result))
    return output::failure(true, "conditions_changed", "Saved conditions changed. Review the plan again.", 1);

  // 6-7. Progress and cancellation.
  std::optional<adapters::FileTranscriptionProgressReporter> progress;
  std::optional<fs::path> cancel_path;
  if (command.progress_json_path) {
    auto created = adapters::FileTranscriptionProgressReporter::create(*command.progress_json_path, command.run_id, 1);
    if (!created) return output::failure(true, "progress_error", created.error().message(), 1);
    progress.emplace(std::move(*created));
    cancel_path = adapters::relabel_cancel_path(*command.progress_json_path);
  } else {
    progress.emplace(adapters::FileTranscriptionProgressReporter::in_memory(command.run_id, 1));
  }
  // The desktop's cancel marker, or a stop signal.
  const rr::CancelCheck canceled = [&]() {
    if (stop_requested()) return true;
    if (!cancel_path) return false;
    std::error_code ec;
    return fs::is_regular_file(*cancel_path, ec);
  };

  auto finish = [&](Result<std::uint64_t, rr::Error> outcome) -> int {
    if (outcome) {
      json::Object o;
      o["changed"] = json::Value(*outcome);
      return output::value(json::Value(std::move(o)));
    }
    const rr::Error& e = outcome.error();
    if (e.kind == rr::Error::Kind::Canceled) return 130;
    (void)progress->record_error(e.text());
    return output::failure(true, e.code(), e.text(), e.kind == rr::Error::Kind::SummaryExportFailed ? 3 : 1);
  };
  if (canceled()) return finish(fail(rr::Error::of(rr::Error::Kind::Canceled)));

  // 8. The registered voices of the plan.
  adapters::FileSystemSpeakerStore voices(config.storage_root, config.audio_storage_root);
  std::vector<domain::KnownSpeakerEmbedding> known;
  for (const std::string& id : relabel.plan().known_speakers) {
    auto embedding = voices.read_embedding(id);
    if (!embedding) return finish(fail(rr::Error::of(rr::Error::Kind::ProcessingError, embedding.error().text())));
    known.push_back(std::move(*embedding));
  }
  if (command.speaker_id && std::none_of(known.begin(), known.end(), [&](const domain::KnownSpeakerEmbedding& k) {
        return k.speaker_id == *command.speaker_id;
      })) {
    return finish(fail(rr::Error::of(rr::Error::Kind::RegistrationUnavailable)));
  }

  // 9. Apply.
  if (relabel.saved_features()) return finish(std::move(relabel).apply_saved(known, *progress, canceled));
  SourceExecutionPlan plan;
  plan.source = *source;
  plan.max_speakers = relabel.plan().max_speakers;
  plan.known_speakers = relabel.plan().known_speakers;
  const diagnostics::LineLogger logger =
      diagnostics::LineLogger::standard_error(config.debug_enabled).with_label("relabel");
  auto relabeler = diarizing_relabeler(config, settings_path, plan, logger, *progress, &known);
  if (!relabeler) return finish(fail(rr::Error::of(rr::Error::Kind::ProcessingError, relabeler.error().text)));
  return finish(std::move(relabel).apply(**relabeler, *progress, canceled));
}

}  // namespace vd::bootstrap
