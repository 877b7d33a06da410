#pragma once
// The retry of a saved run's failed captures, on disk: the run opened under its exclusive run
// lock with its failed captures inventoried, each failed capture's saved audio read back and
// checked, each retried capture saved (or its new failure recorded), and finally every
// capture record merged again into the sources' and the run's transcripts, keeping the user's
// speaker corrections and re-timed splits.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "adapters/conversation_library/failed_captures.hpp"
#include "adapters/conversation_library/regenerate_summary.hpp"
#include "application/ports/transcription_retry_store.hpp"
#include "common/file_lock.hpp"
#include "common/json.hpp"
#include "common/result.hpp"
#include "diagnostics/report.hpp"
#include "domain/language.hpp"
#include "domain/merge_records.hpp"
#include "domain/transcription_preset.hpp"

namespace vd::adapters {

class RetryStore final : public ports::TranscriptionRetryStore {
 public:
  using Error = ports::RetryError;

  // Opens <text root>/runs/<run id> for retry. Busy while anyone else holds the run lock;
  // NotRetryable when the run has no failed capture or its failures cannot be retried; Storage
  // when a saved capture record, the settings or the metadata cannot be read. Nothing is
  // changed on disk.
  static Result<RetryStore, Error> open(const std::filesystem::path& text_root,
                                        const std::filesystem::path& audio_root, const std::string& run_id);

  // The processing settings saved with the run, if any.
  Result<std::optional<domain::ProcessingSnapshot>, Error> processing() const;

  // The language the run's title and summary were generated in ("ja" or "en" as saved), if
  // the run names one: a retried run is summarised in it again.
  std::optional<domain::Language> generation_language() const;

  // The summary side of the run, sharing this store's run lock.
  Result<FileSystemSummaryRegenerationStore, ports::SummaryRegenerationError> summary_store() const;

  R<std::vector<ports::RetryCapture>> captures() override;
  R<std::vector<ports::TranscriptionSourceSettings>> settings() override;
  R<void> begin() override;
  R<ports::RecordedAudio> audio(const ports::RetryCapture& capture) override;
  R<void> save_capture(const ports::RetryCapture& capture, const domain::DiarizedTranscript& transcript) override;
  R<void> record_error(const ports::RetryCapture& capture, const std::string& message) override;
  R<bool> publish() override;

  Result<ports::SummaryRegenerationInput, ports::SummaryRegenerationError> input() override;
  Result<void, ports::SummaryRegenerationError> save(const ports::GeneratedTranscriptTitle& generated) override;
  Result<void, ports::SummaryRegenerationError> record_failure(const std::string& message) override;

 private:
  RetryStore() = default;

  // The inventory entry of a capture handed out by `captures`.
  Result<retry::InventoryCapture*, Error> find(const ports::RetryCapture& capture);
  diagnostics::DiagnosticAttempt capture_attempt(const retry::InventoryCapture& capture) const;
  R<void> write_metadata() const;
  R<bool> publish_steps();

  diagnostics::DiagnosticAttempt attempt_{};
  std::filesystem::path run_dir_{};
  std::filesystem::path audio_run_dir_{};
  std::vector<retry::InventoryCapture> captures_{};  // every capture; `saved` false marks a failed one
  std::vector<ports::TranscriptionSourceSettings> settings_{};
  json::Value metadata_{};
  std::shared_ptr<FileLock> run_lock_{};  // held exclusively while the store or a summary view lives
};

// The final transcript lines after a merge, given the lines it replaces: a merged segment
// with fixed speech that covers old re-timed pieces joining to its text gives way to those
// pieces, and an old line whose speaker the user set ("manual" or "confirmed_voice") lends its
// speaker to each new line inside its time span whose text it contains.
std::vector<json::Value> carry_over_final_lines(const std::vector<domain::SourcedTranscriptSegment>& merged,
                                                const std::vector<json::Value>& old_lines);

}  // namespace vd::adapters
