#pragma once
// A fast reader for the lines of a final transcript.jsonl. It certifies the common line (one
// flat JSON object, plain strings without escapes, integer times) and picks out the members
// the library needs; any line it cannot certify (escapes, nested segment members, numbers
// with fractions, a repeated key, more than eight other keys, malformed JSON) is left to the
// full JSON reader, which gives the value or the exact error. Whatever it accepts, the full
// reader accepts with the same values.

#include <cstdint>
#include <string_view>

namespace vd::adapters {

struct ScannedSegment {
  // Members that were present; the views point into the scanned line.
  bool has_source = false;
  bool has_speaker = false;
  bool has_text = false;
  bool has_start = false;
  bool has_end = false;
  bool has_nested = false;  // "diarization" or "fixed_speech" present
  std::string_view source;   // set only when the value is a string
  std::string_view speaker;  // "speaker_id", or its older name "speaker"
  std::string_view text;
  std::uint64_t start_ms = 0;
  std::uint64_t end_ms = 0;
  bool speech_turn_joined = false;
  // A member the segment knows held a value of another type than the one scanned for.
  bool odd_type = false;
};

// True when `line` is certainly a valid JSON object whose members read as scanned.
bool scan_segment_line(std::string_view line, ScannedSegment& out);

}  // namespace vd::adapters
