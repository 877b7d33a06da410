#include "domain/speech_timing.hpp"

#include <algorithm>
#include <string_view>
#include <utility>

#include "common/text.hpp"
#include "domain/transcript_alignment.hpp"

namespace vd::domain {

namespace {

constexpr size_t kMaxTimedSegmentChars = 16000;
constexpr size_t kMaxPieceChars = 24000;
constexpr uint64_t kMinimumBlock = 2;
// Timed sentences closer than this join one span.
constexpr uint64_t kJoinGapMs = 700;

struct ByteRange {
  uint64_t start = 0;
  uint64_t end = 0;
};

struct TimedRange {
  uint64_t start_byte = 0;
  uint64_t end_byte = 0;
  uint64_t start_ms = 0;
  uint64_t end_ms = 0;
};

// Sentences end just behind each terminator; the rest after the last one is a sentence too.
std::vector<ByteRange> split_sentences(std::string_view text) {
  std::vector<ByteRange> out;
  uint64_t start = 0;
  size_t offset = 0;
  while (offset < text.size()) {
    const auto d = decode_code_point(text.substr(offset));
    const size_t length = d ? d->length : 1;
    offset += length;
    if (d && is_sentence_terminator(d->code_point)) {
      out.push_back({start, offset});
      start = offset;
    }
  }
  if (start < text.size()) out.push_back({start, text.size()});
  return out;
}

}  // namespace

TranscriptSegment piece(const TranscriptSegment& segment, uint64_t start_byte, uint64_t end_byte, uint64_t start_ms,
                        uint64_t end_ms, bool verified) {
  TranscriptSegment out = segment;
  const uint64_t size = segment.text.size();
  const uint64_t from = std::min(start_byte, size);
  const uint64_t to = std::clamp(end_byte, from, size);
  out.text = segment.text.substr(from, to - from);
  out.start_ms = start_ms;
  out.end_ms = end_ms;
  FixedSpeech fixed = FixedSpeech::empty();
  fixed.bounds_verified = verified;
  if (verified) fixed.parts.push_back(TimedTextPart{0, out.text.size(), start_ms, end_ms, true});
  out.fixed_speech = std::move(fixed);
  return out;
}

std::vector<TranscriptSegment> retime(const TranscriptSegment& segment, const std::vector<TranscriptSegment>& pieces) {
  const std::vector<TranscriptSegment> unchanged{segment};
  const auto a = alignment_chars(segment.text);
  if (a.empty() || a.size() > kMaxTimedSegmentChars) return unchanged;

  std::vector<char32_t> b;
  std::vector<std::pair<uint64_t, uint64_t>> times;
  for (const auto& p : pieces) {
    if (!(segment.start_ms <= p.start_ms && p.start_ms < p.end_ms && p.end_ms <= segment.end_ms)) continue;
    for (const auto& c : alignment_chars(p.text)) {
      b.push_back(c.ch);
      times.emplace_back(p.start_ms, p.end_ms);
      if (b.size() > kMaxPieceChars) return unchanged;
    }
  }

  constexpr size_t kUnmatched = SIZE_MAX;
  std::vector<size_t> partner(a.size(), kUnmatched);
  for (const auto& m : matching_blocks_with_minimum(chars_of(a), b, kMinimumBlock)) {
    for (uint64_t n = 0; n < m.size; ++n) partner[m.a_index + n] = m.b_index + n;
  }

  std::vector<TimedRange> parts;
  std::vector<TimedRange> spans;
  size_t next_char = 0;  // first character of A not yet assigned to a sentence
  for (const auto& sentence : split_sentences(segment.text)) {
    while (next_char < a.size() && a[next_char].start_byte < sentence.start) ++next_char;
    const size_t first = next_char;
    while (next_char < a.size() && a[next_char].end_byte <= sentence.end) ++next_char;
    const size_t last = next_char;  // one past the sentence's last character
    if (first == last) continue;

    bool timed = true;
    for (size_t i = first; i < last && timed; ++i) {
      if (partner[i] == kUnmatched) {
        timed = false;
      } else if (i > first) {
        const size_t x = partner[i];
        const size_t w = partner[i - 1];
        timed = x == w + 1 && times[x].first >= times[w].first && times[x].second >= times[w].second;
      }
    }
    if (!timed) continue;
    const size_t x_first = partner[first];
    const size_t x_last = partner[last - 1];
    // The sentence must begin where a piece begins and end where one ends.
    if (x_first > 0 && times[x_first - 1] == times[x_first]) continue;
    if (x_last + 1 < times.size() && times[x_last + 1] == times[x_last]) continue;
    const uint64_t t = times[x_first].first;
    const uint64_t u = times[x_last].second;
    if (t >= u) continue;
    if (!spans.empty() && t < spans.back().end_ms) continue;

    parts.push_back({a[first].start_byte, a[last - 1].end_byte, t, u});
    // t is never before the last span's end here, so the gap cannot wrap.
    if (!spans.empty() && spans.back().end_byte == sentence.start &&
        saturating_sub(t, spans.back().end_ms) < kJoinGapMs) {
      spans.back().end_byte = sentence.end;
      spans.back().end_ms = u;
    } else {
      spans.push_back({sentence.start, sentence.end, t, u});
    }
  }
  if (spans.empty()) return unchanged;

  std::vector<TranscriptSegment> out;
  uint64_t previous_byte = 0;
  uint64_t previous_ms = segment.start_ms;
  for (const auto& span : spans) {
    if (previous_byte < span.start_byte) {
      out.push_back(piece(segment, previous_byte, span.start_byte, previous_ms, std::max(previous_ms, span.start_ms),
                          false));
    }
    TranscriptSegment timed = piece(segment, span.start_byte, span.end_byte, span.start_ms, span.end_ms, true);
    timed.fixed_speech->parts.clear();
    for (const auto& p : parts) {
      if (p.start_byte >= span.start_byte && p.end_byte <= span.end_byte) {
        timed.fixed_speech->parts.push_back(
            TimedTextPart{p.start_byte - span.start_byte, p.end_byte - span.start_byte, p.start_ms, p.end_ms, true});
      }
    }
    out.push_back(std::move(timed));
    previous_byte = span.end_byte;
    previous_ms = span.end_ms;
  }
  if (previous_byte < segment.text.size()) {
    out.push_back(piece(segment, previous_byte, segment.text.size(), previous_ms,
                        std::max(previous_ms, segment.end_ms), false));
  }
  return out;
}

TimingPlan plan_timing(const TimingInput& input) {
  if (input.speech_ms == 0 || input.timed_out) return TimingPlan::Skip;
  if (!input.pace || input.pace->audio_ms == 0) {
    return input.speech_ms <= kTimingProbeMs ? TimingPlan::Retime : TimingPlan::Probe;
  }
  const TimingPace& pace = *input.pace;
  if (pace.elapsed_ms > pace.audio_ms / kTimingPaceDivisor) return TimingPlan::Skip;
  const unsigned __int128 expected = static_cast<unsigned __int128>(input.speech_ms) * pace.elapsed_ms / pace.audio_ms;
  return expected * 2 <= input.limit_ms ? TimingPlan::Retime : TimingPlan::Skip;
}

uint64_t measuring_limit_ms(uint64_t audio_ms, uint64_t limit_ms) {
  return std::min(limit_ms, std::max(audio_ms / kTimingPaceDivisor, kTimingMeasureFloorMs));
}

}  // namespace vd::domain
