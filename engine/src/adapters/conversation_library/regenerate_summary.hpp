#pragma once
// The file side of regenerating a finished run's title, summary and outline: the run opened
// under its exclusive run lock, its final transcript handed out, and the result (or why
// generation failed) saved in metadata.json, followed by a fresh summary.md.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "application/ports/summary_regeneration_store.hpp"
#include "common/file_lock.hpp"
#include "common/json.hpp"
#include "common/result.hpp"
#include "domain/language.hpp"
#include "domain/transcription_preset.hpp"

namespace vd::adapters {

class FileSystemSummaryRegenerationStore final : public ports::SummaryRegenerationStore {
 public:
  using Error = ports::SummaryRegenerationError;

  // Opens <root>/runs/<run id>: Busy while another holder has the run lock, NotReady unless
  // the run is completed, Storage when its start time is unknown.
  static Result<FileSystemSummaryRegenerationStore, Error> open(const std::filesystem::path& root,
                                                               const std::string& run_id);
  // A view over a run whose lock the caller already holds (shared with it).
  static FileSystemSummaryRegenerationStore view(std::filesystem::path run_dir, std::shared_ptr<FileLock> run_lock,
                                                 std::uint64_t started_at_unix_ms);

  // The processing settings saved with the run, if any.
  Result<std::optional<domain::ProcessingSnapshot>, Error> processing() const;
  // The language of the run's last title generation, if one was recorded.
  Result<std::optional<domain::Language>, Error> generation_language() const;
  // Replaces <run dir>/metadata.json with `value` (pretty JSON and a line feed).
  static Result<void, Error> write_metadata(const std::filesystem::path& run_dir, const json::Value& value);

  Result<ports::SummaryRegenerationInput, Error> input() override;
  Result<void, Error> save(const ports::GeneratedTranscriptTitle& generated) override;
  Result<void, Error> record_failure(const std::string& message) override;

  const std::filesystem::path& run_dir() const { return run_dir_; }

 private:
  FileSystemSummaryRegenerationStore(std::filesystem::path run_dir, std::shared_ptr<FileLock> run_lock,
                                     std::uint64_t started_at_unix_ms)
      : run_dir_(std::move(run_dir)), run_lock_(std::move(run_lock)), started_at_unix_ms_(started_at_unix_ms) {}

  // Reads metadata.json as an object (empty when missing), applies `edit` and writes it back.
  template <class Edit>
  Result<void, Error> update_metadata(Edit&& edit);

  std::filesystem::path run_dir_;
  std::shared_ptr<FileLock> run_lock_;  // held exclusively while any handle lives
  std::uint64_t started_at_unix_ms_ = 0;
};

}  // namespace vd::adapters
