#pragma once
// Where display alignment reads a run's final transcript, its cached alignment and the local
// drafts of the same time, and where it saves the alignment.

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/result.hpp"
#include "domain/local_draft.hpp"
#include "domain/merge_records.hpp"
#include "domain/source.hpp"
#include "domain/transcript_alignment.hpp"

namespace vd::ports {

// A single message whose display is the message itself.
struct AlignmentError {
  std::string message;

  const std::string& text() const { return message; }

  bool operator==(const AlignmentError&) const = default;
};

// The usable drafts for a transcript: a key identifying the drafts and their revisions, and
// the draft segments of each source.
struct AlignmentDrafts {
  std::string draft_key;
  std::unordered_map<domain::TranscriptSource, std::vector<domain::DraftSegment>> by_source;
};

// Opened on one run under its shared lock.
class TranscriptAlignmentStore {
 public:
  template <class T>
  using R = Result<T, AlignmentError>;

  virtual ~TranscriptAlignmentStore() = default;
  // The final transcript in file order.
  virtual R<std::vector<domain::SourcedTranscriptSegment>> transcript() = 0;
  virtual R<std::optional<domain::TranscriptAlignment>> cached() = 0;
  // None when no usable drafts exist.
  virtual R<std::optional<AlignmentDrafts>> drafts(const std::vector<domain::SourcedTranscriptSegment>& segments) = 0;
  // Refuses when the alignment's input key no longer matches the transcript.
  virtual R<void> save(const domain::TranscriptAlignment& alignment) = 0;
};

}  // namespace vd::ports
