#pragma once
// The stored records of merging: merged segments on a source's timeline, the merge policy,
// the merge-audit lines, and the sourced segments of a run's final transcript.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "common/json.hpp"
#include "domain/fixed_speech.hpp"
#include "domain/source.hpp"
#include "domain/speech.hpp"

namespace vd::domain {

// One utterance of a source's merged transcript: a transcript segment whose times count from
// the start of the source's transcribed audio rather than from its capture's start.
using MergedTranscriptSegment = TranscriptSegment;

struct TranscriptMergePolicy {
  uint64_t min_overlap_chars = 10;
  double min_alignment_ratio = 0.8;
  double min_trigram_similarity = 0.55;

  bool operator==(const TranscriptMergePolicy&) const = default;
};

enum class MergeSkipReason { NoOverlapRange, InsufficientNormalizedChars };
enum class MergeRejectionReason {
  AlignmentRatioBelowThreshold,
  TrigramSimilarityBelowThreshold,
  AlignmentAndTrigramSimilarityBelowThreshold,
};
// Which side's wording was used for the matched words.
enum class OverlapTextSource { PreviousOverlapRange, CurrentOverlapRange };

// What one side of the overlap window held.
struct MergeOverlapRangeSnapshot {
  uint64_t start_ms = 0;
  uint64_t end_ms = 0;
  std::string text;
  uint64_t normalized_char_count = 0;

  bool operator==(const MergeOverlapRangeSnapshot&) const = default;
};

// The variants of a merge decision.
struct MergeAuditAccepted {
  uint64_t overlap_chars = 0;
  double alignment_ratio = 0;
  double trigram_similarity = 0;
  uint64_t current_prefix_trim_chars = 0;
  OverlapTextSource overlap_text_source = OverlapTextSource::PreviousOverlapRange;
  bool operator==(const MergeAuditAccepted&) const = default;
};
struct MergeAuditRejected {
  uint64_t overlap_chars = 0;
  double alignment_ratio = 0;
  double trigram_similarity = 0;
  uint64_t current_prefix_trim_chars = 0;
  MergeRejectionReason reason = MergeRejectionReason::AlignmentRatioBelowThreshold;
  bool operator==(const MergeAuditRejected&) const = default;
};
// No candidate met the thresholds, and the alignment of the closest wordings near the overlap's
// length was taken all the same (two recognitions of one speech rarely agree word for word):
// its figures, below the thresholds.
struct MergeAuditClosestAlignment {
  uint64_t overlap_chars = 0;
  double alignment_ratio = 0;
  double trigram_similarity = 0;
  uint64_t current_prefix_trim_chars = 0;
  OverlapTextSource overlap_text_source = OverlapTextSource::CurrentOverlapRange;
  bool operator==(const MergeAuditClosestAlignment&) const = default;
};
// Even the closest wordings were unlike: the overlap was cut by time at `cut_ms`, the middle of
// its window, the older text keeping what lies before it and the newer what lies after. The
// best rejected candidate's figures say why no alignment was taken.
struct MergeAuditCutAtMiddle {
  uint64_t overlap_chars = 0;
  double alignment_ratio = 0;
  double trigram_similarity = 0;
  uint64_t current_prefix_trim_chars = 0;
  MergeRejectionReason reason = MergeRejectionReason::AlignmentRatioBelowThreshold;
  uint64_t cut_ms = 0;
  bool operator==(const MergeAuditCutAtMiddle&) const = default;
};
struct MergeAuditSkipped {
  MergeSkipReason reason = MergeSkipReason::NoOverlapRange;
  uint64_t previous_normalized_chars = 0;
  uint64_t current_normalized_chars = 0;
  uint64_t required_min_overlap_chars = 0;
  bool operator==(const MergeAuditSkipped&) const = default;
};

struct MergeAuditOutcome {
  using Accepted = MergeAuditAccepted;
  using Rejected = MergeAuditRejected;
  using Skipped = MergeAuditSkipped;
  using ClosestAlignment = MergeAuditClosestAlignment;
  using CutAtMiddle = MergeAuditCutAtMiddle;

  std::variant<Accepted, Rejected, Skipped, ClosestAlignment, CutAtMiddle> value;

  static MergeAuditOutcome accepted(uint64_t overlap_chars, double alignment_ratio, double trigram_similarity,
                                    uint64_t current_prefix_trim_chars, OverlapTextSource source) {
    return {Accepted{overlap_chars, alignment_ratio, trigram_similarity, current_prefix_trim_chars, source}};
  }
  static MergeAuditOutcome rejected(uint64_t overlap_chars, double alignment_ratio, double trigram_similarity,
                                    uint64_t current_prefix_trim_chars, MergeRejectionReason reason) {
    return {Rejected{overlap_chars, alignment_ratio, trigram_similarity, current_prefix_trim_chars, reason}};
  }
  static MergeAuditOutcome closest_alignment(uint64_t overlap_chars, double alignment_ratio, double trigram_similarity,
                                             uint64_t current_prefix_trim_chars, OverlapTextSource source) {
    return {ClosestAlignment{overlap_chars, alignment_ratio, trigram_similarity, current_prefix_trim_chars, source}};
  }
  static MergeAuditOutcome cut_at_middle(uint64_t overlap_chars, double alignment_ratio, double trigram_similarity,
                                         uint64_t current_prefix_trim_chars, MergeRejectionReason reason,
                                         uint64_t cut_ms) {
    return {CutAtMiddle{overlap_chars, alignment_ratio, trigram_similarity, current_prefix_trim_chars, reason, cut_ms}};
  }
  static MergeAuditOutcome skipped(MergeSkipReason reason, uint64_t previous_normalized_chars,
                                   uint64_t current_normalized_chars, uint64_t required_min_overlap_chars) {
    return {Skipped{reason, previous_normalized_chars, current_normalized_chars, required_min_overlap_chars}};
  }

  bool operator==(const MergeAuditOutcome&) const = default;
};

// One merge decision: one line of a source's merge audit.
struct MergeAuditEntry {
  uint64_t capture_index = 0;
  MergeOverlapRangeSnapshot previous_overlap_range;
  MergeOverlapRangeSnapshot current_overlap_range;
  MergeAuditOutcome outcome;

  bool operator==(const MergeAuditEntry&) const = default;
};

// One utterance of a run's final transcript: times are wall-clock Unix milliseconds.
struct SourcedTranscriptSegment {
  std::optional<DiarizationEvidence> diarization;
  std::optional<FixedSpeech> fixed_speech;
  bool speech_turn_joined = false;
  TranscriptSource source;
  std::string speaker_id;
  uint64_t start_ms = 0;
  uint64_t end_ms = 0;
  std::string text;

  // Tags a merged segment with its source and moves its times (fixed speech included)
  // `offset_ms` later, saturating at the largest value.
  static SourcedTranscriptSegment from_merged_with_offset(TranscriptSource source, uint64_t offset_ms,
                                                          const MergedTranscriptSegment& merged);

  bool operator==(const SourcedTranscriptSegment&) const = default;
};

const json::RecordDesc& json_describe(json::Tag<TranscriptMergePolicy>);
const json::EnumDesc& json_describe(json::Tag<MergeSkipReason>);
const json::EnumDesc& json_describe(json::Tag<MergeRejectionReason>);
const json::EnumDesc& json_describe(json::Tag<OverlapTextSource>);
const json::RecordDesc& json_describe(json::Tag<MergeOverlapRangeSnapshot>);
const json::RecordDesc& json_describe(json::Tag<MergeAuditOutcome::Accepted>);
const json::RecordDesc& json_describe(json::Tag<MergeAuditOutcome::Rejected>);
const json::RecordDesc& json_describe(json::Tag<MergeAuditOutcome::Skipped>);
const json::RecordDesc& json_describe(json::Tag<MergeAuditOutcome::ClosestAlignment>);
const json::RecordDesc& json_describe(json::Tag<MergeAuditOutcome::CutAtMiddle>);
const json::UnionDesc& json_describe(json::Tag<MergeAuditOutcome>);
const json::RecordDesc& json_describe(json::Tag<MergeAuditEntry>);
// Also the flattened form: `json::flatten<&Query::segment>("segment")` puts these keys in
// an enclosing object.
const json::RecordDesc& json_describe(json::Tag<SourcedTranscriptSegment>);

}  // namespace vd::domain
