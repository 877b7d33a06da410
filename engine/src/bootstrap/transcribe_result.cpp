// How a `transcribe` run ends: its result as a status line and the run folder (or one JSON
// record), the warnings beside it, and the exit code.

#include <filesystem>
#include <string>
#include <system_error>

#include "adapters/conversation_library/failed_captures.hpp"
#include "bootstrap/commands_transcribe.hpp"
#include "bootstrap/output.hpp"
#include "bootstrap/transcribe_notices.hpp"
#include "common/stop_request.hpp"

namespace vd::bootstrap {
namespace {

constexpr const char* kCaptureFailureText = "one or more captures failed or were interrupted";

}  // namespace

Result<void, Error> require_capture_success(bool failed) {
  if (failed) return fail(std::string(kCaptureFailureText));
  return {};
}

int finish_transcription(const Result<void, Error>& outcome, const TranscriptionExecutionReport& report, bool json,
                         const std::vector<std::string>& warnings) {
  std::uint64_t succeeded = report.progress ? report.progress->succeeded : 0;
  std::uint64_t failed = report.progress ? report.progress->failed : 0;
  // The parts as the run's files hold them, counted as the library counts them.
  if (report.run_dir) {
    const auto parts =
        adapters::retry::count_run_parts(*report.run_dir, report.audio_run_dir ? &*report.audio_run_dir : nullptr);
    if (parts.total() > 0) {
      succeeded = parts.saved;
      failed = parts.failed;
    }
  }
  // A run stopped by a signal says so, whatever failed on the way.
  const bool cancelled = stop_requested();
  const std::string cancelled_text = transcription_cancelled_text(report.run_id, outcome.ok());
  const std::string* failure = outcome.ok() ? nullptr : cancelled ? &cancelled_text : &outcome.error().text;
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
      const std::filesystem::path path = *report.run_dir / "transcript.jsonl";
      std::error_code ec;
      if (std::filesystem::is_regular_file(path, ec)) transcript = path.string();
    }
    o["transcript_path"] = std::move(transcript);
    if (cancelled && !failure) output::write_stderr(cancelled_text + "\n");
    if (output::value(json::Value(std::move(o))) != 0) return 1;
    return failure ? 1 : 0;
  }
  output::write_stderr(status + ": run=" + report.run_id.value_or("-") + " succeeded=" + std::to_string(succeeded) +
                       " failed=" + std::to_string(failed) + "\n");
  if (report.run_dir) {
    if (!output::write_stdout(report.run_dir->string() + "\n")) return 1;
  }
  if (failure) output::write_stderr(*failure + "\n");
  if (failure && !cancelled && report.run_dir) {
    if (auto unsaved = unsaved_audio_text(*report.run_dir)) output::write_stderr(*unsaved + "\n");
  }
  if (cancelled && !failure) output::write_stderr(cancelled_text + "\n");
  if (!failure && report.run_dir && !has_speech(*report.run_dir / "transcript.jsonl"))
    output::write_stderr(std::string(kNoSpeechText) + "\n");
  return failure ? 1 : 0;
}

}  // namespace vd::bootstrap
