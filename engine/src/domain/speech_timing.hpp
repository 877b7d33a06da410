#pragma once
// Speech re-timing: a transcript segment is split at sentence ends, and every sentence whose
// text is found among the on-device recognition pieces of the same audio takes their times.

#include <cstdint>
#include <optional>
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

// How fast the on-device recognizer went on one pass: `audio_ms` of audio in `elapsed_ms`.
struct TimingPace {
  uint64_t audio_ms = 0;
  uint64_t elapsed_ms = 0;
  bool operator==(const TimingPace&) const = default;
};

// What is known before the timing pass of one capture.
struct TimingInput {
  uint64_t speech_ms = 0;           // the audio the pass would recognise
  std::optional<TimingPace> pace;   // the latest finished pass of this transcriber, if any
  bool timed_out = false;           // an earlier pass ran out of time
  uint64_t limit_ms = 0;            // the time limit of one pass
  bool operator==(const TimingInput&) const = default;
};

// Probe: time the recognizer on the first `kTimingProbeMs` of the speech before deciding.
// Retime: run the pass. Skip: keep the original bounds, as when timing is unavailable.
enum class TimingPlan { Probe, Retime, Skip };

// Timing is only worth running when the recognizer is at least `kTimingPaceDivisor` times
// faster than the audio (so the pass costs about what recognising the text cost) and the pass
// is expected to end within half its time limit. Before any pace is known, a short pass runs
// as it is and a long one is probed first; once a pass has run out of time, none runs again.
inline constexpr uint64_t kTimingProbeMs = 8'000;
inline constexpr uint64_t kTimingPaceDivisor = 8;
TimingPlan plan_timing(const TimingInput& input);

// The time limit of a pass that measures the pace (no pace known yet) over `audio_ms`: as long
// as a recognizer that keeps pace may take, but at least `kTimingMeasureFloorMs` for its start,
// and never more than `limit_ms`. A pass still running then shows the recognizer too slow.
inline constexpr uint64_t kTimingMeasureFloorMs = 1'000;
uint64_t measuring_limit_ms(uint64_t audio_ms, uint64_t limit_ms);

}  // namespace vd::domain
