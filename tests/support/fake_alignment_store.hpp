#pragma once
// The stand-in for the TranscriptAlignmentStore port: a run's transcript, cache and drafts in
// memory; saved alignments become the cache. Reading the drafts or saving can be made to fail.

#include <optional>
#include <vector>

#include "application/ports/transcript_alignment_store.hpp"

namespace vd::test {

class FakeAlignmentStore : public ports::TranscriptAlignmentStore {
 public:
  std::vector<domain::SourcedTranscriptSegment> segments;
  std::optional<domain::TranscriptAlignment> cache;
  std::optional<ports::AlignmentDrafts> found;
  std::optional<ports::AlignmentError> drafts_failure;
  std::optional<ports::AlignmentError> save_failure;
  std::vector<domain::TranscriptAlignment> saves;

  R<std::vector<domain::SourcedTranscriptSegment>> transcript() override { return segments; }
  R<std::optional<domain::TranscriptAlignment>> cached() override { return cache; }
  R<std::optional<ports::AlignmentDrafts>> drafts(const std::vector<domain::SourcedTranscriptSegment>&) override {
    if (drafts_failure) return fail(*drafts_failure);
    return found;
  }
  R<void> save(const domain::TranscriptAlignment& a) override {
    saves.push_back(a);
    if (save_failure) return fail(*save_failure);
    cache = a;
    return {};
  }
};

}  // namespace vd::test
