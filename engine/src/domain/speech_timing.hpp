#pragma once
// Speech re-timing: a transcript segment is split at sentence ends, and every sentence whose
// text is found among the on-device recognition pieces of the same audio takes their times.

#include <cstdint>
#include <vector>

#include "domain/speech.hpp"

namespace vd::domain {

// Re-times `segment` against `pieces` (only their text and times are read). Never empty; the
// texts of the result, joined, give back the segment's text. Whenever nothing can be timed
// the result is the unchanged segment alone.
std::vector<TranscriptSegment> retime(const TranscriptSegment& segment, const std::vector<TranscriptSegment>& pieces);

// A copy of `segment` holding the text [start_byte, end_byte) with the given times and a new
// fixed speech: verified with one part over the whole new text, or unverified with no parts.
// Byte offsets must lie on character boundaries within the text.
TranscriptSegment piece(const TranscriptSegment& segment, uint64_t start_byte, uint64_t end_byte, uint64_t start_ms,
                        uint64_t end_ms, bool verified);

}  // namespace vd::domain
