#pragma once
// The command side of the conversation library: listing runs, reading one run's transcript,
// path and details, renaming a run and re-exporting its summary.md.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "application/ports/title_generator.hpp"
#include "application/ports/transcription_list_store.hpp"
#include "application/ports/transcription_run_store.hpp"
#include "common/result.hpp"

namespace vd::usecase {

struct TranscriptCommand {
  struct List {};
  struct Transcript {
    std::string run_id;
    bool absolute_times = false;
  };
  struct Path {
    std::string run_id;
  };
  struct Inspect {
    std::string run_id;
  };

  std::variant<List, Transcript, Path, Inspect> value;
};

// Everything `Inspect` reports about one run.
struct TranscriptionRunDetail {
  ports::TranscriptionListEntry entry;
  std::optional<std::string> summary;
  std::vector<ports::TranscriptOutlineEntry> outline;
  std::filesystem::path path;  // the run directory
  std::vector<std::string> sources;
  std::vector<std::string> relabel_sources;
  bool has_final_transcript = false;
  std::vector<ports::TranscriptionSourceSettings> source_settings;
  // Display names of the speakers named in the source settings, by speaker id.
  std::map<std::string, std::string> speaker_display_names;
  std::optional<std::filesystem::path> final_transcript_path;  // only with a final transcript
  std::vector<ports::TranscriptionAudioFile> audio_files;
  bool has_echo_cancellation = false;
  ports::RunExecutionMetadata execution;
};

struct TranscriptCommandResult {
  struct List {
    std::vector<ports::TranscriptionListEntry> entries;  // newest first
  };
  struct Transcript {
    std::string run_id;
    std::string jsonl;
    std::string text;
  };
  // The run directory, or the summary file of a summary export.
  struct Path {
    std::string run_id;
    std::filesystem::path path;
  };
  struct Inspect {
    TranscriptionRunDetail detail;
  };
  struct Deleted {
    std::string run_id;
  };
  struct Retitled {
    std::string run_id;
    std::string title;  // trimmed
  };

  std::variant<List, Transcript, Path, Inspect, Deleted, Retitled> value;
};

struct TranscriptUseCaseError {
  enum class Kind { Command, Delete, Rename, SummaryExport };

  std::variant<ports::TranscriptionListStoreError, ports::TranscriptionRunDeleteStoreError,
               ports::TranscriptionRunTitleStoreError, ports::TranscriptionSummaryStoreError>
      inner;

  static TranscriptUseCaseError command(ports::TranscriptionListStoreError e) { return {std::move(e)}; }
  static TranscriptUseCaseError delete_failed(ports::TranscriptionRunDeleteStoreError e) { return {std::move(e)}; }
  static TranscriptUseCaseError rename(ports::TranscriptionRunTitleStoreError e) { return {std::move(e)}; }
  static TranscriptUseCaseError summary_export(ports::TranscriptionSummaryStoreError e) { return {std::move(e)}; }

  // The alternatives of `inner` are declared in the order of Kind.
  Kind kind() const { return static_cast<Kind>(inner.index()); }
  // The kind's prefix followed by the store's text.
  std::string text() const;

  bool operator==(const TranscriptUseCaseError&) const = default;
};

template <class T>
using TranscriptUseCaseResult = Result<T, TranscriptUseCaseError>;

TranscriptUseCaseResult<TranscriptCommandResult> run_transcript_command(const TranscriptCommand& command,
                                                                        ports::TranscriptionListStore& store);

// Trims Unicode white space at both ends and renames; the result is Retitled.
TranscriptUseCaseResult<TranscriptCommandResult> rename_transcript_title(const std::string& run_id,
                                                                         const std::string& title,
                                                                         ports::TranscriptionRunTitleStore& store);

// Writes the run's summary.md; the result is Path with the summary file.
TranscriptUseCaseResult<TranscriptCommandResult> export_transcript_summary(const std::string& run_id,
                                                                           ports::TranscriptionSummaryStore& store);

}  // namespace vd::usecase
