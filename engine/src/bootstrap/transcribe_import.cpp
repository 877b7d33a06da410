#include "bootstrap/transcribe_import.hpp"

#include <chrono>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "adapters/conversation_library/summary.hpp"
#include "adapters/duration_estimate/duration_estimate.hpp"
#include "adapters/recorded_audio_recorder/recorded_audio_recorder.hpp"
#include "adapters/speech_timing/speech_timing.hpp"
#include "adapters/voice_memo/voice_memo.hpp"
#include "application/usecase/capture_result.hpp"
#include "application/usecase/mixed.hpp"
#include "application/usecase/title.hpp"
#include "application/usecase/transcription_concurrency.hpp"
#include "bootstrap/commands_transcribe.hpp"
#include "bootstrap/output.hpp"
#include "bootstrap/transcribe_preview.hpp"
#include "bootstrap/transcribe_run.hpp"
#include "bootstrap/transcribe_stop.hpp"
#include "common/stop_request.hpp"
#include "platform/effects/effects.hpp"

namespace vd::bootstrap::transcribe {
namespace {

// The single-capture transcription of an imported file; fills `report` as far as it gets. The
// file's audio moves into the run's recorder rather than being copied; `head_start` is what the
// transcriber began while the file was decoded.
Result<void, Error> run_audio_file_transcription(const config::Config& base,
                                                 const cli::RetroactiveTranscribeCliCommand& command,
                                                 const cli::TranscribeFileInput& file,
                                                 adapters::voice_memo::ImportedAudio audio,
                                                 const diagnostics::LineLogger& logger,
                                                 TranscriptionExecutionReport& report,
                                                 providers::HeadStart head_start) {
  const config::Config config = base.clone();
  if (auto r = check_access_before_run(config, command); !r.ok()) return r;
  // Stopped while the file was decoded: no run is begun.
  if (stop_requested()) return fail(std::string("the transcription was stopped"));
  auto dirs = create_run(config, command, report);
  if (!dirs.ok()) return fail(std::move(dirs).error());
  auto progress = create_progress(config, command, *report.run_id, 1);
  if (!progress.ok()) return fail(std::move(progress).error());
  if (!command.audio_input.microphone) return fail(std::string("file speaker settings are missing"));
  const SourceExecutionPlan plan =
      resolve_source_execution_plan(domain::TranscriptSource::file(), *command.audio_input.microphone);

  auto run = [&]() -> Result<void, Error> {
    const diagnostics::LineLogger file_logger = logger.with_source(diagnostics::SourceKind::File);
    usecase::TranscriptionConcurrency pool = usecase::TranscriptionConcurrency::bounded(kRunTranscriptionLimit);
    auto samples = load_known_speaker_samples_for_plan(config, plan);
    if (!samples.ok()) return fail(samples.error().text());

    auto store = open_source_capture_store(config, *dirs, plan.source);
    if (!store.ok()) return fail(std::move(store).error());
    const domain::ExactDuration duration =
        domain::ExactDuration::from_millis(static_cast<std::uint64_t>(audio.duration.count()));
    usecase::CaptureConfig capture = run_capture_config(config, plan.output_filter, duration);
    capture.store_windows_ahead = true;
    auto transcriber = build_source_transcriber(config, plan, *dirs, file_logger.with_label("transcriber"), *progress,
                                                std::move(head_start));
    if (!transcriber.ok()) return fail(std::move(transcriber).error());
    if (auto r = check_capture_source_directory(**store); !r.ok()) return fail(std::move(r).error());
    if (!plan.fixed_speaker) pool = usecase::TranscriptionConcurrency::serial_within(pool);

    adapters::RecordedAudioRecorder file_recorder(std::move(audio.audio.bytes));
    StoppingRecorder recorder(file_recorder, /*hears_stop=*/false);
    diagnostics::LineLogger capture_logger = file_logger.with_label("capture");
    ports::NeverInterrupted interrupt;
    const usecase::CaptureRunInputs inputs{capture,   *samples,      plan.fixed_speaker, capture_logger,
                                           recorder,  **transcriber, **store,            pool,
                                           *progress, interrupt};
    auto captured = usecase::run_capture_with_started_at_concurrency_and_progress(inputs, file.recorded_at_unix_ms);
    if (!captured.ok()) return fail(captured.error().text());

    const std::vector<domain::SourcedTranscriptSegment> merged = usecase::merge_source_segments(
        {usecase::SourceMergedSegments{captured->segments, plan.source, captured->started_at_unix_ms}});
    auto run_store = adapters::FileSystemMergedTranscriptStore::create(dirs->run_dir);
    if (!run_store.ok()) return fail(run_store.error().text());
    if (auto r = run_store->persist_final_segments(merged); !r.ok()) return fail(r.error().text());
    std::unique_ptr<ports::TranscriptTitleGenerator> generator = build_title_generator(config);
    // A run with captures left to retry generates its texts once the retry has finished it; a
    // stopped run asks for nothing more.
    const bool finished = captured->failures.empty() && !captured->interrupted;
    ports::GeneratedTranscriptTitle title =
        merged.empty() && finished ? usecase::no_speech_generation(generator->output_language())
        : merged.empty() || (!finished && stop_requested())
            ? usecase::pending_generation(generator->output_language())
            : usecase::generate_title_or_null(*generator, captured->started_at_unix_ms, merged);
    ports::CaptureSessionMetadata session =
        plan_session_metadata(config, plan, capture, captured->started_at_unix_ms);
    if (auto r = run_store->persist_single_session_metadata(
            std::move(title.title), std::move(title.summary), std::move(title.outline),
            std::move(title.title_generation),
            ports::TranscriptionOrigin::audio_file(file.audio_file, file.recorded_at_unix_ms), std::move(session));
        !r.ok())
      return fail(r.error().text());
    if (auto r = adapters::summary::refresh_saved_run(*run_store); !r.ok()) return fail(r.error().text());
    if (auto r = usecase::write_debug_transcript(config.debug_enabled, captured->transcripts); !r.ok())
      return fail(r.error().text());
    return require_capture_success(!finished);
  };
  Result<void, Error> outcome = run();
  report.progress = progress->snapshot();
  return outcome;
}

}  // namespace

int run_file(const config::Config& config, const std::filesystem::path& recording_root,
             const cli::RetroactiveTranscribeCliCommand& command, const cli::TranscribeFileInput& file,
             const diagnostics::LineLogger& logger) {
  const bool json = command.json;
  if (auto r = validate_transcription_settings(config, command); !r.ok())
    return output::failure(json, "invalid_settings", r.error().text, 2);
  // While the whole file is decoded, the speech timing's measure of the on-device recognizer's
  // pace runs on the file's opening, and the speech workers of a named speaker's ranges load,
  // instead of holding the first captures back later.
  providers::HeadStart head_start;
  if (!command.dry_run && command.audio_input.microphone) {
    const SourceExecutionPlan plan =
        resolve_source_execution_plan(domain::TranscriptSource::file(), *command.audio_input.microphone);
    if (uses_speech_timing(config, plan)) {
      auto opening =
          adapters::voice_memo::decode_opening(file.audio_file, std::chrono::milliseconds(domain::kTimingProbeMs));
      if (opening.ok() && *opening) {
        head_start.pace_measure = std::make_shared<adapters::speech_timing::PaceMeasure>(
            std::move(**opening), config.transcription_language.code);
      }
      // Only for a file whose audio opens: a file refused below starts no worker.
      if (opening.ok() && !plan.fixed_speaker->empty()) {
        head_start.speech_workers = std::make_shared<adapters::duration_estimate::SpeechRangeWorkers>();
        head_start.speech_workers->prestart(kRunTranscriptionLimit);
      }
    }
  }
  auto audio = adapters::voice_memo::decode_voice_memo(
      file.audio_file, std::chrono::milliseconds(config.transcription_max_duration_seconds * 1000));
  if (!audio.ok()) return output::failure(json, "invalid_audio_file", audio.error().text(), 2);
  const auto duration_ms = static_cast<std::uint64_t>(audio->duration.count());
  if (file.recorded_at_unix_ms > std::numeric_limits<std::uint64_t>::max() - duration_ms)
    return output::failure(json, "invalid_input", "recording end is out of range", 2);
  const std::uint64_t end = file.recorded_at_unix_ms + duration_ms;

  if (command.dry_run) {
    const json::Value preview = file_preview(config, command, file, duration_ms, end);
    if (json) return output::value(preview);
    if (!output::write_stdout(file_preview_text(file, end, preview))) return 1;
    return 0;
  }

  auto store = adapters::SqliteRecordingStore::open(recording_root);
  if (!store.ok()) return output::failure(json, "recording_unavailable", store.error().text(), 1);
  const std::uint64_t now = platform::effects().wall_ms();
  const std::string owner = transcription_run_id("file-", now);
  if (auto r = store->acquire_transcription_slot(owner, now, slot_expiry(now, end)); !r.ok())
    return output::failure(json, "recording_unavailable", r.error().text(), 1);

  TranscriptionExecutionReport report;
  const Result<void, Error> outcome =
      unless_stopped(run_audio_file_transcription(config, command, file, std::move(*audio), logger, report,
                                                  std::move(head_start)));
  std::vector<std::string> warnings = release_run(*store, owner, false);
  if (!outcome.ok()) discard_run_without_captures(config, report, warnings);
  notify_completion(config, outcome, warnings);
  return finish_transcription(outcome, report, json, warnings);
}

}  // namespace vd::bootstrap::transcribe
