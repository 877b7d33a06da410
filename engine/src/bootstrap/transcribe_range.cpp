#include "bootstrap/transcribe_range.hpp"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "adapters/conversation_library/summary.hpp"
#include "adapters/echo_cancellation/echo_cancellation.hpp"
#include "adapters/recording_audio_assembler/recording_audio_assembler.hpp"
#include "adapters/recording_range_recorder/recording_range_recorder.hpp"
#include "application/usecase/capture_result.hpp"
#include "application/usecase/mixed.hpp"
#include "application/usecase/transcription_concurrency.hpp"
#include "bootstrap/commands_recorder.hpp"
#include "bootstrap/commands_transcribe.hpp"
#include "bootstrap/open_chunks.hpp"
#include "bootstrap/output.hpp"
#include "bootstrap/transcribe_notices.hpp"
#include "bootstrap/transcribe_run.hpp"
#include "bootstrap/transcribe_stop.hpp"
#include "common/stop_request.hpp"
#include "domain/recording.hpp"
#include "platform/effects/effects.hpp"

namespace vd::bootstrap {

namespace transcribe {
namespace {

namespace fs = std::filesystem;
namespace echo = adapters::echo_cancellation;

// The run's echo snapshot, saved in the microphone's source directory before any capture is
// transcribed; the microphone's transcriber is wrapped from it.
Result<void, Error> save_echo_snapshot(const config::Config& config, const fs::path& recording_root,
                                             const adapters::CaptureSessionDirs& dirs,
                                             const domain::MicrophoneEchoCancellation& settings,
                                             const std::string& owner_run_id, std::uint64_t started_at_unix_ms,
                                             std::uint64_t lease_expires_at_unix_ms) {
  const std::string microphone = domain::TranscriptSource::microphone().as_storage_dir_name();
  echo::EchoSnapshot snapshot;
  snapshot.audio_compression_enabled = config.audio_compression_enabled;
  snapshot.audio_directory = (dirs.audio_run_dir / "sources" / microphone / "echo-cancellation").string();
  snapshot.lease_expires_at_unix_ms = lease_expires_at_unix_ms;
  snapshot.owner_run_id = owner_run_id;
  snapshot.recording_root = recording_root.string();
  snapshot.settings = settings;
  snapshot.started_at_unix_ms = started_at_unix_ms;
  return echo::save_snapshot(dirs.run_dir / "sources" / microphone, snapshot);
}

// What one source's task needs besides its own recorder.
struct SourceTaskInputs {
  const config::Config* config = nullptr;
  SourceExecutionPlan plan;
  const adapters::CaptureSessionDirs* dirs = nullptr;
  diagnostics::LineLogger logger;
  ports::Recorder* recorder = nullptr;
  usecase::TranscriptionConcurrency concurrency;
  adapters::FileTranscriptionProgressReporter progress;
  domain::ExactDuration recording_duration;
  std::uint64_t started_at_unix_ms = 0;
};

// One source's pipeline: speaker samples, capture store, capture settings, transcriber, the
// capture source directory, the concurrency, then the capture loop.
Result<usecase::CaptureRunResult, Error> run_source_task(SourceTaskInputs in) {
  const config::Config& config = *in.config;
  auto samples = load_known_speaker_samples_for_plan(config, in.plan);
  if (!samples.ok()) return fail(samples.error().text());
  auto store = open_source_capture_store(config, *in.dirs, in.plan.source);
  if (!store.ok()) return fail(std::move(store).error());
  const usecase::CaptureConfig capture = run_capture_config(config, in.plan.output_filter, in.recording_duration);
  auto transcriber =
      build_source_transcriber(config, in.plan, *in.dirs, in.logger.with_label("transcriber"), in.progress);
  if (!transcriber.ok()) return fail(std::move(transcriber).error());
  if (auto r = check_capture_source_directory(**store); !r.ok()) return fail(std::move(r.error()));
  const usecase::TranscriptionConcurrency concurrency =
      in.plan.fixed_speaker ? in.concurrency : usecase::TranscriptionConcurrency::serial_within(in.concurrency);
  diagnostics::LineLogger capture_logger = in.logger.with_label("capture");
  // The stop request reaches the recording through its session (StoppingSession).
  ports::NeverInterrupted interrupt;
  StoppingRecorder recorder(*in.recorder, /*hears_stop=*/true);
  const usecase::CaptureRunInputs inputs{capture,        *samples,      in.plan.fixed_speaker, capture_logger,
                                         recorder,       **transcriber, **store,               concurrency,
                                         in.progress,    interrupt};
  auto result = usecase::run_capture_with_started_at_concurrency_and_progress(inputs, in.started_at_unix_ms);
  if (!result.ok()) return fail(result.error().text());
  return std::move(*result);
}

diagnostics::SourceKind log_kind(const domain::TranscriptSource& source) {
  if (std::holds_alternative<domain::TranscriptSource::Microphone>(source.value))
    return diagnostics::SourceKind::Microphone;
  if (std::holds_alternative<domain::TranscriptSource::File>(source.value)) return diagnostics::SourceKind::File;
  return diagnostics::SourceKind::Application;
}

struct RangeRun {
  std::uint64_t from = 0;
  std::uint64_t to = 0;
  std::string owner_run_id;
  std::uint64_t expires_at = 0;
  std::uint64_t source_count = 0;
};

// The transcription of a recorded range; fills `report` as far as the run gets.
Result<void, Error> execute_retroactive_transcription(const config::Config& base, const fs::path& recording_root,
                                                      const cli::RetroactiveTranscribeCliCommand& command,
                                                      const RangeRun& range, const diagnostics::LineLogger& logger,
                                                      TranscriptionExecutionReport& report) {
  const config::Config config = base.clone();
  const domain::ExactDuration recording_duration = domain::ExactDuration::from_millis(range.to - range.from);
  if (auto r = check_access_before_run(config, command); !r.ok()) return r;
  auto dirs = create_run(config, command, report);
  if (!dirs.ok()) return fail(std::move(dirs).error());
  auto progress = create_progress(config, command, *report.run_id, range.source_count);
  if (!progress.ok()) return fail(std::move(progress).error());

  auto run = [&]() -> Result<void, Error> {
    const usecase::TranscriptionConcurrency pool = usecase::TranscriptionConcurrency::bounded(kRunTranscriptionLimit);
    if (const auto& echo_settings = command.audio_input.microphone_echo_cancellation) {
      if (auto r = save_echo_snapshot(config, recording_root, *dirs, *echo_settings, range.owner_run_id, range.from,
                                      range.expires_at);
          !r.ok())
        return r;
    }

    std::vector<std::pair<domain::RecordingSource, const cli::SourceSpeakerConfig*>> sources;
    if (command.audio_input.microphone)
      sources.emplace_back(domain::RecordingSource::microphone(), &*command.audio_input.microphone);
    for (const auto& app : command.audio_input.applications)
      sources.emplace_back(domain::RecordingSource::application(app.bundle_id), &app.speaker);

    std::vector<std::unique_ptr<adapters::RecordingRangeRecorder>> recorders;
    std::vector<SourceExecutionPlan> plans;
    std::vector<std::pair<domain::TranscriptSource, usecase::SourceTask>> jobs;
    for (const auto& [recording_source, speakers] : sources) {
      SourceExecutionPlan plan = resolve_source_execution_plan(recording_source.transcript_source(), *speakers);
      recorders.push_back(std::make_unique<adapters::RecordingRangeRecorder>(
          recording_root, range.owner_run_id, recording_source, range.from, range.to, range.expires_at));
      SourceTaskInputs inputs{&config, plan, &*dirs, logger.with_source(log_kind(plan.source)), recorders.back().get(),
                              pool, *progress, recording_duration, range.from};
      jobs.emplace_back(plan.source, [inputs = std::move(inputs)]() mutable -> Result<usecase::CaptureRunResult, std::string> {
        auto r = run_source_task(std::move(inputs));
        if (!r.ok()) return fail(std::move(r).error().text);
        return std::move(*r);
      });
      plans.push_back(std::move(plan));
    }

    auto store = adapters::FileSystemMergedTranscriptStore::create(dirs->run_dir);
    if (!store.ok()) return fail(store.error().text());
    std::unique_ptr<ports::TranscriptTitleGenerator> generator = build_title_generator(config);

    auto metadata = [&]() {
      std::vector<ports::MixedCaptureSourceSettings> settings;
      for (const auto& plan : plans) {
        const usecase::CaptureConfig capture = run_capture_config(config, plan.output_filter, recording_duration);
        settings.push_back(ports::MixedCaptureSourceSettings::from_session(
            plan.source, plan_session_metadata(config, plan, capture, range.from)));
      }
      std::vector<std::string> chunk_ids;
      for (const auto& recorder : recorders)
        for (auto& id : recorder->chunk_usage().chunk_ids()) chunk_ids.push_back(std::move(id));
      return build_mixed_capture_metadata(
          config, std::move(settings),
          ports::TranscriptionOrigin::recording_range(range.from, range.to, std::move(chunk_ids)));
    };
    auto result = usecase::run_mixed_capture_with_metadata_factory(*store, *generator, metadata, std::move(jobs),
                                                                   [] { return platform::effects().wall_ms(); });
    // summary.md follows what the run store has just saved.
    if (auto r = adapters::summary::refresh_saved_run(*store); !r.ok())
      return fail(
          usecase::MixedCaptureError{usecase::MixedCaptureError::Kind::Persistence, std::move(r).error(), {}}.text());
    if (!result.ok()) return fail(result.error().text());
    if (auto r = usecase::write_debug_transcript(config.debug_enabled, result->diarized_transcripts); !r.ok())
      return fail(r.error().text());
    return require_capture_success(!result->completed_without_failures());
  };
  Result<void, Error> outcome = run();
  report.progress = progress->snapshot();
  return outcome;
}

}  // namespace

int run_range(const config::Config& config, const fs::path& recording_root,
              const cli::RetroactiveTranscribeCliCommand& command, std::uint64_t from, std::uint64_t to,
              const diagnostics::LineLogger& logger) {
  const bool json = command.json;
  if (from >= to) return output::failure(json, "invalid_input", domain::RecordingRangeError{from, to}.text(), 2);
  if (auto r = adapters::RecordingAudioAssembler::validate_range(
          from, to, domain::ExactDuration::from_seconds(config.transcription_max_duration_seconds));
      !r.ok())
    return output::failure(json, "invalid_input", r.error().text(), 2);
  if (auto r = validate_transcription_settings(config, command); !r.ok())
    return output::failure(json, "invalid_settings", r.error().text, 2);
  if (command.audio_input.microphone_echo_cancellation) {
    if (auto r = echo::check_available(platform::effects().environment_snapshot()); !r.ok())
      return output::failure(json, "echo_runtime_unavailable", r.error().text, 2);
  }

  if (command.dry_run) {
    auto sources = resolve_retroactive_sources(command);
    if (!sources.ok()) return output::failure(json, "invalid_input", sources.error().text, 2);
    auto store = adapters::SqliteRecordingStore::open_read_only(recording_root);
    if (!store.ok()) return output::failure(json, "recording_unavailable", store.error().text(), 1);
    auto coverage = store->coverage(domain::RecordingRange{from, to}, *sources);
    if (!coverage.ok()) return output::failure(json, "recording_unavailable", coverage.error().text(), 1);
    const json::Value preview = range_preview(config, command, from, to, json::to_value(*coverage));
    if (json) return output::value(preview);
    if (!output::write_stdout(range_preview_text(preview, coverage->is_complete()))) return 1;
    return 0;
  }

  auto store = adapters::SqliteRecordingStore::open(recording_root);
  if (!store.ok()) return output::failure(json, "recording_unavailable", store.error().text(), 1);
  auto sources = resolve_retroactive_sources(command);
  if (!sources.ok()) return output::failure(json, "invalid_input", sources.error().text, 2);
  const std::uint64_t now = platform::effects().wall_ms();
  // A range that has not ended is transcribed as the recorder records it: without a recorder it
  // would wait for nothing, so it is refused before anything waits or is saved.
  if (to > now && !recorder_listens(recording_root))
    return output::failure(json, "recording_unavailable", kNoRecorderText, 1);
  if (from < now) finalize_open_chunks_best_effort(recording_root, std::min(now, to), *sources);
  // A range that has ended is transcribed from what was recorded: when nothing of the sources it
  // transcribes was recorded then, it is an error, not an empty conversation.
  if (to <= now) {
    std::vector<domain::RecordingSource> transcribed;
    if (command.audio_input.microphone) transcribed.push_back(domain::RecordingSource::microphone());
    for (const auto& app : command.audio_input.applications)
      transcribed.push_back(domain::RecordingSource::application(app.bundle_id));
    auto coverage = store->coverage(domain::RecordingRange{from, to}, transcribed);
    if (!coverage.ok()) return output::failure(json, "recording_unavailable", coverage.error().text(), 1);
    const bool recorded = std::any_of(coverage->sources.begin(), coverage->sources.end(), [](const auto& source) {
      return std::any_of(source.intervals.begin(), source.intervals.end(),
                         [](const auto& interval) { return interval.state.is_covered(); });
    });
    if (!recorded) return output::failure(json, "recording_unavailable", no_recorded_audio_text(from, to), 1);
  }
  RangeRun range{from, to, transcription_run_id("retro-", now), slot_expiry(now, to), 0};
  range.source_count = command.audio_input.applications.size() + (command.audio_input.microphone ? 1 : 0);
  if (auto r = store->acquire_transcription_slot(range.owner_run_id, now, range.expires_at); !r.ok())
    return output::failure(json, "recording_unavailable", r.error().text(), 1);
  // A range reaching into the future: say until when this waits; before it starts, nothing of
  // the run exists yet, so an interrupted wait leaves nothing behind.
  if (to > now) {
    const std::string notice = range_wait_text(from, to, now);
    if (from <= now) output::write_stderr(notice + "\n");
    else if (!wait_for_range_start(from, notice)) {
      for (const std::string& w : release_run(*store, range.owner_run_id, false))
        output::write_stderr("warning: " + w + "\n");
      output::write_stderr(range_wait_cancelled_text() + "\n");
      return 130;
    }
  }

  TranscriptionExecutionReport report;
  // Stopped before the run began: nothing of it exists yet, and nothing is begun.
  if (stop_requested()) {
    const std::vector<std::string> warnings = release_run(*store, range.owner_run_id, false);
    return finish_transcription(fail(std::string("the transcription was stopped")), report, json, warnings);
  }
  const Result<void, Error> outcome =
      unless_stopped(execute_retroactive_transcription(config, recording_root, command, range, logger, report));
  std::vector<std::string> warnings = release_run(*store, range.owner_run_id, true);
  notify_completion(config, outcome, warnings);
  return finish_transcription(outcome, report, json, warnings);
}

}  // namespace transcribe

ports::MixedCaptureSessionMetadata build_mixed_capture_metadata(
    const config::Config& config, std::vector<ports::MixedCaptureSourceSettings> source_settings,
    ports::TranscriptionOrigin origin) {
  ports::MixedCaptureSessionMetadata m;
  m.processing = config.processing_snapshot();
  m.title_generation.method = "pending";
  m.origin = std::move(origin);
  m.mode = "mixed";
  m.source_settings = std::move(source_settings);
  return m;
}

}  // namespace vd::bootstrap
