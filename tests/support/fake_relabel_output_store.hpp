#pragma once
// The stand-in for the RelabelOutputStore port: answers the run's start and its sources' merged
// segments, keeps what was rewritten, and notes each call ("final", "started", "sources",
// "metadata").

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "application/ports/relabel.hpp"

namespace vd::test {

class FakeRelabelOutputStore : public ports::RelabelOutputStore {
 public:
  std::vector<ports::StoredSourceMergedSegments> sources;
  std::optional<std::vector<domain::SourcedTranscriptSegment>> final_segments;
  std::optional<std::optional<std::string>> title;
  std::uint64_t started_at_unix_ms = 1000;
  std::vector<std::string> calls;

  Result<void, ports::RelabelRunStoreError> rewrite_final_segments(
      const std::vector<domain::SourcedTranscriptSegment>& s) override {
    calls.push_back("final");
    final_segments = s;
    return {};
  }
  Result<std::uint64_t, ports::RelabelRunStoreError> read_run_started_at_unix_ms() override {
    calls.push_back("started");
    return started_at_unix_ms;
  }
  Result<std::vector<ports::StoredSourceMergedSegments>, ports::RelabelRunStoreError> read_source_merged_segments()
      override {
    calls.push_back("sources");
    return sources;
  }
  Result<void, ports::RelabelRunStoreError> rewrite_final_metadata_title(
      const std::optional<std::string>& t, const std::optional<std::string>&,
      const std::vector<ports::TranscriptOutlineEntry>&, const ports::TranscriptTitleGenerationMetadata&) override {
    calls.push_back("metadata");
    title = t;
    return {};
  }
};

}  // namespace vd::test
