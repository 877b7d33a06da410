#pragma once
// Desktop jobs: engine processes that the desktop starts in the background and watches. A job
// is described by files in the desktop state folder S and by the process table, never by
// memory: the record `S/jobs/<id>.json`, the log `S/<id>.log`, the engine's progress and result
// records beside `S/<id>-progress.json`, and the exit record `S/<id>-exit.json` that a watcher
// thread writes when the process ends. A snapshot reads them all and tells what became of the
// job at that moment.
//
// This header holds the record and its files; `jobs_reader.hpp` reads jobs as they stand and
// `jobs_launcher.hpp` starts them.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop_api/desktop_api.hpp"
#include "common/json.hpp"
#include "common/result.hpp"

namespace desktop::desktop_job {

using vd::adapters::Input;
using vd::adapters::RegisteredVoiceTarget;
using vd::adapters::StartRequest;
using vd::adapters::TranscriptionProgressState;

inline constexpr std::string_view kRunning = "running";
inline constexpr std::string_view kExited = "exited";

// The calendar event a transcription was started from.
struct CalendarJobOrigin {
  std::string key;
  std::string title;
  std::optional<vd::domain::ConversationCandidate> proposal;
  bool operator==(const CalendarJobOrigin&) const = default;
};
const vd::json::RecordDesc& json_describe(vd::json::Tag<CalendarJobOrigin>);

// The job record. On disk `exit_code`, `progress` and `outcome` stay null; a snapshot fills
// them, and `state`, from the job's other files.
struct Job {
  std::string id;
  uint32_t pid = 0;
  std::optional<std::string> identity;
  uint64_t started_at = 0;
  Input input;
  std::optional<StartRequest> request;
  std::optional<CalendarJobOrigin> calendar_event;
  std::string log_path;
  std::string progress_path;
  std::string state;
  std::optional<int32_t> exit_code;
  std::optional<TranscriptionProgressState> progress;
  std::optional<std::string> outcome;
  bool cancellation_requested = false;
  bool operator==(const Job&) const = default;
};
const vd::json::RecordDesc& json_describe(vd::json::Tag<Job>);

// Kinds of job, from the record's input.
bool is_transcription(const Job& job);             // "recording" or "file"
bool is_registered_voice_relabel(const Job& job);  // "relabel" with a registered voice
// The conversation a relabel or retry works on; none for transcriptions.
std::optional<std::string> input_run_id(const Job& job);

// The engine arguments of a registered-voice relabel of run `run_id`.
std::vector<std::string> command_args(const RegisteredVoiceTarget& target, std::string_view run_id);

// A failure of the job files: an operating-system error, or a record that does not read.
struct JobFileError {
  enum class Kind { Io, Json };
  Kind kind = Kind::Io;
  std::string text;
};
// An operating-system failure with its text.
inline JobFileError io_error(std::string text) { return JobFileError{JobFileError::Kind::Io, std::move(text)}; }

// Paths of a job's files.
std::filesystem::path jobs_folder(const std::filesystem::path& state_dir);
std::filesystem::path record_path(const std::filesystem::path& state_dir, std::string_view id);
std::filesystem::path exit_path(const std::filesystem::path& state_dir, std::string_view id);
std::filesystem::path result_path(const std::filesystem::path& progress_path);
// The lock that serialises cancellations of jobs of S across processes.
std::filesystem::path cancel_lock_path(const std::filesystem::path& state_dir);

// Writes the record pretty (two-space indentation, no final line feed) or the exit record
// (an integer, or null for a process ended by a signal): a uniquely named sibling, synced,
// renamed over the target; the file is private (0600).
vd::Result<void, JobFileError> write_json(const std::filesystem::path& path, const Job& job);
vd::Result<void, JobFileError> write_exit(const std::filesystem::path& path, std::optional<int32_t> exit_code);

}  // namespace desktop::desktop_job
