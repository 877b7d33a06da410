#pragma once
// The stand-in for the RelabelRunStore port: answers the run's `captures` and keeps what was
// rewritten.

#include <optional>
#include <vector>

#include "application/ports/relabel.hpp"

namespace vd::test {

class FakeRelabelRunStore : public ports::RelabelRunStore {
 public:
  std::vector<ports::StoredRelabelCapture> captures;
  std::optional<std::vector<ports::StoredRelabelCapture>> rewritten;
  std::optional<std::vector<domain::MergedTranscriptSegment>> merged;

  Result<std::vector<ports::StoredRelabelCapture>, ports::RelabelRunStoreError> read_captures() override {
    return captures;
  }
  Result<void, ports::RelabelRunStoreError> rewrite_captures(const std::vector<ports::StoredRelabelCapture>& c) override {
    rewritten = c;
    return {};
  }
  Result<void, ports::RelabelRunStoreError> rewrite_merged_segments(
      const std::vector<domain::MergedTranscriptSegment>& s) override {
    merged = s;
    return {};
  }
};

}  // namespace vd::test
