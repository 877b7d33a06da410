#include "bootstrap/commands_transcript_edit.hpp"

#include <cmath>
#include <variant>

#include "adapters/conversation_library/regenerate_summary.hpp"
#include "adapters/conversation_library/retry_store.hpp"
#include "adapters/echo_cancellation/echo_cancellation.hpp"
#include "adapters/conversation_library/run_edit.hpp"
#include "adapters/conversation_library/speaker_correction.hpp"
#include "adapters/conversation_library/transcription_list_store.hpp"
#include "adapters/speaker_embedder/speaker_embedder.hpp"
#include "adapters/speech_timing/speech_timing.hpp"
#include "adapters/transcript_alignment/transcript_alignment_store.hpp"
#include "adapters/transcription_progress/transcription_progress.hpp"
#include "application/ports/performance.hpp"
#include "application/usecase/regenerate_summary.hpp"
#include "application/usecase/transcript.hpp"
#include "application/usecase/transcript_alignment.hpp"
#include "application/usecase/transcription_retry.hpp"
#include "bootstrap/output.hpp"
#include "bootstrap/transcript_printer.hpp"
#include "bootstrap/transcriber_assembly.hpp"
#include "bootstrap/transcribe_notices.hpp"
#include "bootstrap/transcribe_stop.hpp"
#include "common/files.hpp"
#include "common/json.hpp"
#include "common/overloaded.hpp"
#include "common/stop_request.hpp"
#include "diagnostics/operation_ids.hpp"
#include "diagnostics/report.hpp"
#include "platform/effects/effects.hpp"

namespace vd::bootstrap {
namespace {

using ports::RetryError;

// The retry's transcriber factory over the handler's copy of the configuration.
class CommandRetryRuntime final : public usecase::TranscriptionRetryRuntime {
 public:
  CommandRetryRuntime(config::Config& config, ports::TranscriptionProgressReporter& progress,
                      diagnostics::DiagnosticAttempt attempt)
      : config_(config), progress_(progress), attempt_(std::move(attempt)) {}

  void configure_source(const ports::TranscriptionLanguage& language,
                        const std::vector<domain::TranscriptionKeyword>& keywords) override {
    config_.transcription_language = language;
    config_.transcription_keywords = keywords;
  }

  Result<usecase::RetryTranscriberBuild, std::string> build(const usecase::RetrySourcePlan& plan,
                                                            const std::filesystem::path& source_directory) override {
    const SourceExecutionPlan source_plan = plan_of(plan);
    const diagnostics::LineLogger logger = diagnostics::LineLogger::standard_error(false).with_label("retry");
    auto built = build_transcriber(config_, source_plan, logger, progress_);
    if (!built) return fail(std::move(built).error().text);
    // A source recorded with echo cancellation is transcribed from its cleaned audio again.
    auto transcriber = adapters::echo_cancellation::wrap_saved(std::move(*built), source_directory,
                                                               config_.audio_storage_root,
                                                               platform::effects().environment_snapshot());
    if (!transcriber) return fail(std::move(transcriber).error().text);
    auto samples = load_known_speaker_samples_for_plan(config_, source_plan);
    if (!samples) return fail(samples.error().text());
    // Once a stop is requested, the parts still to retry fail at once and stay saved to retry.
    return usecase::RetryTranscriberBuild{
        std::shared_ptr<ports::Transcriber>(transcribe::stopping_transcriber(std::move(*transcriber))),
        std::move(*samples)};
  }

  usecase::CaptureConfig capture_config(const usecase::RetrySourcePlan& plan) const override {
    return capture_config_from_runtime_config(config_, plan.speaker_output_filter);
  }

  void report_failed_attempt(const std::string&) override {
    attempt_.failed(diagnostics::DiagnosticCode::RecoveryPreparationFailed);
  }

 private:
  static SourceExecutionPlan plan_of(const usecase::RetrySourcePlan& plan) {
    SourceExecutionPlan p;
    p.source = plan.source;
    p.max_speakers = plan.diarization_max_speakers;
    p.output_filter = plan.speaker_output_filter;
    p.known_speakers = plan.known_speakers;
    p.fixed_speaker = plan.fixed_speaker;
    if (!plan.speaker_identification.is_all()) p.identification = plan.speaker_identification;
    return p;
  }

  config::Config& config_;
  ports::TranscriptionProgressReporter& progress_;
  diagnostics::DiagnosticAttempt attempt_;
};

performance::Reason trace_reason(const RetryError& e) {
  using K = RetryError::Kind;
  switch (e.kind) {
    case K::Storage: return performance::Reason::storage_failure;
    case K::Busy: return performance::Reason::already_running;
    case K::AudioUnreadable:
    case K::AudioNotFound:
    case K::AudioAccessDenied:
    case K::AudioNotDownloaded: return performance::Reason::audio_unavailable;
    case K::AudioIncomplete: return performance::Reason::invalid_audio;
    case K::NotRetryable: return performance::Reason::preparation_unavailable;
    case K::Failed: return performance::Reason::transcription_failed;
  }
  return performance::Reason::storage_failure;
}

}  // namespace

int run_transcript_edit_action(const config::StorageRoots& roots, const TranscriptEditCommand& command) {
  using C = cli::TranscriptCliCommand;
  using usecase::TranscriptCommandResult;
  using EditResult = usecase::TranscriptUseCaseResult<TranscriptCommandResult>;
  adapters::FileSystemTranscriptionRunEditor editor(roots.storage_root, roots.audio_storage_root);
  const EditResult result = std::visit(
      Overloaded{
          [&](const C::ExportSummary& e) { return usecase::export_transcript_summary(e.run_id, editor); },
          [&](const C::Rename& r) { return usecase::rename_transcript_title(r.run_id, r.title, editor); },
          [&](const C::Delete& d) -> EditResult {
            if (auto deleted = editor.delete_run(d.run_id); !deleted)
              return fail(usecase::TranscriptUseCaseError::delete_failed(std::move(deleted).error()));
            return TranscriptCommandResult{TranscriptCommandResult::Deleted{d.run_id}};
          },
      },
      command);
  // Edits report their failures as text, whatever the other subcommands' JSON options.
  if (!result) return output::failure(false, "transcript_error", result.error().text(), 1);
  return complete_transcript_command(*result, false, std::nullopt);
}

int correct_speaker_action(const config::StorageRoots& roots, const cli::TranscriptCliCommand::CorrectSpeaker& command,
                           const platform::Environment& env) {
  adapters::FileSystemSpeakerCorrectionStore store(roots.storage_root, roots.audio_storage_root);
  auto corrected = [&] {
    if (!command.whole_conversation) return store.correct_speaker(command.run_id, command.correction);
    if (auto r = refresh_registered_voices(roots.storage_root, roots.audio_storage_root, env); !r)
      return Result<void, ports::SpeakerCorrectionError>(
          fail(ports::SpeakerCorrectionError::failed(r.error().text)));
    auto embedder = adapters::PythonSpeakerEmbedder::from_environment(env);
    return store.correct_speaker_with(command.run_id, command.correction, embedder);
  }();
  std::optional<std::string> summary_error;
  if (!corrected) {
    const auto& e = corrected.error();
    // A stale summary still means the correction is saved; JSON callers get it as a record.
    if (e.kind != ports::SpeakerCorrectionError::Kind::SummaryRefresh || !command.json) {
      return output::failure(command.json, "speaker_correction_error", e.text(), 1);
    }
    summary_error = e.detail;
  }
  if (!command.json) return 0;
  json::Object record;
  record["saved"] = json::Value(true);
  record["summary_error"] = summary_error ? json::Value(*summary_error) : json::Value();
  return output::value(json::Value(std::move(record)));
}

int speaker_matches_action(const config::StorageRoots& roots, const cli::TranscriptCliCommand::SpeakerMatches& command,
                           const platform::Environment& env) {
  adapters::FileSystemSpeakerCorrectionStore store(roots.storage_root, roots.audio_storage_root);
  auto matches = [&] {
    if (command.saved_only) return store.saved_speaker_matches(command.run_id, command.target);
    if (auto r = refresh_registered_voices(roots.storage_root, roots.audio_storage_root, env); !r)
      return Result<ports::VoiceCandidates, ports::SpeakerCorrectionError>(
          fail(ports::SpeakerCorrectionError::failed(r.error().text)));
    auto embedder = adapters::PythonSpeakerEmbedder::from_environment(env);
    return store.speaker_matches(command.run_id, command.target, embedder);
  }();
  if (!matches) return output::failure(true, "speaker_matches_error", matches.error().text(), 1);
  json::Array entries;
  for (const auto& [speaker_id, score] : *matches) {
    json::Object entry;
    entry["score"] = std::isfinite(score) ? json::Value(static_cast<double>(score)) : json::Value();
    entry["speaker_id"] = json::Value(speaker_id);
    entries.emplace_back(std::move(entry));
  }
  json::Object record;
  record["entries"] = json::Value(std::move(entries));
  return output::value(json::Value(std::move(record)));
}

int retime_action(const config::StorageRoots& roots, const std::string& run_id) {
  auto store = adapters::FileSystemTranscriptionListStore::new_with_audio_root(roots.storage_root,
                                                                                roots.audio_storage_root);
  auto segments = adapters::speech_timing::retime_saved(store, run_id);
  if (!segments) return output::failure(true, "speech_timing_failed", segments.error().text(), 1);
  for (const auto& segment : *segments) {
    std::string line = json::to_compact(segment);
    line.push_back('\n');
    if (output::text(line) != 0) return 1;
  }
  return 0;
}

int regenerate_summary_action(const config::Config& config, const std::string& run_id) {
  const auto report = [](const ports::SummaryRegenerationError& e) {
    return output::failure(false, "summary_error", e.text(), 1);
  };
  auto store = adapters::FileSystemSummaryRegenerationStore::open(config.storage_root, run_id);
  if (!store) return report(store.error());

  // A saved run is finished with the providers it was started with.
  config::Config run_config = config;
  auto saved = store->processing();
  if (!saved) return report(saved.error());
  if (*saved) {
    if (auto restored = run_config.restore_processing(**saved); !restored) {
      return report(ports::SummaryRegenerationError::storage(restored.error().message));
    }
  }
  // ... and summarised in the language it was generated in, as a retry does.
  auto language = store->generation_language();
  if (!language) return report(language.error());
  if (*language) {
    run_config.generation_language =
        **language == domain::Language::En ? config::OutputLanguage::En : config::OutputLanguage::Ja;
  }
  auto generator = build_title_generator(run_config);
  if (auto regenerated = usecase::regenerate_summary(*store, *generator); !regenerated) {
    return report(regenerated.error());
  }
  return output::text("Summary regenerated: " + run_id + "\n");
}

int retry_failed_action(const config::Config& config, const std::string& run_id,
                        const std::optional<std::string>& progress_path) {
  performance::Fields hashed;
  hashed.run_hash = performance::request_hash(run_id);
  performance::metadata(std::move(hashed));

  std::optional<adapters::FileTranscriptionProgressReporter> progress;
  if (progress_path) {
    auto created = adapters::FileTranscriptionProgressReporter::create(*progress_path, run_id, 1);
    if (!created) return output::failure(false, "retry_failed", created.error().message(), 1);
    progress.emplace(std::move(*created));
  } else {
    progress.emplace(adapters::FileTranscriptionProgressReporter::in_memory(run_id, 1));
  }
  const diagnostics::DiagnosticAttempt attempt = diagnostics::DiagnosticAttempt::make();

  auto retried = [&]() -> Result<void, RetryError> {
    using performance::Stage;
    auto store = performance::measure(Stage::recovery_preparation, [&] {
      return adapters::RetryStore::open(config.storage_root, config.audio_storage_root, run_id);
    });
    if (!store) return fail(std::move(store).error());

    // A saved run is finished with the providers it was started with.
    config::Config run_config = config.clone();
    auto saved = performance::measure(Stage::recovery_preparation, [&] { return store->processing(); });
    if (!saved) return fail(std::move(saved).error());
    if (*saved) {
      auto restored = performance::measure(Stage::recovery_preparation,
                                           [&] { return run_config.restore_processing(**saved); });
      if (!restored) {
        attempt.failed(diagnostics::DiagnosticCode::RecoveryPreparationFailed);
        return fail(RetryError::not_retryable(restored.error().message));
      }
    }
    if (auto r = progress->set_processing(run_config.processing_snapshot()); !r.ok()) {
      return fail(RetryError::storage(r.error().message()));
    }
    // ... and summarised in the language it was generated in.
    if (auto language = store->generation_language()) {
      run_config.generation_language =
          *language == domain::Language::En ? config::OutputLanguage::En : config::OutputLanguage::Ja;
    }
    auto generator = build_title_generator(run_config);
    CommandRetryRuntime runtime(run_config, *progress, attempt);
    return usecase::retry_transcription(*store, runtime, *generator, *progress);
  }();
  if (retried) return 0;

  performance::Fields reason;
  reason.reason = trace_reason(retried.error());
  performance::metadata(std::move(reason));
  if (auto r = progress->record_error(retried.error().text()); !r.ok()) {
    output::write_stderr(r.error().message() + "\n");
  }
  // A stopped retry says what it kept in place of the failure (bootstrap/stop_signals).
  if (stop_requested()) return 1;
  const int status = output::failure(false, "retry_failed", retried.error().text(), 1);
  // A run that could not save its audio is not retried: say what transcribes it again.
  if (retried.error().kind == RetryError::Kind::NotRetryable) {
    auto library = adapters::FileSystemTranscriptionListStore::new_with_audio_root(config.storage_root,
                                                                                   config.audio_storage_root);
    if (auto run_dir = library.ensure_run_dir(run_id)) {
      if (auto unsaved = unsaved_audio_text(*run_dir)) output::write_stderr(*unsaved + "\n");
    }
  }
  return status;
}

int display_alignment_action(const std::filesystem::path& storage_root, const std::filesystem::path& recording_root,
                             const std::string& run_id) {
  auto store = adapters::FileSystemTranscriptAlignmentStore::open(storage_root, recording_root, run_id);
  if (!store) return output::failure(true, "display_alignment_failed", store.error().text(), 1);
  auto alignment = usecase::align_transcript_display(*store);
  if (!alignment) return output::failure(true, "display_alignment_failed", alignment.error().text(), 1);
  return output::value(json::to_value(*alignment));
}

}  // namespace vd::bootstrap
