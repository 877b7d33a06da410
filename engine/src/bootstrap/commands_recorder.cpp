#include "bootstrap/commands_recorder.hpp"

#include <malloc.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <variant>

#include "adapters/continuous_recorder/control_socket.hpp"
#include "adapters/continuous_recorder/service.hpp"
#include "adapters/continuous_recorder/source_worker.hpp"
#include "adapters/core_audio_process_tap/process_tap_session.hpp"
#include "adapters/recorder/microphone.hpp"
#include "adapters/recording_store/sqlite_recording_store.hpp"
#include "adapters/recording_suggestion/recording_suggestion.hpp"
#include "bootstrap/open_chunks.hpp"
#include "bootstrap/output.hpp"
#include "common/json.hpp"
#include "diagnostics/report.hpp"

namespace vd::bootstrap {
namespace {

using domain::RecorderControlCommand;
using domain::RecorderControlResponse;
using domain::RecorderSourceState;

// Records the microphone through the sound server's default source, and an application
// through a process tap over its processes' playback streams.
Result<void, adapters::ContinuousRecorderError> run_configured_worker(adapters::SourceWorkerStart start) {
  if (start.source.is_microphone()) {
    adapters::MicrophoneRecorder recorder(start.logger.clone());
    return adapters::run_source_worker(recorder, start.source, std::move(start.display_name),
                                       std::move(start.recording_root), start.retention_ms, start.max_bytes,
                                       start.settings, std::move(start.shared), std::move(start.logger));
  }
  const std::string bundle_id = *start.source.bundle_id();
  if (bundle_id.find('\0') != std::string::npos) {
    const std::string text = "application bundle id contains a NUL byte";
    diagnostics::report(adapters::recording_diagnostic(text, diagnostics::DiagnosticCode::RecordingFailed));
    return fail(adapters::ContinuousRecorderError::worker_failed(adapters::source_label(start.source), text));
  }
  adapters::CoreAudioProcessTapRecorder recorder(bundle_id, start.logger.clone());
  return adapters::run_application_source_worker(
      recorder, start.source, std::move(start.display_name), std::move(start.recording_root), start.retention_ms,
      start.max_bytes, start.settings, std::move(start.shared), std::move(start.logger),
      [bundle_id] { return viduza_dazo_application_is_running(bundle_id.c_str()); });
}

std::optional<ports::DefaultOutputDevice> read_default_output() {
  auto device = adapters::default_output_device();
  if (!device.ok()) return std::nullopt;
  return *device;
}

int run_service(config::RecordingConfig recording, const diagnostics::LineLogger& logger) {
  // Each capture, mixer and worker thread would otherwise get a malloc arena of its own, and
  // their partly used pages add up; these threads allocate little and rarely contend.
  mallopt(M_ARENA_MAX, 2);
  // A chunk's PCM and its encodings take megabytes once a minute. In a mapping of its own each
  // such buffer would be faulted in page by page and given back every minute, which costs more
  // than the chunk's audio itself; kept in the heap and not trimmed, the next chunk's buffers
  // reuse the same pages (a few megabytes stay resident between chunks).
  mallopt(M_MMAP_THRESHOLD, 16 * 1024 * 1024);
  mallopt(M_TRIM_THRESHOLD, 32 * 1024 * 1024);
  diagnostics::state(diagnostics::StateChange::RecordingStarting);
  adapters::ContinuousRecorderService service{
      {std::move(recording.recording_root), recording.retention, recording.max_bytes},
      logger.clone(),
      {std::chrono::seconds(60), std::chrono::seconds(5), recording.audio_compression_enabled},
      run_configured_worker,
      read_default_output};
  auto result = std::move(service).run();
  if (result.ok()) return 0;
  diagnostics::report(diagnostics::DiagnosticCode::RecordingStartFailed);
  output::write_stderr(result.error().text() + "\n");
  return 1;
}

// Why a source records nothing, when it says: "<source label>: <state>: <detail>".
std::optional<std::string> source_problem(const domain::RecorderSourceStatus& entry) {
  const std::string label = adapters::source_label(entry.source);
  return std::visit(
      [&](const auto& state) -> std::optional<std::string> {
        using T = std::decay_t<decltype(state)>;
        if constexpr (std::is_same_v<T, RecorderSourceState::Unavailable>) return label + ": unavailable: " + state.detail;
        else if constexpr (std::is_same_v<T, RecorderSourceState::PermissionRequired>)
          return label + ": permission required: " + state.detail;
        else if constexpr (std::is_same_v<T, RecorderSourceState::Error>) return label + ": error: " + state.detail;
        else if constexpr (std::is_same_v<T, RecorderSourceState::Stopped>) return label + ": stopped";
        else return std::nullopt;
      },
      entry.state.value);
}

// One line per reply kind; the names are the variants' own ("ShuttingDown", "ApplySources").
// A status whose sources do not all record adds one line for each that does not, saying why.
std::string reply_text(const RecorderControlResponse& reply) {
  if (const auto* s = std::get_if<RecorderControlResponse::Status>(&reply.value)) {
    std::string text = "state=" + json::to_debug(s->status.state) + " pid=" + std::to_string(s->status.process_id) +
                       " disk_usage_bytes=" + std::to_string(s->status.disk_usage_bytes) +
                       " max_bytes=" + std::to_string(s->status.max_bytes) + "\n";
    for (const auto& entry : s->status.sources)
      if (auto problem = source_problem(entry)) text += *problem + "\n";
    return text;
  }
  if (const auto* a = std::get_if<RecorderControlResponse::Accepted>(&reply.value)) {
    return "accepted: " + json::to_debug(a->command) + "\n";
  }
  return "error: " + std::get<RecorderControlResponse::Error>(reply.value).message + "\n";
}

int send_control(const std::filesystem::path& root, RecorderControlCommand command, bool json_output) {
  auto reply = adapters::send_recorder_control(root, command);
  if (!reply.ok()) {
    // Nothing listens on the socket: no recorder runs for this profile. One line, so that a
    // loop waiting for the recorder prints one line a try.
    std::string text = reply.error().text();
    if (reply.error().kind == adapters::ContinuousRecorderError::Kind::Connect)
      text += ". " + std::string(kNoRecorderText);
    output::write_stderr(text + "\n");
    return 1;
  }
  const std::string text = json_output ? json::to_pretty(*reply) + "\n" : reply_text(*reply);
  std::string error;
  if (!output::write_stdout(text, &error)) {
    output::report_write_error(error);
    return 1;
  }
  return std::holds_alternative<RecorderControlResponse::Error>(reply->value) ? 1 : 0;
}

}  // namespace

const char* const kNoRecorderText =
    "No recorder is running for this profile: start one with `zozovezor recorder run`, or start recording from "
    "the desktop app.";

bool recorder_listens(const std::filesystem::path& recording_root) {
  auto reply = adapters::send_recorder_control(recording_root, RecorderControlCommand::Status,
                                               {std::chrono::milliseconds(2000), std::chrono::milliseconds(2000)});
  return reply.ok() || reply.error().kind != adapters::ContinuousRecorderError::Kind::Connect;
}

int run_recorder_action(config::RecordingConfig recording, const cli::RecorderCommand& command,
                        const diagnostics::LineLogger& logger) {
  using C = cli::RecorderCommand;
  const std::filesystem::path root = recording.recording_root;
  return std::visit(
      [&](const auto& c) -> int {
        using T = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<T, C::Run>) return run_service(std::move(recording), logger);
        else if constexpr (std::is_same_v<T, C::Status>) return send_control(root, RecorderControlCommand::Status, c.json);
        else if constexpr (std::is_same_v<T, C::ApplySources>) return send_control(root, RecorderControlCommand::ApplySources, true);
        else if constexpr (std::is_same_v<T, C::RequestPermission>)
          return send_control(root, RecorderControlCommand::RequestPermission, false);
        else if constexpr (std::is_same_v<T, C::Pause>) return send_control(root, RecorderControlCommand::Pause, false);
        else if constexpr (std::is_same_v<T, C::Resume>) return send_control(root, RecorderControlCommand::Resume, false);
        else if constexpr (std::is_same_v<T, C::Rotate>) return send_control(root, RecorderControlCommand::Rotate, false);
        else return send_control(root, RecorderControlCommand::Shutdown, false);
      },
      command.value);
}

namespace {

// Writes a recording answer to standard output in one piece: 0, or 1 when the write fails.
int write_recording_answer(const std::string& text) {
  std::string error;
  if (!output::write_stdout(text, &error)) {
    output::report_write_error(error);
    return 1;
  }
  return 0;
}

int run_coverage(const config::RecordingConfig& recording, adapters::SqliteRecordingStore& store,
                 const domain::RecordingRange& range, const cli::RecordingCommand::Coverage& coverage) {
  auto available = store.available_sources(coverage.from_unix_ms, coverage.to_unix_ms);
  if (!available.ok()) {
    output::write_stderr(adapters::store_error_text(available.error(), recording.recording_root) + "\n");
    return 1;
  }
  std::vector<domain::RecordingSource> kept;
  for (const auto& s : *available) {
    const bool keep = coverage.source == cli::SourceChoice::Mixed ||
                      (coverage.source == cli::SourceChoice::Microphone) == s.source.is_microphone();
    if (keep) kept.push_back(s.source);
  }
  if (coverage.finalize_open_chunks) {
    finalize_open_chunks_best_effort(recording.recording_root, coverage.to_unix_ms, kept);
  }
  auto report = store.coverage(range, kept);
  if (!report.ok()) {
    output::write_stderr(adapters::store_error_text(report.error(), recording.recording_root) + "\n");
    return 1;
  }
  if (coverage.json) return write_recording_answer(json::to_pretty(*report) + "\n");
  return write_recording_answer(std::string("coverage=") + (report->is_complete() ? "complete" : "incomplete") +
                                " range=[" + std::to_string(coverage.from_unix_ms) + ", " +
                                std::to_string(coverage.to_unix_ms) + ") sources=" +
                                std::to_string(report->sources.size()) + "\n");
}

int run_suggestions(adapters::SqliteRecordingStore& store, const cli::RecordingCommand::Suggestions& suggestions) {
  auto report =
      adapters::recording_suggestion::suggest_recording_ranges(store, suggestions.from_unix_ms, suggestions.to_unix_ms);
  if (!report.ok()) {
    output::write_stderr(report.error().text() + "\n");
    return 1;
  }
  if (suggestions.json) return write_recording_answer(json::to_pretty(*report) + "\n");
  return write_recording_answer("suggestions=" + std::to_string(report->candidates.size()) + " range=[" +
                                std::to_string(report->analyzed_range.start_unix_ms) + ", " +
                                std::to_string(report->analyzed_range.end_unix_ms) + ")\n");
}

}  // namespace

int run_recording_action(const config::RecordingConfig& recording, const cli::RecordingCommand& command) {
  const auto [from, to] = std::visit([](const auto& c) { return std::pair{c.from_unix_ms, c.to_unix_ms}; },
                                     command.value);
  // The range is checked before the index is opened.
  auto range = domain::RecordingRange::make(from, to);
  if (!range.ok()) {
    output::write_stderr(range.error().text() + "\n");
    return 1;
  }
  auto store = adapters::SqliteRecordingStore::open(recording.recording_root);
  if (!store.ok()) {
    output::write_stderr(adapters::store_error_text(store.error(), recording.recording_root) + "\n");
    return 1;
  }
  if (const auto* coverage = std::get_if<cli::RecordingCommand::Coverage>(&command.value)) {
    return run_coverage(recording, *store, *range, *coverage);
  }
  return run_suggestions(*store, std::get<cli::RecordingCommand::Suggestions>(command.value));
}

}  // namespace vd::bootstrap
