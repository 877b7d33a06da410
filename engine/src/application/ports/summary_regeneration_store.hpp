#pragma once
// Regeneration of a finished run's title, summary and outline from its saved transcript:
// the store opened on one run and its errors.

#include <cstdint>
#include <string>
#include <vector>

#include "application/ports/title_generator.hpp"
#include "common/result.hpp"
#include "domain/merge_records.hpp"

namespace vd::ports {

struct SummaryRegenerationError {
  enum class Kind { Storage, Busy, NotReady, Generation, SummaryExport };

  Kind kind = Kind::Storage;
  std::string cause;  // Storage and SummaryExport: the cause; Generation: the generator's message

  static SummaryRegenerationError storage(std::string c) { return {Kind::Storage, std::move(c)}; }
  static SummaryRegenerationError busy() { return {Kind::Busy, {}}; }
  static SummaryRegenerationError not_ready() { return {Kind::NotReady, {}}; }
  static SummaryRegenerationError generation(std::string m) { return {Kind::Generation, std::move(m)}; }
  static SummaryRegenerationError summary_export(std::string c) { return {Kind::SummaryExport, std::move(c)}; }

  std::string text() const;

  bool operator==(const SummaryRegenerationError&) const = default;
};

struct SummaryRegenerationInput {
  uint64_t started_at_unix_ms = 0;
  std::vector<domain::SourcedTranscriptSegment> segments;  // the final transcript
};

// Opened on one run under its exclusive lock; opening fails with Busy or NotReady.
class SummaryRegenerationStore {
 public:
  virtual ~SummaryRegenerationStore() = default;
  virtual Result<SummaryRegenerationInput, SummaryRegenerationError> input() = 0;
  // Saves title, summary, outline and generation metadata, clears the saved failure reason
  // and re-exports summary.md (SummaryExport when only the export failed).
  virtual Result<void, SummaryRegenerationError> save(const GeneratedTranscriptTitle& generated) = 0;
  // Saves `message` as the run's latest summary failure.
  virtual Result<void, SummaryRegenerationError> record_failure(const std::string& message) = 0;
};

}  // namespace vd::ports
