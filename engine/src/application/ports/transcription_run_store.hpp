#pragma once
// The write side of the conversation library: renaming a run, deleting it and re-exporting
// its summary.md. Runs are addressed by run id.

#include <filesystem>
#include <string>

#include "application/ports/transcription_list_store.hpp"
#include "common/result.hpp"

namespace vd::ports {

struct TranscriptionRunTitleStoreError {
  enum class Kind {
    InvalidRunId,
    EmptyTitle,
    RunNotFound,
    Active,
    NotCompleted,
    ReadMetadata,
    ParseMetadata,
    WriteMetadata,
    WriteSummary,
  };

  Kind kind = Kind::ReadMetadata;
  std::string cause;  // empty for EmptyTitle

  // The kind's fixed text with the cause.
  std::string text() const;

  bool operator==(const TranscriptionRunTitleStoreError&) const = default;
};

struct TranscriptionRunDeleteStoreError {
  enum class Kind { InvalidRunId, RunNotFound, Active, Delete, Restore };

  Kind kind = Kind::Delete;
  std::string cause;

  std::string text() const;

  bool operator==(const TranscriptionRunDeleteStoreError&) const = default;
};

struct TranscriptionSummaryStoreError {
  enum class Kind { List, Active, NotCompleted, ExportLock, WriteMarkdown };

  Kind kind = Kind::WriteMarkdown;
  std::string cause;                 // all kinds but List
  TranscriptionListStoreError list;  // List only

  static TranscriptionSummaryStoreError from_list(TranscriptionListStoreError e) {
    return {Kind::List, {}, std::move(e)};
  }

  // List: the list store's text unchanged; otherwise the kind's prefix and the cause.
  std::string text() const;

  bool operator==(const TranscriptionSummaryStoreError&) const = default;
};

class TranscriptionRunTitleStore {
 public:
  virtual ~TranscriptionRunTitleStore() = default;
  // `title` is already trimmed; an empty one is refused with EmptyTitle.
  virtual Result<void, TranscriptionRunTitleStoreError> rename_title(const std::string& run_id,
                                                                     const std::string& title) = 0;
};

class TranscriptionRunDeleteStore {
 public:
  virtual ~TranscriptionRunDeleteStore() = default;
  virtual Result<void, TranscriptionRunDeleteStoreError> delete_run(const std::string& run_id) = 0;
};

class TranscriptionSummaryStore {
 public:
  virtual ~TranscriptionSummaryStore() = default;
  // Writes the run's summary.md and returns its path.
  virtual Result<std::filesystem::path, TranscriptionSummaryStoreError> export_summary(const std::string& run_id) = 0;
};

}  // namespace vd::ports
