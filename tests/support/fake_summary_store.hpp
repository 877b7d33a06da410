#pragma once
// The stand-in for the TranscriptionSummaryStore port: exports a run's summary to
// "/runs/<run id>/summary.md", or answers `failure` when set.

#include <filesystem>
#include <optional>
#include <string>

#include "application/ports/transcription_run_store.hpp"

namespace vd::test {

class FakeSummaryStore : public ports::TranscriptionSummaryStore {
 public:
  std::optional<ports::TranscriptionSummaryStoreError> failure;
  Result<std::filesystem::path, ports::TranscriptionSummaryStoreError> export_summary(
      const std::string& run_id) override {
    if (failure) return fail(*failure);
    return std::filesystem::path("/runs") / run_id / "summary.md";
  }
};

}  // namespace vd::test
