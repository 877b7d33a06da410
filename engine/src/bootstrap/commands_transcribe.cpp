#include "bootstrap/commands_transcribe.hpp"

#include "adapters/notification/notification.hpp"
#include "bootstrap/transcribe_notices.hpp"

#include <malloc.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <memory>
#include <utility>
#include <variant>

#include "adapters/audio_codec/audio_codec.hpp"
#include "adapters/conversation_library/speaker_store.hpp"
#include "adapters/conversation_library/summary.hpp"
#include "adapters/echo_cancellation/echo_cancellation.hpp"
#include "adapters/recorded_audio_recorder/recorded_audio_recorder.hpp"
#include "adapters/recording_audio_assembler/recording_audio_assembler.hpp"
#include "adapters/recording_range_recorder/recording_range_recorder.hpp"
#include "adapters/recording_store/sqlite_recording_store.hpp"
#include "adapters/run_store/capture_store.hpp"
#include "adapters/run_store/run_layout.hpp"
#include "adapters/run_store/run_metadata.hpp"
#include "adapters/speech_timing/speech_timing.hpp"
#include "adapters/voice_memo/voice_memo.hpp"
#include "application/usecase/capture_result.hpp"
#include "application/usecase/mixed.hpp"
#include "application/usecase/title.hpp"
#include "application/usecase/transcription_concurrency.hpp"
#include "bootstrap/open_chunks.hpp"
#include "bootstrap/output.hpp"
#include "bootstrap/transcriber_assembly.hpp"
#include "common/stop_request.hpp"
#include "common/time.hpp"
#include "platform/effects/effects.hpp"
#include "domain/recording.hpp"
#include "domain/transcription_preset.hpp"
#include "platform/paths/environment.hpp"

namespace vd::bootstrap {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kSlotLifetimeMs = 21'600'000;  // six hours
constexpr std::size_t kRunTranscriptionLimit = 3;
constexpr const char* kCaptureFailureText = "one or more captures failed or were interrupted";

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

// ---------------------------------------------------------------------------------------
// Stopping on a termination signal. SIGINT, SIGTERM and SIGHUP do not end the process where it
// stands: the run stops taking captures, the captures under way fail at once (their children
// killed, their requests ended), every capture keeps its saved audio for a retry, and the
// temporary folders go as on every other path.

extern "C" void on_transcribe_stop_signal(int) { request_stop(); }

void stop_in_order_on_signals() {
  arm_stop_requests();
  struct sigaction action {};
  action.sa_handler = on_transcribe_stop_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    // A signal the process was started with ignored (a background job's SIGINT) stays ignored.
    struct sigaction current {};
    if (::sigaction(signal_number, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
    ::sigaction(signal_number, &action, nullptr);
  }
}

// Set once a stop request has reached a recording: the run then did not cover its audio.
std::atomic<bool> g_recording_stopped{false};

// A run whose recording a stop reached fails, whatever it saved.
Result<void, Error> unless_stopped(Result<void, Error> outcome) {
  if (outcome.ok() && g_recording_stopped.load()) return fail(std::string("the transcription was stopped"));
  return outcome;
}

class StopSignalMonitor final : public ports::InterruptMonitor {
 public:
  bool is_interrupt_requested() override { return stop_requested(); }
};

// What a stop request does to a recording. A recording whose audio is all at hand (an imported
// file, or a range that already lies in the past) is cut into its windows to the end as usual:
// their audio is saved while the stopped transcriber fails them, so a retry finishes the run. A
// live range hears the stop in its wait and ends with one last window of the audio recorded so
// far; what was not yet recorded is not waited for.
class StoppingSession final : public ports::RecordingSession {
 public:
  StoppingSession(std::unique_ptr<ports::RecordingSession> inner, bool hears_stop)
      : inner_(std::move(inner)), hears_stop_(hears_stop) {}

  std::string source_display_name(std::string_view name) const override { return inner_->source_display_name(name); }
  Result<ports::RecordedAudio, ports::RecorderError> capture_wav(domain::ExactDuration start,
                                                                 domain::ExactDuration duration) override {
    return inner_->capture_wav(start, duration);
  }
  Result<domain::ExactDuration, ports::RecorderError> recorded_duration() override {
    return inner_->recorded_duration();
  }
  Result<ports::CaptureBoundary, ports::RecorderError> wait_for_capture_boundary(
      domain::ExactDuration start, const domain::CapturePolicy& policy, const ports::SilenceSettings& silence,
      ports::InterruptMonitor&) override {
    StopSignalMonitor stop;
    ports::NeverInterrupted never;
    auto waited =
        inner_->wait_for_capture_boundary(start, policy, silence, hears_stop_ ? static_cast<ports::InterruptMonitor&>(stop) : never);
    if (stop.is_interrupt_requested()) g_recording_stopped.store(true);
    return waited;
  }

 private:
  std::unique_ptr<ports::RecordingSession> inner_;
  bool hears_stop_;
};

class StoppingRecorder final : public ports::Recorder {
 public:
  StoppingRecorder(ports::Recorder& inner, bool hears_stop) : inner_(inner), hears_stop_(hears_stop) {}
  Result<std::unique_ptr<ports::RecordingSession>, ports::RecorderError> start_recording() override {
    auto started = inner_.start_recording();
    if (!started.ok()) return fail(std::move(started).error());
    return std::unique_ptr<ports::RecordingSession>(
        std::make_unique<StoppingSession>(std::move(*started), hears_stop_));
  }

 private:
  ports::Recorder& inner_;
  bool hears_stop_;
};

// Once a stop is requested, a capture's transcription fails as an ordinary failed capture (never
// one that ends the run or stops calling the transcriber), so the run is saved with that
// capture's audio to retry; captures still queued are not sent at all.
ports::TranscriberError stopped_or(ports::TranscriberError error) {
  if (!stop_requested()) return error;
  return ports::TranscriberError::send_request("the transcription was stopped");
}

class StoppingPrepared final : public ports::PreparedTranscription {
 public:
  explicit StoppingPrepared(std::unique_ptr<ports::PreparedTranscription> inner) : inner_(std::move(inner)) {}
  Result<domain::DiarizedTranscript, ports::TranscriberError> finish(
      const ports::CaptureTranscriptionRequest& request) override {
    if (stop_requested()) return fail(stopped_or({}));
    auto done = inner_->finish(request);
    if (!done.ok()) return fail(stopped_or(std::move(done).error()));
    return done;
  }

 private:
  std::unique_ptr<ports::PreparedTranscription> inner_;
};

class StoppingTranscriber final : public ports::Transcriber {
 public:
  explicit StoppingTranscriber(std::unique_ptr<ports::Transcriber> inner) : inner_(std::move(inner)) {}
  bool supports_capture_preparation() const override { return inner_->supports_capture_preparation(); }
  ports::PreparationResult prepare_capture(const ports::CaptureTranscriptionRequest& request) override {
    if (stop_requested()) return fail(stopped_or({}));
    auto prepared = inner_->prepare_capture(request);
    if (!prepared.ok()) return fail(stopped_or(std::move(prepared).error()));
    if (!*prepared) return prepared;
    return std::unique_ptr<ports::PreparedTranscription>(std::make_unique<StoppingPrepared>(std::move(*prepared)));
  }
  Result<domain::DiarizedTranscript, ports::TranscriberError> transcribe(
      const ports::CaptureTranscriptionRequest& request) override {
    if (stop_requested()) return fail(stopped_or({}));
    auto done = inner_->transcribe(request);
    if (!done.ok()) return fail(stopped_or(std::move(done).error()));
    return done;
  }

 private:
  std::unique_ptr<ports::Transcriber> inner_;
};

// The source's transcriber, wrapped by the echo canceller when its directory holds a snapshot.
Result<std::unique_ptr<ports::Transcriber>, Error> build_source_transcriber(
    const config::Config& config, const SourceExecutionPlan& plan, const adapters::CaptureSessionDirs& dirs,
    const diagnostics::LineLogger& logger, ports::TranscriptionProgressReporter& progress,
    std::shared_ptr<adapters::speech_timing::PaceMeasure> pace_measure = nullptr) {
  auto transcriber = build_transcriber(config, plan, logger, progress, std::move(pace_measure));
  if (!transcriber.ok()) return fail(std::move(transcriber.error()));
  auto wrapped = echo::wrap_saved(std::move(*transcriber), dirs.run_dir / "sources" / plan.source.as_storage_dir_name(),
                                  config.audio_storage_root, platform::effects().environment_snapshot());
  if (!wrapped.ok()) return wrapped;
  return std::unique_ptr<ports::Transcriber>(std::make_unique<StoppingTranscriber>(std::move(*wrapped)));
}

domain::PresetSource preset_source_of(const cli::SourceSpeakerConfig& speakers) {
  if (const auto* f = std::get_if<cli::SourceSpeakerConfig::Fixed>(&speakers.value))
    return domain::PresetSource::fixed(f->speaker_id);
  if (const auto* d = std::get_if<cli::SourceSpeakerConfig::Diarize>(&speakers.value))
    return domain::PresetSource::diarize(d->identification, d->max_speakers, d->output_filter);
  return domain::PresetSource::plain();
}

std::string language_text(config::OutputLanguage l) { return std::string(config::text_of(l)); }

json::Value identification_json(const cli::SourceSpeakerConfig& speakers) {
  auto resolved = resolved_identification(speakers);
  return resolved ? json::to_value(*resolved) : json::Value(nullptr);
}

json::Value keywords_json(const std::vector<std::string>& keywords) {
  json::Array a;
  for (const auto& k : keywords) a.emplace_back(k);
  return json::Value(std::move(a));
}

// The transcription run identifier: prefix, now, "-", process id.
std::string transcription_run_id(std::string_view prefix, std::uint64_t now) {
  return std::string(prefix) + std::to_string(now) + "-" + std::to_string(::getpid());
}

// The capture settings of a run whose recording lasts `recording_duration`.
usecase::CaptureConfig run_capture_config(const config::Config& config, const domain::SpeakerOutputFilter& filter,
                                          domain::ExactDuration recording_duration) {
  usecase::CaptureConfig c = capture_config_from_runtime_config(config, filter);
  c.policy.recording_duration = recording_duration;
  return c;
}

// The session metadata of one source as its plan and capture settings describe it.
ports::CaptureSessionMetadata plan_session_metadata(const config::Config& config, const SourceExecutionPlan& plan,
                                                    const usecase::CaptureConfig& capture,
                                                    std::uint64_t started_at_unix_ms) {
  ports::CaptureSessionMetadata m = usecase::capture_session_metadata(capture, {}, plan.fixed_speaker, started_at_unix_ms);
  m.processing = config.processing_snapshot();
  m.known_speakers = plan.known_speakers;
  m.speaker_identification = plan.identification;
  m.diarization_max_speakers = plan.max_speakers;
  m.speaker_output_filter = plan.output_filter;
  m.initial_speaker_output_filter = plan.output_filter;
  return m;
}

adapters::CaptureAudioCodec opus_codec() {
  adapters::CaptureAudioCodec codec;
  codec.encode = [](const std::vector<std::uint8_t>& wav) -> Result<std::vector<std::uint8_t>, Error> {
    auto r = adapters::audio_codec::encode(wav);
    if (!r.ok()) return fail(r.error().text());
    return std::move(*r);
  };
  codec.read = [](const fs::path& path) -> Result<std::vector<std::uint8_t>, Error> {
    auto r = adapters::audio_codec::read(path);
    if (!r.ok()) return fail(r.error().text());
    return std::move(*r);
  };
  return codec;
}

// The capture source directory: two levels above capture 1's request-state directory.
Result<void, Error> check_capture_source_directory(ports::CaptureStore& store) {
  auto state = store.request_state_directory(1);
  if (!state.ok()) return fail(state.error().text());
  if (*state) {
    const fs::path parent = (*state)->parent_path();
    if (parent.empty() || parent.parent_path().empty()) return fail(std::string("capture source directory is missing"));
  }
  return {};
}

adapters::StartConditionsRequest start_conditions(const config::Config& config,
                                                  const cli::RetroactiveTranscribeCliCommand& command) {
  adapters::StartConditionsRequest r;
  r.processing = config.processing_snapshot();
  r.generation_language = std::string(config::text_of(config.generation_language));
  r.applied_audio_input = json::to_value(command.audio_input);
  r.situation = command.situation;
  r.display_title = command.title;
  r.calendar_event = command.calendar_event;
  r.entered_via_desktop = command.from_desktop;
  return r;
}

// A run from the command line that needs a cloud sign-in nobody has fails before anything of it
// is saved. The desktop checks access itself before it starts a job, and follows the check
// in the run's progress (a keyring prompt among it).
Result<void, Error> check_access_before_run(const config::Config& config,
                                            const cli::RetroactiveTranscribeCliCommand& command) {
  if (command.from_desktop) return {};
  return check_cloud_sign_in(config, command.audio_input);
}

// Creates the run folders and records the run in the report at once, so that whatever fails
// afterwards, the report names the folder that exists; then saves the start conditions.
Result<adapters::CaptureSessionDirs, Error> create_run(const config::Config& config,
                                                             const cli::RetroactiveTranscribeCliCommand& command,
                                                             TranscriptionExecutionReport& report) {
  auto dirs = adapters::create_session_dirs(config.storage_root, config.audio_storage_root);
  if (!dirs.ok()) return fail(dirs.error().text());
  report.run_id = dirs->run_id;
  report.run_dir = dirs->run_dir;
  if (auto saved = dirs->save_start_conditions(start_conditions(config, command)); !saved.ok())
    return fail(std::move(saved).error());
  return std::move(*dirs);
}

Result<adapters::FileTranscriptionProgressReporter, Error> create_progress(
    const config::Config& config, const cli::RetroactiveTranscribeCliCommand& command, const std::string& run_id,
    std::uint64_t sources) {
  std::optional<adapters::FileTranscriptionProgressReporter> reporter;
  if (command.progress_json_path) {
    auto created = adapters::FileTranscriptionProgressReporter::create(*command.progress_json_path, run_id, sources);
    if (!created.ok()) return fail(created.error().message());
    reporter.emplace(std::move(*created));
  } else {
    reporter.emplace(adapters::FileTranscriptionProgressReporter::in_memory(run_id, sources));
  }
  if (auto r = reporter->set_processing(config.processing_snapshot()); !r.ok()) return fail(r.error().message());
  return std::move(*reporter);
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
  auto store = adapters::FileSystemCaptureStore::new_for_source(*in.dirs, in.plan.source);
  if (!store.ok()) return fail(store.error().text());
  if (config.audio_compression_enabled) (*store)->use_compressed_audio(opus_codec());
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

// The single-capture transcription of an imported file; fills `report` as far as it gets. The
// file's audio moves into the run's recorder rather than being copied; `pace_measure`, when
// given, is the speech timing's measure taken on the file's opening while it was decoded.
Result<void, Error> run_audio_file_transcription(const config::Config& base,
                                                 const cli::RetroactiveTranscribeCliCommand& command,
                                                 const cli::TranscribeFileInput& file,
                                                 adapters::voice_memo::ImportedAudio audio,
                                                 const diagnostics::LineLogger& logger,
                                                 TranscriptionExecutionReport& report,
                                                 std::shared_ptr<adapters::speech_timing::PaceMeasure> pace_measure) {
  const config::Config config = base.clone();
  if (auto r = check_access_before_run(config, command); !r.ok()) return r;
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

    auto store = adapters::FileSystemCaptureStore::new_for_source(*dirs, plan.source);
    if (!store.ok()) return fail(store.error().text());
    if (config.audio_compression_enabled) (*store)->use_compressed_audio(opus_codec());
    const domain::ExactDuration duration =
        domain::ExactDuration::from_millis(static_cast<std::uint64_t>(audio.duration.count()));
    usecase::CaptureConfig capture = run_capture_config(config, plan.output_filter, duration);
    capture.store_windows_ahead = true;
    auto transcriber = build_source_transcriber(config, plan, *dirs, file_logger.with_label("transcriber"), *progress,
                                                std::move(pace_measure));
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

std::string no_recorded_audio_text(std::uint64_t from, std::uint64_t to) {
  return "No recorded audio is available for the range: start_unix_ms=" + std::to_string(from) +
         " end_unix_ms=" + std::to_string(to) +
         ". Nothing of the selected sources was recorded then; `zozovezor recorder status` shows what the recorder "
         "is doing.";
}

// Releases the leases and the slot of `owner`; each error becomes a warning text.
std::vector<std::string> release_run(adapters::SqliteRecordingStore& store, const std::string& owner, bool leases) {
  std::vector<std::string> warnings;
  if (leases) {
    if (auto r = store.release_chunk_leases(owner); !r.ok()) warnings.push_back(r.error().text());
  }
  if (auto r = store.release_transcription_slot(owner); !r.ok()) warnings.push_back(r.error().text());
  return warnings;
}

// A completed transcription posts the desktop notification; when it cannot be posted, its
// text joins the warnings and the result stands.
void notify_completion(const config::Config& config, const Result<void, Error>& outcome,
                       std::vector<std::string>& warnings) {
  if (!outcome.ok()) return;
  auto posted = adapters::notify_transcription_completed(config.display_language == config::OutputLanguage::En);
  if (!posted) warnings.push_back(posted.error().text());
}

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
  const Result<void, Error> outcome =
      unless_stopped(execute_retroactive_transcription(config, recording_root, command, range, logger, report));
  std::vector<std::string> warnings = release_run(*store, range.owner_run_id, true);
  notify_completion(config, outcome, warnings);
  return finish_transcription(outcome, report, json, warnings);
}

json::Value file_preview(const config::Config& config, const cli::RetroactiveTranscribeCliCommand& command,
                         const cli::TranscribeFileInput& file, std::uint64_t duration_ms, std::uint64_t end) {
  json::Object o;
  o["audio_file"] = file.audio_file;
  o["audio_input"] = json::to_value(command.audio_input);
  o["duration_ms"] = duration_ms;
  o["from_unix_ms"] = file.recorded_at_unix_ms;
  o["generation_language"] = language_text(config.generation_language);
  o["keywords"] = keywords_json(command.keywords);
  o["pipeline"] = std::string(config::text_of(config.transcription_pipeline));
  o["processing"] = json::to_value(config.processing_snapshot());
  o["requires_execution_recheck"] = true;
  json::Object identification;
  identification["applications"] = json::Array{};
  identification["microphone"] =
      command.audio_input.microphone ? identification_json(*command.audio_input.microphone) : json::Value(nullptr);
  o["resolved_identification"] = json::Value(std::move(identification));
  o["status"] = "preview";
  o["to_unix_ms"] = end;
  o["transcription_language"] = config.transcription_language.text();
  return json::Value(std::move(o));
}

int run_file(const config::Config& config, const fs::path& recording_root,
             const cli::RetroactiveTranscribeCliCommand& command, const cli::TranscribeFileInput& file,
             const diagnostics::LineLogger& logger) {
  const bool json = command.json;
  if (auto r = validate_transcription_settings(config, command); !r.ok())
    return output::failure(json, "invalid_settings", r.error().text, 2);
  // The speech timing's measure of the on-device recognizer's pace runs on the file's opening
  // while the whole file is decoded, instead of holding the first captures back later.
  std::shared_ptr<adapters::speech_timing::PaceMeasure> pace_measure;
  if (!command.dry_run && command.audio_input.microphone &&
      uses_speech_timing(config, resolve_source_execution_plan(domain::TranscriptSource::file(),
                                                               *command.audio_input.microphone))) {
    auto opening =
        adapters::voice_memo::decode_opening(file.audio_file, std::chrono::milliseconds(domain::kTimingProbeMs));
    if (opening.ok() && *opening) {
      pace_measure = std::make_shared<adapters::speech_timing::PaceMeasure>(std::move(**opening),
                                                                           config.transcription_language.code);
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
    std::string text = "Audio file: " + file.audio_file + "\nRange: [" + std::to_string(file.recorded_at_unix_ms) +
                       ", " + std::to_string(end) + ")\nSettings: " + preview.find("audio_input")->to_compact() +
                       "\nPipeline: " + *preview.find("pipeline")->as_string() +
                       "\nKeywords: " + preview.find("keywords")->to_compact() +
                       "\nAPI availability will be checked again during execution.\n";
    if (!output::write_stdout(text)) return 1;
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
                                                  std::move(pace_measure)));
  std::vector<std::string> warnings = release_run(*store, owner, false);
  notify_completion(config, outcome, warnings);
  return finish_transcription(outcome, report, json, warnings);
}

}  // namespace

std::uint64_t slot_expiry(std::uint64_t now_unix_ms, std::uint64_t end_unix_ms) {
  const std::uint64_t base = std::max(now_unix_ms, end_unix_ms);
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  return base > kMax - kSlotLifetimeMs ? kMax : base + kSlotLifetimeMs;
}

std::optional<domain::ResolvedSpeakerCandidates> resolved_identification(const cli::SourceSpeakerConfig& speakers) {
  const auto* d = std::get_if<cli::SourceSpeakerConfig::Diarize>(&speakers.value);
  if (!d) return std::nullopt;
  domain::ResolvedSpeakerCandidates resolved = d->identification.resolve(filter_speakers(d->output_filter));
  if (resolved.is_all()) return std::nullopt;
  return resolved;
}

Result<void, Error> validate_transcription_settings(const config::Config& config,
                                                          const cli::RetroactiveTranscribeCliCommand& command) {
  adapters::FileSystemSpeakerStore store(config.storage_root, config.audio_storage_root);
  auto registered = store.list_samples();
  if (!registered.ok()) return fail(registered.error().text());
  domain::PresetSettings settings;
  settings.microphone_echo_cancellation = command.audio_input.microphone_echo_cancellation;
  if (command.audio_input.microphone) settings.microphone = preset_source_of(*command.audio_input.microphone);
  for (const auto& app : command.audio_input.applications)
    settings.applications.push_back(domain::PresetApplication{app.bundle_id, preset_source_of(app.speaker)});
  settings.keywords = command.keywords;
  settings.processing_location = config.requested;
  settings.cloud_asr_mode = config.cloud_asr_mode.value_or(domain::CloudAsrMode::Quality);
  if (auto r = settings.validate(*registered); !r.ok()) return fail(r.error().message);
  return {};
}

Result<std::vector<domain::RecordingSource>, Error> resolve_retroactive_sources(
    const cli::RetroactiveTranscribeCliCommand& command) {
  std::vector<domain::RecordingSource> sources;
  if (command.audio_input.microphone) sources.push_back(domain::RecordingSource::microphone());
  if (auto r = command.audio_input.validate(); !r.ok()) return fail(r.error().display());
  for (const auto& app : command.audio_input.applications)
    sources.push_back(domain::RecordingSource::application(app.bundle_id));
  if (command.audio_input.microphone_echo_cancellation) {
    for (const auto& id : command.audio_input.microphone_echo_cancellation->reference_applications) {
      domain::RecordingSource reference = domain::RecordingSource::application(id);
      if (std::find(sources.begin(), sources.end(), reference) == sources.end()) sources.push_back(std::move(reference));
    }
  }
  if (sources.empty()) return fail(std::string("at least one retroactive transcription source is required"));
  return sources;
}

json::Value range_preview(const config::Config& config, const cli::RetroactiveTranscribeCliCommand& command,
                          std::uint64_t from_unix_ms, std::uint64_t to_unix_ms, const json::Value& coverage) {
  json::Object o;
  o["audio_input"] = json::to_value(command.audio_input);
  o["coverage"] = coverage;
  o["from_unix_ms"] = from_unix_ms;
  o["generation_language"] = language_text(config.generation_language);
  o["keywords"] = keywords_json(command.keywords);
  o["pipeline"] = std::string(config::text_of(config.transcription_pipeline));
  o["processing"] = json::to_value(config.processing_snapshot());
  o["requires_execution_recheck"] = true;
  json::Array applications;
  for (const auto& app : command.audio_input.applications)
    applications.push_back(json::Value(json::Object{{"bundle_id", app.bundle_id},
                                                    {"identification", identification_json(app.speaker)}}));
  json::Object identification;
  identification["applications"] = std::move(applications);
  identification["microphone"] =
      command.audio_input.microphone ? identification_json(*command.audio_input.microphone) : json::Value(nullptr);
  o["resolved_identification"] = json::Value(std::move(identification));
  o["status"] = "preview";
  o["to_unix_ms"] = to_unix_ms;
  o["transcription_language"] = config.transcription_language.text();
  return json::Value(std::move(o));
}

std::string range_preview_text(const json::Value& preview, bool coverage_complete) {
  auto compact = [&](std::string_view key) {
    const json::Value* v = preview.find(key);
    return v ? v->to_compact() : std::string("null");
  };
  auto text = [&](std::string_view key) {
    const json::Value* v = preview.find(key);
    return v && v->as_string() ? *v->as_string() : compact(key);
  };
  return "Range: [" + compact("from_unix_ms") + ", " + compact("to_unix_ms") + ")\nSettings: " +
         compact("audio_input") + "\nPipeline: " + text("pipeline") + "\nKeywords: " + compact("keywords") +
         "\nRecording coverage: " + (coverage_complete ? "complete" : "incomplete (including open chunks)") +
         "\nRecording coverage and API availability will be checked again during execution.\n";
}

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

Result<void, Error> require_capture_success(bool failed) {
  if (failed) return fail(std::string(kCaptureFailureText));
  return {};
}

int finish_transcription(const Result<void, Error>& outcome, const TranscriptionExecutionReport& report, bool json,
                         const std::vector<std::string>& warnings) {
  const std::uint64_t succeeded = report.progress ? report.progress->succeeded : 0;
  const std::uint64_t failed = report.progress ? report.progress->failed : 0;
  const std::string* failure = outcome.ok() ? nullptr : &outcome.error().text;
  const std::string status =
      !failure ? "completed" : (succeeded > 0 && failed > 0 ? "partial_failure" : "failed");
  for (const std::string& w : warnings) output::write_stderr("warning: " + w + "\n");

  if (json) {
    json::Object o;
    o["error"] = failure ? json::Value(json::Object{{"code", "transcription_failed"}, {"message", *failure}})
                         : json::Value(nullptr);
    o["path"] = report.run_dir ? json::Value(report.run_dir->string()) : json::Value(nullptr);
    o["progress"] = report.progress ? json::to_value(*report.progress) : json::Value(nullptr);
    o["run_id"] = report.run_id ? json::Value(*report.run_id) : json::Value(nullptr);
    o["status"] = status;
    json::Value transcript = nullptr;
    if (report.run_dir) {
      const fs::path path = *report.run_dir / "transcript.jsonl";
      std::error_code ec;
      if (fs::is_regular_file(path, ec)) transcript = path.string();
    }
    o["transcript_path"] = std::move(transcript);
    if (output::value(json::Value(std::move(o))) != 0) return 1;
    return failure ? 1 : 0;
  }
  output::write_stderr(status + ": run=" + report.run_id.value_or("-") + " succeeded=" + std::to_string(succeeded) +
                       " failed=" + std::to_string(failed) + "\n");
  if (report.run_dir) {
    if (!output::write_stdout(report.run_dir->string() + "\n")) return 1;
  }
  if (failure) output::write_stderr(*failure + "\n");
  if (!failure && report.run_dir && !has_speech(*report.run_dir / "transcript.jsonl"))
    output::write_stderr(std::string(kNoSpeechText) + "\n");
  return failure ? 1 : 0;
}

int run_retroactive_transcribe_action(const config::Config& config, const fs::path& recording_root,
                                      cli::RetroactiveTranscribeCliCommand command,
                                      const diagnostics::LineLogger& logger) {
  // A capture window's audio takes tens of megabytes, read, uploaded and freed window after
  // window on the run's threads. A fixed threshold keeps such buffers in mappings given back
  // when freed; glibc's sliding one would move them into the threads' heaps after the first
  // window, where freed windows stay resident and peak memory grows with the range.
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);
  stop_in_order_on_signals();
  // Folders of earlier runs that were killed outright.
  sweep_stale_temporary_directories();
  int code = 0;
  if (const auto* file = std::get_if<cli::TranscribeFileInput>(&command.input)) {
    const cli::TranscribeFileInput input = *file;
    code = run_file(config, recording_root, command, input, logger);
  } else {
    const auto [from, to] = std::get<cli::time_input::Range>(command.input);
    code = run_range(config, recording_root, command, from, to, logger);
  }
  // A run stopped by a signal ends as a cancelled command.
  return code != 0 && stop_requested() ? 130 : code;
}

}  // namespace vd::bootstrap
