#pragma once
// The stand-in for the SummaryRegenerationStore port: answers the run's `given` input, keeps the
// records saved and the failure messages recorded; each operation can be made to fail.

#include <optional>
#include <string>
#include <vector>

#include "application/ports/summary_regeneration_store.hpp"

namespace vd::test {

class FakeRegenerationStore : public ports::SummaryRegenerationStore {
 public:
  ports::SummaryRegenerationInput given;
  std::optional<ports::SummaryRegenerationError> input_failure;
  std::optional<ports::SummaryRegenerationError> save_failure;
  std::optional<ports::SummaryRegenerationError> record_failure_failure;
  std::vector<ports::GeneratedTranscriptTitle> saved;
  std::vector<std::string> failures;

  Result<ports::SummaryRegenerationInput, ports::SummaryRegenerationError> input() override {
    if (input_failure) return fail(*input_failure);
    return given;
  }
  Result<void, ports::SummaryRegenerationError> save(const ports::GeneratedTranscriptTitle& g) override {
    saved.push_back(g);
    if (save_failure) return fail(*save_failure);
    return {};
  }
  Result<void, ports::SummaryRegenerationError> record_failure(const std::string& message) override {
    failures.push_back(message);
    if (record_failure_failure) return fail(*record_failure_failure);
    return {};
  }
};

}  // namespace vd::test
