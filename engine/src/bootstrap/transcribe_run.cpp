#include "bootstrap/transcribe_run.hpp"

#include <unistd.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <utility>

#include "adapters/audio_codec/audio_codec.hpp"
#include "adapters/conversation_library/failed_captures.hpp"
#include "adapters/conversation_library/run_edit.hpp"
#include "adapters/echo_cancellation/echo_cancellation.hpp"
#include "adapters/notification/notification.hpp"
#include "bootstrap/transcribe_stop.hpp"
#include "platform/effects/effects.hpp"

namespace vd::bootstrap {

namespace transcribe {
namespace {

namespace fs = std::filesystem;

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

}  // namespace

std::string transcription_run_id(std::string_view prefix, std::uint64_t now) {
  return std::string(prefix) + std::to_string(now) + "-" + std::to_string(::getpid());
}

usecase::CaptureConfig run_capture_config(const config::Config& config, const domain::SpeakerOutputFilter& filter,
                                          domain::ExactDuration recording_duration) {
  usecase::CaptureConfig c = capture_config_from_runtime_config(config, filter);
  c.policy.recording_duration = recording_duration;
  return c;
}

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

Result<std::unique_ptr<adapters::FileSystemCaptureStore>, Error> open_source_capture_store(
    const config::Config& config, const adapters::CaptureSessionDirs& dirs, const domain::TranscriptSource& source) {
  auto store = adapters::FileSystemCaptureStore::new_for_source(dirs, source);
  if (!store.ok()) return fail(store.error().text());
  if (config.audio_compression_enabled) (*store)->use_compressed_audio(opus_codec());
  return std::move(*store);
}

Result<void, Error> check_capture_source_directory(ports::CaptureStore& store) {
  auto state = store.request_state_directory(1);
  if (!state.ok()) return fail(state.error().text());
  if (*state) {
    const fs::path parent = (*state)->parent_path();
    if (parent.empty() || parent.parent_path().empty()) return fail(std::string("capture source directory is missing"));
  }
  return {};
}

Result<std::unique_ptr<ports::Transcriber>, Error> build_source_transcriber(
    const config::Config& config, const SourceExecutionPlan& plan, const adapters::CaptureSessionDirs& dirs,
    const diagnostics::LineLogger& logger, ports::TranscriptionProgressReporter& progress,
    providers::HeadStart head_start) {
  auto transcriber = build_transcriber(config, plan, logger, progress, std::move(head_start));
  if (!transcriber.ok()) return fail(std::move(transcriber.error()));
  auto wrapped = adapters::echo_cancellation::wrap_saved(
      std::move(*transcriber), dirs.run_dir / "sources" / plan.source.as_storage_dir_name(), config.audio_storage_root,
      platform::effects().environment_snapshot());
  if (!wrapped.ok()) return wrapped;
  return stopping_transcriber(std::move(*wrapped));
}

Result<void, Error> check_access_before_run(const config::Config& config,
                                            const cli::RetroactiveTranscribeCliCommand& command) {
  if (command.from_desktop) return {};
  return check_cloud_sign_in(config, command.audio_input);
}

Result<adapters::CaptureSessionDirs, Error> create_run(const config::Config& config,
                                                       const cli::RetroactiveTranscribeCliCommand& command,
                                                       TranscriptionExecutionReport& report) {
  auto dirs = adapters::create_session_dirs(config.storage_root, config.audio_storage_root);
  if (!dirs.ok()) return fail(dirs.error().text());
  report.run_id = dirs->run_id;
  report.run_dir = dirs->run_dir;
  report.audio_run_dir = dirs->audio_run_dir;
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

void discard_run_without_captures(const config::Config& config, TranscriptionExecutionReport& report,
                                  std::vector<std::string>& warnings) {
  if (!report.run_id || !report.run_dir || adapters::retry::holds_saved_capture(*report.run_dir)) return;
  adapters::FileSystemTranscriptionRunEditor editor(config.storage_root, config.audio_storage_root);
  if (auto deleted = editor.delete_run(*report.run_id); !deleted.ok()) {
    warnings.push_back("the unfinished run " + *report.run_id + " could not be removed: " + deleted.error().text());
    return;
  }
  report.run_id.reset();
  report.run_dir.reset();
  report.audio_run_dir.reset();
}

std::vector<std::string> release_run(adapters::SqliteRecordingStore& store, const std::string& owner, bool leases) {
  std::vector<std::string> warnings;
  if (leases) {
    if (auto r = store.release_chunk_leases(owner); !r.ok()) warnings.push_back(r.error().text());
  }
  if (auto r = store.release_transcription_slot(owner); !r.ok()) warnings.push_back(r.error().text());
  return warnings;
}

void notify_completion(const config::Config& config, const Result<void, Error>& outcome,
                       std::vector<std::string>& warnings) {
  if (!outcome.ok()) return;
  auto posted = adapters::notify_transcription_completed(config.display_language == config::OutputLanguage::En);
  if (!posted) warnings.push_back(posted.error().text());
}

}  // namespace transcribe

namespace {
constexpr std::uint64_t kSlotLifetimeMs = 21'600'000;  // six hours
}  // namespace

std::uint64_t slot_expiry(std::uint64_t now_unix_ms, std::uint64_t end_unix_ms) {
  const std::uint64_t base = std::max(now_unix_ms, end_unix_ms);
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  return base > kMax - kSlotLifetimeMs ? kMax : base + kSlotLifetimeMs;
}

}  // namespace vd::bootstrap
