#pragma once
// The failed parts of a saved run: captures whose audio was kept but whose transcription left
// no capture record. Found from what lies on disk (capture records, timing records, audio
// sidecars, failure records, saved audio, run and source metadata) and summarised for the
// library list and a run's details.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "application/ports/transcription_list_store.hpp"
#include "application/ports/transcription_retry_store.hpp"
#include "common/json.hpp"
#include "common/result.hpp"
#include "domain/source.hpp"

namespace vd::adapters::retry {

// One capture found on disk.
struct InventoryCapture {
  domain::TranscriptSource source{};
  std::uint64_t capture_index = 0;
  std::optional<std::uint64_t> capture_start_ms{};  // in its source's recording
  std::optional<std::uint64_t> duration_ms{};
  std::filesystem::path audio_path{};    // need not exist
  std::filesystem::path capture_path{};  // captures/capture-NNNNNN.json
  bool saved = false;                    // the capture record exists

  bool operator==(const InventoryCapture&) const = default;
};

// The parts of a run as its files show them: every capture a source's captures folder names (by
// its record, audio record, timing or failure record). A part is saved when its capture record
// exists and failed otherwise; a failed part is retryable when its audio is kept. Failures the run
// metadata counts beyond those on disk are failed parts without audio. The one count of a run's
// parts: the library list, a run's details and the command's closing line all read it.
struct RunPartCounts {
  std::uint64_t saved = 0;
  std::uint64_t failed = 0;
  std::uint64_t retryable = 0;  // failed parts whose audio is kept; only when audio was looked at

  std::uint64_t total() const { return saved + failed; }
  bool operator==(const RunPartCounts&) const = default;
};
// `audio_run_dir` null: the audio is not looked at, and `retryable` stays 0.
RunPartCounts count_run_parts(const json::Value& run_metadata, const std::filesystem::path& run_dir,
                              const std::filesystem::path* audio_run_dir);
// The same from the run's metadata.json (none or unreadable: counted from the files alone).
RunPartCounts count_run_parts(const std::filesystem::path& run_dir, const std::filesystem::path* audio_run_dir);

// True when the run metadata marks a pending retry or a source that failed in whole or part.
bool has_failures(const json::Value& run_metadata);

// Every capture of every stored source. With `check_audio` the saved audio is listed too,
// so captures with audio but no record at all are found, their length measured and their
// position inferred from their neighbours.
Result<std::vector<InventoryCapture>, ports::RetryError> inventory_with_audio(const std::filesystem::path& run_dir,
                                                                             const std::filesystem::path& audio_run_dir,
                                                                             bool check_audio);

Result<std::optional<ports::TranscriptionFailure>, ports::RetryError> failure_report_with_audio(
    const std::filesystem::path& run_dir, const std::filesystem::path& audio_run_dir, bool check_audio);
// The same for the run metadata given instead of the run's metadata.json.
Result<std::optional<ports::TranscriptionFailure>, ports::RetryError> failure_report_for_metadata(
    const json::Value& run_metadata, const std::filesystem::path& run_dir, const std::filesystem::path& audio_run_dir,
    bool check_audio);

// True when the run metadata is the record a run starts with, never replaced by the final one:
// the run's transcription ended before it finished (its process was killed) or is still going.
bool is_unfinished(const json::Value& run_metadata);

// For the library list: the parts of a run whose transcription ended without finishing and
// whose process is gone (the process its run id names no longer runs), as count_run_parts counts
// them from the captures folders: every capture named there without its capture record is a
// failed part. Nothing while that process runs, when no capture was saved, or for a run that is
// not unfinished.
// With the run's audio folder its saved audio counts as a run's details count it.
std::optional<ports::TranscriptionFailure> unfinished_failure_summary(const json::Value& run_metadata,
                                                                      const std::filesystem::path& run_dir,
                                                                      const std::filesystem::path* audio_run_dir = nullptr);

// True when the run's transcription ended without finishing and the process its run id names is gone.
bool is_abandoned(const json::Value& run_metadata, const std::filesystem::path& run_dir);

// True when some source of the run holds a capture: its saved audio or its transcript record (or
// a captures folder that cannot be read, which may hold one).
bool holds_saved_capture(const std::filesystem::path& run_dir);

// For the library list: a run whose transcription ended without finishing, whose process is gone
// and which saved no capture holds nothing to show or retry (its transcription was killed while
// it started), so it is not listed.
bool abandoned_before_first_capture(const json::Value& run_metadata, const std::filesystem::path& run_dir);

// For a run whose transcription ended without finishing (the caller holds the run's exclusive
// lock, so no process is still at it): the final record it would have written, built from the
// session metadata each source saved when it started, with the history keys of `run_metadata`.
// Every capture whose audio was saved without a capture record counts as a failed part of its
// source. Nothing when no source has its session metadata or no capture was saved.
Result<std::optional<json::Value>, ports::RetryError> unfinished_run_metadata(
    const json::Value& run_metadata, const std::filesystem::path& run_dir, const std::filesystem::path& audio_run_dir);

// True when every source folder that began recording (holds its metadata.json) holds at least
// one capture record and no saved capture audio lacks its record: every capture the run took
// was transcribed. A run with nothing heard is complete only then.
bool every_source_transcribed(const std::filesystem::path& run_dir);

// The report without reading audio, for one run's details.
Result<std::optional<ports::TranscriptionFailure>, ports::TranscriptionListStoreError> metadata_failure_report(
    const std::filesystem::path& run_dir, const std::filesystem::path& audio_run_dir);

// Counts only, from file names and the run metadata, for the library list.
Result<std::optional<ports::TranscriptionFailure>, ports::TranscriptionListStoreError> failure_summary(
    const std::filesystem::path& run_dir);
// The same from the text of the run's metadata.json that the caller has already read (null: the
// run has no such file), so that a listing reads each run's metadata once; with the run's audio
// folder its saved audio counts as the run's details count it.
Result<std::optional<ports::TranscriptionFailure>, ports::TranscriptionListStoreError> failure_summary(
    const std::filesystem::path& run_dir, const std::string* metadata_text,
    const std::filesystem::path* audio_run_dir = nullptr);

}  // namespace vd::adapters::retry
