#pragma once
// The progress record of a transcription run and its reporter, which keeps the record for
// every thread of the run and, given a progress path, replaces the progress file after every
// change so that the desktop can follow the job.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "application/ports/transcriber.hpp"
#include "common/json.hpp"
#include "common/result.hpp"
#include "domain/transcription_preset.hpp"

namespace vd::adapters {

struct TranscriptionProgressState {
  std::optional<domain::ProcessingSnapshot> processing{};
  uint64_t schema_version = 1;
  std::string run_id{};
  uint64_t sources_total = 0;
  uint64_t sources_queue_closed = 0;
  uint64_t queued = 0;
  uint64_t succeeded = 0;
  uint64_t failed = 0;
  bool all_queued = false;
  uint64_t cloud_waiting = 0;
  uint64_t authentication_waiting = 0;
  bool authentication_access_failed = false;
  bool summary_started = false;
  std::optional<std::string> error{};

  bool operator==(const TranscriptionProgressState&) const = default;
};

// Keys in the order above; `processing` and `error` are left out when absent and read as
// absent when null; unknown keys are skipped.
const json::RecordDesc& json_describe(json::Tag<TranscriptionProgressState>);

class FileTranscriptionProgressReporter final : public ports::TranscriptionProgressReporter {
 public:
  using Status = ports::TranscriptionProgressReporter::Status;

  // A reporter that keeps the record in memory only. Records the run's hash as metadata of
  // the current performance span.
  static FileTranscriptionProgressReporter in_memory(std::string run_id, uint64_t sources_total);
  // As `in_memory`, and writes the initial record to `progress_path` at once; fails with
  // that write's error.
  static Result<FileTranscriptionProgressReporter, std::error_code> create(std::filesystem::path progress_path,
                                                                           std::string run_id,
                                                                           uint64_t sources_total);

  // Copies share one record: events raised through any copy reach the same file.
  FileTranscriptionProgressReporter(const FileTranscriptionProgressReporter&) = default;
  FileTranscriptionProgressReporter(FileTranscriptionProgressReporter&&) noexcept = default;
  FileTranscriptionProgressReporter& operator=(const FileTranscriptionProgressReporter&) = default;
  FileTranscriptionProgressReporter& operator=(FileTranscriptionProgressReporter&&) noexcept = default;

  Status set_processing(domain::ProcessingSnapshot snapshot);
  Status record_error(std::string message);
  TranscriptionProgressState snapshot() const;

  Status authentication_started() override;
  // An authentication ended; `access_refused` marks it as ended without access.
  Status authentication_finished(bool access_refused);
  Status authentication_finished() override { return authentication_finished(false); }
  Status authentication_access_failed() override;
  Status cloud_wait_started() override;
  Status cloud_wait_finished() override;
  Status summary_started() override;
  Status capture_queued() override;
  Status capture_succeeded() override;
  Status capture_failed() override;
  Status source_queue_closed() override;

 private:
  struct Shared;
  explicit FileTranscriptionProgressReporter(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

  template <class F>
  Status update(F&& change);

  std::shared_ptr<Shared> shared_;
};

}  // namespace vd::adapters
