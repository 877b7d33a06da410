#pragma once
// Sentence-level display timing of a saved conversation, from the local drafts of the same
// time; cached per run and refined as new drafts arrive. The transcript is never changed.

#include "application/ports/transcript_alignment_store.hpp"
#include "common/result.hpp"
#include "domain/transcript_alignment.hpp"

namespace vd::usecase {

inline constexpr uint32_t kTranscriptAlignmentVersion = 1;

// Returns the cached alignment while transcript and drafts are unchanged; otherwise computes
// the cuts against the drafts, merges them into a still valid cache, saves and returns them.
// Without drafts nothing is saved.
Result<domain::TranscriptAlignment, ports::AlignmentError> align_transcript_display(
    ports::TranscriptAlignmentStore& store);

}  // namespace vd::usecase
