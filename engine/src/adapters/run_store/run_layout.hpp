#pragma once
// Run identifiers and the directory layout of a transcription run. A run lives twice: under
// the conversation storage (text) root for metadata, transcripts and capture records, and
// under the audio root for captured audio, both at runs/<run id>.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "application/ports/capture_store.hpp"
#include "common/file_lock.hpp"
#include "common/files.hpp"
#include "common/json.hpp"
#include "common/result.hpp"
#include "domain/calendar.hpp"
#include "domain/source.hpp"
#include "domain/transcription_preset.hpp"

namespace vd::adapters {

// What the first metadata.json of a run records about how it was started.
struct StartConditionsRequest {
  json::Value applied_audio_input{};  // the run's applied audio input, as its JSON value
  std::optional<domain::PresetSituation> situation{};
  std::optional<std::string> display_title{};
  std::optional<domain::CalendarEventOrigin> calendar_event{};
  bool entered_via_desktop = false;
  // What the run was asked to be processed with, kept from its start so that a run that fails
  // before its final metadata is retried the same way: the processing choice (the run's
  // "processing") and the generation language ("ja" or "en", start_conditions.generation_language).
  std::optional<domain::ProcessingSnapshot> processing{};
  std::optional<std::string> generation_language{};
};

// A run being recorded. The run lock is held shared for as long as any copy of the handle
// lives (these directories and every capture store of the run).
struct CaptureSessionDirs {
  std::string run_id{};
  std::filesystem::path run_dir{};        // <text root>/runs/<run id>
  std::filesystem::path audio_run_dir{};  // <audio root>/runs/<run id>
  std::shared_ptr<FileLock> run_lock{};

  // Writes the start-conditions document to <run dir>/metadata.json, replacing the file.
  Result<void, FileError> save_start_conditions(const StartConditionsRequest& request) const;
};

// Forms a new run id: local time at creation, UTC offset, process id and a process-wide
// sequence number (YYYYMMDDTHHMMSS_mmm±HHMM-pid-seq).
Result<std::string, ports::CaptureStoreError> current_session_dir_name();

// The first 24 characters of a run id for `unix_ms` seen at `offset_seconds` east of UTC;
// empty when the offset is beyond ±25:59:59 or the local year does not have four digits.
std::optional<std::string> format_run_id_time(std::uint64_t unix_ms, std::int64_t offset_seconds);

// True when `run_id` can name a run folder: one normal path component, no NUL.
bool is_safe_run_id(std::string_view run_id);

// Creates a new run: its id, its shared run lock, then both run folders (0700).
Result<CaptureSessionDirs, ports::CaptureStoreError> create_session_dirs(const std::filesystem::path& text_root,
                                                                          const std::filesystem::path& audio_root);

// The name of capture `n`: "capture-" and at least six zero-padded digits.
std::string capture_stem(std::uint64_t n);

// The audio metadata of a capture (captures/capture-<n>.audio.json).
struct AudioMetadata {
  std::optional<std::uint64_t> capture_start_ms{};
  std::optional<std::uint64_t> duration_ms{};
  std::string relative_path{};

  bool operator==(const AudioMetadata&) const = default;
};
const json::RecordDesc& json_describe(json::Tag<AudioMetadata>);

// The paths of one source inside a run.
struct SessionPaths {
  std::filesystem::path audio_relative_dir{};  // runs/<run id>/sources/<dir>/audios (audio root relative)
  std::filesystem::path audios_dir{};
  std::filesystem::path captures_dir{};
  std::filesystem::path metadata_path{};
  std::filesystem::path transcript_path{};
  std::filesystem::path merge_audit_path{};
  std::string audio_extension = "wav";

  static SessionPaths for_source(const CaptureSessionDirs& dirs, const domain::TranscriptSource& source);

  std::filesystem::path audio_path(std::uint64_t n) const;
  std::filesystem::path capture_path(std::uint64_t n) const;
  std::filesystem::path audio_relative_path(std::uint64_t n) const;
  // The capture's saved audio, as named by its audio metadata when present. A metadata path
  // that does not name this capture's audio in this source is an invalid-data error.
  Result<std::filesystem::path, FileError> existing_audio_path(std::uint64_t n) const;
};

// The sources stored in a run (sources/<dir>/source.json), microphone first, then
// applications by bundle id, then the file source.
Result<std::vector<domain::TranscriptSource>, FileError> stored_source_keys(const std::filesystem::path& run_dir);

// Orders sources as stored_source_keys returns them.
bool transcript_source_less(const domain::TranscriptSource& a, const domain::TranscriptSource& b);

struct RunIdOffset {
  int hours = 0;    // same sign as minutes
  int minutes = 0;

  bool operator==(const RunIdOffset&) const = default;
};

std::optional<std::uint32_t> parse_digits(std::string_view text, std::size_t start, std::size_t end);
std::optional<RunIdOffset> parse_run_id_offset(std::string_view run_id);
std::optional<std::uint64_t> parse_run_id_started_at_unix_ms(std::string_view run_id);

}  // namespace vd::adapters
