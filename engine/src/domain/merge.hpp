#pragma once
// The capture merger: stitches the transcripts of overlapping captures of one source into
// one transcript on the source's timeline. For each new capture it looks for the words of
// the overlap at the end of the pending material, cuts the older text where they begin and
// continues with the new capture's text. Every decision is recorded as an audit entry.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "domain/merge_records.hpp"
#include "domain/speech.hpp"

namespace vd::domain {

// One capture, on the source's timeline, ready to be pushed.
struct CapturedTranscript {
  // Sorted by (start_ms, end_ms), equal keys in transcript order.
  std::vector<MergedTranscriptSegment> segments;
  uint64_t capture_index = 0;
  uint64_t start_ms = 0;  // capture window start
  uint64_t end_ms = 0;    // capture window end

  // Moves a capture-relative transcript onto the source's timeline by `window_start_ms`.
  static CapturedTranscript from_relative(uint64_t capture_index, uint64_t window_start_ms,
                                          uint64_t window_end_ms,
                                          const DiarizedTranscript& transcript);
};

// The result of one push: the pending segments that can no longer change, and the audit
// entry of the overlap decision (none for the first capture or an empty tail).
struct MergeBatch {
  std::vector<MergedTranscriptSegment> segments;
  std::vector<MergeAuditEntry> audit_entries;
};

// The text of one side of the overlap window, character by character. "Characters" are
// Unicode scalar values; a byte that is not part of valid UTF-8 counts as one character
// of its own and is kept byte for byte.
struct NormalizedOverlapRange {
  std::vector<char32_t> normalized_chars;
  // (segment index in the list the range was built from, character index in its text)
  std::vector<std::pair<std::size_t, std::size_t>> positions;
  std::vector<char32_t> raw_chars;
  std::vector<std::size_t> raw_indices;  // index in raw_chars of each normalized character
  std::string raw_text;
  // Byte offset in raw_text of each raw character, plus the end of raw_text.
  std::vector<std::size_t> raw_offsets{0};
  uint64_t start_ms = 0;
  uint64_t end_ms = 0;

  // The raw text of `count` (>= 1) normalized characters from index `start`, with the
  // dropped characters that directly follow them.
  std::string raw_text_from_normalized_range(std::size_t start, std::size_t count) const;
};

// The two lists an accepted match produces.
struct OverlapSplicePlan {
  std::vector<MergedTranscriptSegment> previous_segments;
  std::vector<MergedTranscriptSegment> current_segments;
};

// One merger per source and merge pass; owned by one thread at a time.
struct CaptureMerger {
  // Pending segments a later capture may still cut, in merge order.
  std::vector<MergedTranscriptSegment> segments;
  TranscriptMergePolicy policy;

  // A minimum overlap of 0 is treated as 1: a zero-length match has nothing to place.
  explicit CaptureMerger(TranscriptMergePolicy merge_policy);

  MergeBatch push_capture(CapturedTranscript capture);
};

// The character itself, or nothing when the overlap comparison ignores it (white space,
// punctuation, brackets).
std::optional<char32_t> normalize_character(char32_t c);

NormalizedOverlapRange build_normalized_overlap_range(
    const std::vector<MergedTranscriptSegment>& segments, uint64_t window_start_ms,
    uint64_t window_end_ms);

// Copies of the segments before character `char_index` of segment `segment_index`.
std::vector<MergedTranscriptSegment> keep_segments_before_char(
    const std::vector<MergedTranscriptSegment>& segments, std::size_t segment_index,
    std::size_t char_index);

namespace merge_detail {

// Levenshtein distance of two character sequences (unit costs).
std::size_t levenshtein_distance(const std::vector<char32_t>& a, const std::vector<char32_t>& b);

// One candidate of the alignment search: the last `length` previous characters against
// `length` current characters after `trim` skipped ones.
struct AlignmentCandidate {
  uint64_t length = 0;
  uint64_t trim = 0;
  double ratio = 0.0;
  double similarity = 0.0;
  MergeRejectionReason reason = MergeRejectionReason::AlignmentRatioBelowThreshold;
};

struct AlignmentSearchResult {
  std::optional<AlignmentCandidate> accepted;  // the best accepted candidate
  std::optional<AlignmentCandidate> rejected;  // the best rejected one, when none is accepted
};

AlignmentSearchResult search_alignment(const std::vector<char32_t>& previous,
                                       const std::vector<char32_t>& current,
                                       const TranscriptMergePolicy& policy);

// The lowest alignment ratio `closest_alignment` takes: below it two wordings are not taken
// for the same speech.
inline constexpr double kClosestAlignmentMinRatio = 0.6;

// For wordings of one overlap that differ more than the policy allows: the candidate with the
// highest alignment ratio (the longer on a tie) among lengths of at least half
// `expected_length` (and `min_overlap_chars`), when its ratio reaches
// `kClosestAlignmentMinRatio`. Its similarity is the trigram similarity of its two sides.
std::optional<AlignmentCandidate> closest_alignment(const std::vector<char32_t>& previous,
                                                    const std::vector<char32_t>& current,
                                                    std::size_t expected_length,
                                                    const TranscriptMergePolicy& policy);

}  // namespace merge_detail

}  // namespace vd::domain
