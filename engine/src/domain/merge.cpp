#include "domain/merge.hpp"

#include <algorithm>
#include <string_view>
#include <unordered_map>

#include "common/text.hpp"

namespace vd::domain {

namespace {

using Segments = std::vector<MergedTranscriptSegment>;
using u128 = unsigned __int128;

// Pseudo code points for bytes outside valid UTF-8: above U+10FFFF, so never dropped and
// never equal to a real character.
constexpr char32_t kMalformedBase = 0x110000;

struct DecodedChar {
  char32_t c;
  std::size_t offset;  // byte offset in the text
  std::size_t length;  // bytes
};

std::vector<DecodedChar> decode_chars(std::string_view text) {
  std::vector<DecodedChar> out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      out.push_back({b, i, 1});
      ++i;
    } else if (auto d = decode_code_point(text.substr(i))) {
      out.push_back({d->code_point, i, d->length});
      i += d->length;
    } else {
      out.push_back({kMalformedBase + b, i, 1});
      ++i;
    }
  }
  return out;
}

// Byte offset of character `k` (k may equal the character count).
std::size_t byte_offset_of(const std::vector<DecodedChar>& chars, std::size_t k,
                           std::size_t text_size) {
  return k < chars.size() ? chars[k].offset : text_size;
}

bool is_dropped(char32_t c) { return !normalize_character(c).has_value(); }

uint64_t duration_of(const MergedTranscriptSegment& s) { return saturating_sub(s.end_ms, s.start_ms); }

// floor((T * k + floor(N / 2)) / N) for a segment of duration T and N characters.
uint64_t scaled_offset(uint64_t duration, std::size_t k, std::size_t n) {
  const u128 num = static_cast<u128>(duration) * k + n / 2;
  return static_cast<uint64_t>(num / n);
}

// Start plus the scaled offset of character k, capped at the segment's end.
uint64_t char_time(const MergedTranscriptSegment& s, std::size_t k, std::size_t n) {
  return std::min(s.end_ms, saturating_add(s.start_ms, scaled_offset(duration_of(s), k, n)));
}

void mark_text_changed(MergedTranscriptSegment& s) {
  if (s.diarization) s.diarization = s.diarization->without_timing();
  if (s.fixed_speech) s.fixed_speech = FixedSpeech::empty();
}

bool any_fixed_speech(const Segments& segments) {
  return std::any_of(segments.begin(), segments.end(),
                     [](const MergedTranscriptSegment& s) { return s.fixed_speech.has_value(); });
}

MergeOverlapRangeSnapshot snapshot_of(const NormalizedOverlapRange& r) {
  MergeOverlapRangeSnapshot s;
  s.start_ms = r.start_ms;
  s.end_ms = r.end_ms;
  s.text = r.raw_text;
  s.normalized_char_count = r.normalized_chars.size();
  return s;
}

MergeOverlapRangeSnapshot empty_snapshot(uint64_t at_ms) {
  MergeOverlapRangeSnapshot s;
  s.start_ms = at_ms;
  s.end_ms = at_ms;
  return s;
}

// Appends `next` to the last segment of `out` when they continue each other (same speaker,
// touching times), else appends it as a segment of its own.
void append_or_join(Segments& out, MergedTranscriptSegment next) {
  if (out.empty() || out.back().speaker_id != next.speaker_id ||
      out.back().end_ms != next.start_ms) {
    out.push_back(std::move(next));
    return;
  }
  MergedTranscriptSegment& last = out.back();
  last.end_ms = next.end_ms;
  last.text += next.text;
  last.speech_turn_joined = last.speech_turn_joined || next.speech_turn_joined;
  if (last.fixed_speech || next.fixed_speech) last.fixed_speech = FixedSpeech::empty();
  if (last.diarization && next.diarization &&
      last.diarization->speaker_scope == next.diarization->speaker_scope) {
    const bool same_turn = last.diarization->capture_turn == next.diarization->capture_turn;
    DiarizationEvidence joined = last.diarization->without_timing();
    if (!same_turn) joined.capture_turn.reset();
    last.diarization = std::move(joined);
  } else {
    last.diarization.reset();
  }
}

// The capture segments after the overlap end `e` (single overlap segment case): segments
// inside the overlap are dropped, one that straddles `e` keeps its characters after it.
void append_after_overlap_end(Segments& out, Segments capture_segments, uint64_t e) {
  for (auto& s : capture_segments) {
    if (s.end_ms <= e) continue;
    if (s.start_ms >= e) {
      append_or_join(out, std::move(s));
      continue;
    }
    // start < e < end, so end - start > 0 and e - start > 0.
    const auto chars = decode_chars(s.text);
    const std::size_t n = chars.size();
    if (n == 0) continue;
    const u128 num = static_cast<u128>(n) * (e - s.start_ms);
    const u128 den = s.end_ms - s.start_ms;
    const std::size_t r = static_cast<std::size_t>(std::min<u128>(n, (num + den - 1) / den));
    if (r >= n) continue;
    MergedTranscriptSegment rest = std::move(s);
    rest.text = rest.text.substr(chars[r].offset);
    rest.start_ms = e;
    mark_text_changed(rest);
    append_or_join(out, std::move(rest));
  }
}

// Merges two time-ordered lists; on equal (start, end) the first list's segment goes first.
Segments merge_by_time(Segments first, Segments second) {
  Segments out;
  out.reserve(first.size() + second.size());
  std::size_t i = 0, j = 0;
  while (i < first.size() && j < second.size()) {
    const auto& a = first[i];
    const auto& b = second[j];
    const bool take_second =
        b.start_ms < a.start_ms || (b.start_ms == a.start_ms && b.end_ms < a.end_ms);
    if (take_second) {
      out.push_back(std::move(second[j++]));
    } else {
      out.push_back(std::move(first[i++]));
    }
  }
  for (; i < first.size(); ++i) out.push_back(std::move(first[i]));
  for (; j < second.size(); ++j) out.push_back(std::move(second[j]));
  return out;
}

std::size_t dropped_count(const std::vector<char32_t>& chars, std::size_t from, std::size_t to) {
  std::size_t n = 0;
  for (std::size_t i = from; i < to; ++i) n += is_dropped(chars[i]) ? 1 : 0;
  return n;
}

// Builds the splice of an accepted candidate (length L, trim t).
OverlapSplicePlan build_splice(const Segments& tail, Segments capture_segments,
                               std::size_t current_overlap_count,
                               const NormalizedOverlapRange& prev,
                               const NormalizedOverlapRange& cur,
                               const merge_detail::AlignmentCandidate& best,
                               uint64_t overlap_end, uint64_t current_end,
                               OverlapTextSource& text_source) {
  const std::size_t np = prev.normalized_chars.size();
  const std::size_t len = best.length;
  const std::size_t trim = best.trim;
  const auto [i, k] = prev.positions[np - len];
  const auto [j, m] = cur.positions[trim];

  OverlapSplicePlan plan;
  plan.previous_segments = keep_segments_before_char(tail, i, k);

  if (current_overlap_count > 1) {
    text_source = OverlapTextSource::CurrentOverlapRange;
    MergedTranscriptSegment head = std::move(capture_segments[j]);
    if (m > 0) {
      const auto chars = decode_chars(head.text);
      const std::size_t n = chars.size();
      const uint64_t s0 = head.start_ms;
      const uint64_t e0 = head.end_ms;
      uint64_t s = std::min(e0, saturating_add(s0, scaled_offset(saturating_sub(e0, s0), m, n)));
      if (s >= e0) s = std::max(s0, saturating_sub(e0, 1));
      head.start_ms = std::max(s0, s);
      head.text = head.text.substr(byte_offset_of(chars, m, head.text.size()));
      mark_text_changed(head);
    }
    plan.current_segments.push_back(std::move(head));
    for (std::size_t x = j + 1; x < capture_segments.size(); ++x) {
      plan.current_segments.push_back(std::move(capture_segments[x]));
    }
    return plan;
  }

  // Exactly one current overlap segment: one spliced segment carries the matched words.
  const MergedTranscriptSegment& overlap_segment = capture_segments[0];
  const std::size_t prev_from = prev.raw_indices[np - len];
  const std::size_t prev_to = prev.raw_chars.size();
  const std::size_t cur_from = cur.raw_indices[trim];
  std::size_t cur_to = cur.raw_indices[trim + len - 1] + 1;
  while (cur_to < cur.raw_chars.size() && is_dropped(cur.raw_chars[cur_to])) ++cur_to;

  bool use_current = true;
  if (best.ratio == 1.0) {
    const std::size_t prev_dropped = dropped_count(prev.raw_chars, prev_from, prev_to);
    const std::size_t cur_dropped = dropped_count(cur.raw_chars, cur_from, cur_to);
    if (cur_dropped != prev_dropped) {
      use_current = cur_dropped > prev_dropped;
    } else {
      use_current = (cur_to - cur_from) >= (prev_to - prev_from);
    }
  }
  text_source =
      use_current ? OverlapTextSource::CurrentOverlapRange : OverlapTextSource::PreviousOverlapRange;

  const std::string rendering =
      use_current ? cur.raw_text.substr(cur.raw_offsets[cur_from],
                                        cur.raw_offsets[cur_to] - cur.raw_offsets[cur_from])
                  : prev.raw_text.substr(prev.raw_offsets[prev_from]);
  const std::string remainder = cur.raw_text.substr(cur.raw_offsets[cur_to]);

  // Cut time in tail segment i (no one-millisecond floor here).
  const MergedTranscriptSegment& cut = tail[i];
  const std::size_t cut_n = decode_chars(cut.text).size();
  uint64_t cut_time = cut.start_ms;
  if (k != 0 && cut_n != 0) cut_time = k >= cut_n ? cut.end_ms : char_time(cut, k, cut_n);

  bool joined = overlap_segment.speech_turn_joined;
  if (!use_current) {
    bool matched_joined = false;
    for (std::size_t x = np - len; x < np; ++x) {
      matched_joined = matched_joined || tail[prev.positions[x].first].speech_turn_joined;
    }
    joined = matched_joined || (!remainder.empty() && overlap_segment.speech_turn_joined);
  }

  MergedTranscriptSegment spliced;
  spliced.speaker_id = overlap_segment.speaker_id;
  spliced.start_ms = cut_time;
  spliced.end_ms = current_end;
  spliced.text = rendering + remainder;
  spliced.speech_turn_joined = joined;
  if (any_fixed_speech(tail) || overlap_segment.fixed_speech) {
    spliced.fixed_speech = FixedSpeech::empty();
  }

  plan.current_segments.push_back(std::move(spliced));
  // When the current range took the overlap segment whole, the spliced segment already holds
  // all of its text.
  if (current_end > overlap_end) capture_segments.erase(capture_segments.begin());
  append_after_overlap_end(plan.current_segments, std::move(capture_segments), overlap_end);
  return plan;
}

}  // namespace

// ---------------------------------------------------------------------------------------

CapturedTranscript CapturedTranscript::from_relative(uint64_t capture_index,
                                                     uint64_t window_start_ms,
                                                     uint64_t window_end_ms,
                                                     const DiarizedTranscript& transcript) {
  CapturedTranscript out;
  out.capture_index = capture_index;
  out.start_ms = window_start_ms;
  out.end_ms = window_end_ms;
  out.segments.reserve(transcript.segments.size());
  for (const TranscriptSegment& s : transcript.segments) {
    MergedTranscriptSegment m = s;
    if (s.fixed_speech) m.fixed_speech = s.fixed_speech->shifted(window_start_ms);
    m.start_ms = saturating_add(s.start_ms, window_start_ms);
    m.end_ms = saturating_add(s.end_ms, window_start_ms);
    out.segments.push_back(std::move(m));
  }
  std::stable_sort(out.segments.begin(), out.segments.end(),
                   [](const MergedTranscriptSegment& a, const MergedTranscriptSegment& b) {
                     return a.start_ms != b.start_ms ? a.start_ms < b.start_ms : a.end_ms < b.end_ms;
                   });
  return out;
}

std::optional<char32_t> normalize_character(char32_t c) {
  if (is_white_space(c)) return std::nullopt;
  if ((c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) ||
      (c >= 0x7B && c <= 0x7E)) {
    return std::nullopt;
  }
  switch (c) {
    case 0x2026:                                           // ellipsis
    case 0x3001: case 0x3002: case 0x3014: case 0x3015:    // 、。〔〕
    case 0x30FB:                                           // ・
    case 0xFF01: case 0xFF08: case 0xFF09: case 0xFF0C:    // ！（），
    case 0xFF0E: case 0xFF1F: case 0xFF3B: case 0xFF3D:    // ．？［］
      return std::nullopt;
    default:
      break;
  }
  if (c >= 0x3008 && c <= 0x3011) return std::nullopt;  // 〈〉《》「」『』【】
  return c;
}

NormalizedOverlapRange build_normalized_overlap_range(const Segments& segments,
                                                      uint64_t window_start_ms,
                                                      uint64_t window_end_ms) {
  NormalizedOverlapRange r;
  r.start_ms = window_start_ms;
  r.end_ms = window_end_ms;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const MergedTranscriptSegment& s = segments[i];
    const uint64_t lo = std::max(window_start_ms, s.start_ms);
    const uint64_t hi = std::min(window_end_ms, s.end_ms);
    if (lo >= hi) continue;  // also rules out end <= start
    const auto chars = decode_chars(s.text);
    const std::size_t n = chars.size();
    if (n == 0) continue;
    const u128 den = s.end_ms - s.start_ms;  // > 0: start <= lo < hi <= end
    const auto first = static_cast<std::size_t>(static_cast<u128>(n) * (lo - s.start_ms) / den);
    const u128 up = (static_cast<u128>(n) * (hi - s.start_ms) + den - 1) / den;
    const auto last = static_cast<std::size_t>(std::min<u128>(n, up));
    if (first >= last) continue;
    for (std::size_t k = first; k < last; ++k) {
      const DecodedChar& ch = chars[k];
      if (!is_dropped(ch.c)) {
        r.normalized_chars.push_back(ch.c);
        r.positions.emplace_back(i, k);
        r.raw_indices.push_back(r.raw_chars.size());
      }
      r.raw_chars.push_back(ch.c);
      r.raw_text.append(s.text, ch.offset, ch.length);
      r.raw_offsets.push_back(r.raw_text.size());
    }
  }
  return r;
}

std::string NormalizedOverlapRange::raw_text_from_normalized_range(std::size_t start,
                                                                   std::size_t count) const {
  if (count == 0 || start + count > raw_indices.size()) return {};
  const std::size_t from = raw_indices[start];
  std::size_t to = raw_indices[start + count - 1] + 1;
  while (to < raw_chars.size() && is_dropped(raw_chars[to])) ++to;
  return raw_text.substr(raw_offsets[from], raw_offsets[to] - raw_offsets[from]);
}

Segments keep_segments_before_char(const Segments& segments, std::size_t segment_index,
                                   std::size_t char_index) {
  const std::size_t upto = std::min(segment_index, segments.size());
  Segments out(segments.begin(), segments.begin() + static_cast<std::ptrdiff_t>(upto));
  if (segment_index >= segments.size() || char_index == 0) return out;
  const MergedTranscriptSegment& s = segments[segment_index];
  const auto chars = decode_chars(s.text);
  const std::size_t n = chars.size();
  if (char_index >= n) {
    out.push_back(s);
    return out;
  }
  MergedTranscriptSegment cut = s;
  cut.text = s.text.substr(0, chars[char_index].offset);
  const uint64_t f = char_time(s, char_index, n);
  cut.end_ms = std::min(s.end_ms, std::max(f, saturating_add(s.start_ms, 1)));
  mark_text_changed(cut);
  out.push_back(std::move(cut));
  return out;
}

// ---------------------------------------------------------------------------------------

namespace {

// The time cut of an overlap whose words could not be aligned: the previous text keeps what
// lies before `cut_ms` and the current text what lies after it, so that the overlap is held
// once. A segment that crosses the cut is split at its time-proportional character, moved on
// to the end of the word it falls in, on both sides alike.
// Text written without spaces (Japanese) is cut at the character itself.
std::size_t word_end_at_or_after(const std::vector<DecodedChar>& chars, std::size_t k) {
  const bool spaced = std::any_of(chars.begin(), chars.end(), [](const DecodedChar& d) { return is_white_space(d.c); });
  if (!spaced) return k;
  while (k < chars.size() && !is_white_space(chars[k].c)) ++k;
  return k;
}

std::size_t cut_char(const MergedTranscriptSegment& s, std::size_t n, uint64_t cut_ms) {
  const u128 den = s.end_ms - s.start_ms;  // > 0: start < cut < end
  return static_cast<std::size_t>(static_cast<u128>(n) * (cut_ms - s.start_ms) / den);
}

void cut_overlap_by_time(Segments& tail, Segments& current, uint64_t cut_ms) {
  Segments kept;
  for (auto& s : tail) {
    if (s.end_ms <= cut_ms) {
      kept.push_back(std::move(s));
      continue;
    }
    if (s.start_ms >= cut_ms) continue;
    const auto chars = decode_chars(s.text);
    const std::size_t k = word_end_at_or_after(chars, cut_char(s, chars.size(), cut_ms));
    if (k == 0) continue;
    if (k < chars.size()) {
      s.text = s.text.substr(0, chars[k].offset);
      s.end_ms = cut_ms;
      mark_text_changed(s);
    }
    kept.push_back(std::move(s));
  }
  tail = std::move(kept);

  Segments rest;
  for (auto& s : current) {
    if (s.start_ms >= cut_ms) {
      rest.push_back(std::move(s));
      continue;
    }
    if (s.end_ms <= cut_ms) continue;
    const auto chars = decode_chars(s.text);
    std::size_t r = word_end_at_or_after(chars, cut_char(s, chars.size(), cut_ms));
    while (r < chars.size() && is_white_space(chars[r].c)) ++r;
    if (r >= chars.size()) continue;
    s.text = s.text.substr(chars[r].offset);
    s.start_ms = cut_ms;
    mark_text_changed(s);
    rest.push_back(std::move(s));
  }
  current = std::move(rest);
}

// Both ranges of one overlap and what the search found in them.
struct Attempt {
  NormalizedOverlapRange prev;
  NormalizedOverlapRange cur;
  uint64_t current_end = 0;  // end of the current range's window
  bool searched = false;     // false: a side had too few characters
  merge_detail::AlignmentSearchResult found;

  bool perfect() const {
    return found.accepted && found.accepted->ratio == 1.0 && found.accepted->similarity == 1.0;
  }
};

// The previous range over [previous_start, overlap_end), the current one over
// [capture_start, current_end), and the alignment search when both have enough characters.
Attempt attempt_overlap(const Segments& tail, const Segments& current_overlap, uint64_t previous_start,
                        uint64_t capture_start, uint64_t overlap_end, uint64_t current_end,
                        const TranscriptMergePolicy& policy) {
  Attempt a;
  a.prev = build_normalized_overlap_range(tail, previous_start, overlap_end);
  a.cur = build_normalized_overlap_range(current_overlap, capture_start, current_end);
  a.current_end = current_end;
  a.searched = a.prev.normalized_chars.size() >= policy.min_overlap_chars &&
               a.cur.normalized_chars.size() >= policy.min_overlap_chars;
  if (a.searched) a.found = merge_detail::search_alignment(a.prev.normalized_chars, a.cur.normalized_chars, policy);
  return a;
}

}  // namespace

CaptureMerger::CaptureMerger(TranscriptMergePolicy merge_policy) : policy(merge_policy) {
  if (policy.min_overlap_chars == 0) policy.min_overlap_chars = 1;
}

MergeBatch CaptureMerger::push_capture(CapturedTranscript capture) {
  MergeBatch batch;
  if (segments.empty()) {
    segments = std::move(capture.segments);
    return batch;
  }

  // Finalized prefix: the leading run that ends by the capture's start.
  std::size_t prefix = 0;
  while (prefix < segments.size() && segments[prefix].end_ms <= capture.start_ms) ++prefix;
  batch.segments.assign(std::make_move_iterator(segments.begin()),
                        std::make_move_iterator(segments.begin() + static_cast<std::ptrdiff_t>(prefix)));
  Segments tail(std::make_move_iterator(segments.begin() + static_cast<std::ptrdiff_t>(prefix)),
                std::make_move_iterator(segments.end()));
  segments.clear();

  if (!tail.empty()) {
    uint64_t tail_end = 0;
    for (const auto& s : tail) tail_end = std::max(tail_end, s.end_ms);
    const uint64_t overlap_end = std::min(capture.end_ms, tail_end);
    std::size_t current_count = 0;
    while (current_count < capture.segments.size() &&
           capture.segments[current_count].start_ms < overlap_end) {
      ++current_count;
    }

    MergeAuditEntry entry;
    entry.capture_index = capture.capture_index;
    if (current_count == 0) {
      entry.previous_overlap_range = empty_snapshot(capture.start_ms);
      entry.current_overlap_range = empty_snapshot(capture.start_ms);
      entry.outcome = MergeAuditOutcome::skipped(MergeSkipReason::NoOverlapRange, 0, 0,
                                                 policy.min_overlap_chars);
    } else {
      const Segments current_overlap(capture.segments.begin(),
                                     capture.segments.begin() + static_cast<std::ptrdiff_t>(current_count));
      // The ranges over the overlap window, cutting segments that cross its bounds by a
      // time-proportional estimate. When speech inside such a segment is uneven (a speech range
      // with short pauses), the estimate misses words and the true alignment (a suffix of the
      // previous text equal to a prefix of the current one) is never tried; a wrong near match
      // or a rejection then doubles text. So when these ranges give no perfect match, the
      // ranges are built again with those segments whole (the previous side reaching back by at
      // most the window's length, which bounds the search), and a perfect match found there is
      // taken when it is longer than any perfect match of the estimated ranges (a short one
      // there may be a repeated word); an imperfect one is not, since extra text on both sides
      // makes longer, misaligned near matches acceptable.
      Attempt attempt = attempt_overlap(tail, current_overlap, capture.start_ms, capture.start_ms,
                                        overlap_end, overlap_end, policy);
      // How many characters the overlap window holds by the estimate: the length a true
      // alignment of differing wordings is near.
      const std::size_t estimated_chars =
          std::min(attempt.prev.normalized_chars.size(), attempt.cur.normalized_chars.size());
      std::optional<Attempt> wide;
      {
        const uint64_t window_ms = saturating_sub(overlap_end, capture.start_ms);
        uint64_t previous_start = capture.start_ms;
        for (const auto& s : tail) {
          if (s.end_ms > capture.start_ms && s.start_ms < overlap_end) {
            previous_start = std::min(previous_start, s.start_ms);
          }
        }
        previous_start = std::max(previous_start, saturating_sub(capture.start_ms, window_ms));
        uint64_t current_end = overlap_end;
        for (const auto& s : current_overlap) current_end = std::max(current_end, s.end_ms);
        if (previous_start < capture.start_ms || current_end > overlap_end) {
          Attempt whole = attempt_overlap(tail, current_overlap, previous_start, capture.start_ms,
                                          overlap_end, current_end, policy);
          if (whole.perfect() &&
              (!attempt.perfect() || whole.found.accepted->length > attempt.found.accepted->length)) {
            attempt = std::move(whole);
          } else {
            wide = std::move(whole);
          }
        }
      }
      // Two recognitions of the same speech rarely agree word for word (the second capture
      // starts without the context the first had). When no candidate passes the thresholds,
      // the alignment of the closest wordings near the estimated overlap length is taken, on
      // the widest ranges; when even those are unlike, the overlap is cut by time. Either way
      // the overlap's words are held once. An overlap with too few characters on a side to
      // compare keeps both sides.
      bool cut_by_time = false;
      bool forced = false;
      if (!attempt.found.accepted) {
        const Attempt& ranges = wide ? *wide : attempt;
        auto closest = merge_detail::closest_alignment(ranges.prev.normalized_chars, ranges.cur.normalized_chars,
                                                       estimated_chars, policy);
        if (closest) {
          Attempt chosen = ranges;
          chosen.searched = true;
          chosen.found = merge_detail::AlignmentSearchResult{closest, std::nullopt};
          attempt = std::move(chosen);
          forced = true;
        } else {
          // Too few characters on a side to tell anything are left as they are.
          cut_by_time = attempt.searched;
        }
      }
      const NormalizedOverlapRange& prev = attempt.prev;
      const NormalizedOverlapRange& cur = attempt.cur;
      entry.previous_overlap_range = snapshot_of(prev);
      entry.current_overlap_range = snapshot_of(cur);
      const uint64_t np = prev.normalized_chars.size();
      const uint64_t nc = cur.normalized_chars.size();
      if (!attempt.searched) {
        entry.outcome = MergeAuditOutcome::skipped(MergeSkipReason::InsufficientNormalizedChars,
                                                   np, nc, policy.min_overlap_chars);
      } else {
        const auto& found = attempt.found;
        if (found.accepted) {
          const auto& best = *found.accepted;
          OverlapTextSource source = OverlapTextSource::CurrentOverlapRange;
          OverlapSplicePlan plan = build_splice(tail, std::move(capture.segments), current_count,
                                                prev, cur, best, overlap_end, attempt.current_end,
                                                source);
          tail = std::move(plan.previous_segments);
          capture.segments = std::move(plan.current_segments);
          // Each entry says what was done: a splice at an alignment that met the thresholds, or
          // at the closest one when none did.
          entry.outcome =
              forced ? MergeAuditOutcome::closest_alignment(best.length, best.ratio, best.similarity, best.trim, source)
                     : MergeAuditOutcome::accepted(best.length, best.ratio, best.similarity, best.trim, source);
        } else {
          const auto& r = *found.rejected;
          entry.outcome =
              MergeAuditOutcome::rejected(r.length, r.ratio, r.similarity, r.trim, r.reason);
        }
      }
      if (cut_by_time) {
        const uint64_t cut_ms = capture.start_ms + saturating_sub(overlap_end, capture.start_ms) / 2;
        cut_overlap_by_time(tail, capture.segments, cut_ms);
        if (const auto* r = std::get_if<MergeAuditOutcome::Rejected>(&entry.outcome.value)) {
          entry.outcome = MergeAuditOutcome::cut_at_middle(r->overlap_chars, r->alignment_ratio, r->trigram_similarity,
                                                           r->current_prefix_trim_chars, r->reason, cut_ms);
        }
      }
    }
    batch.audit_entries.push_back(std::move(entry));
  }

  segments = merge_by_time(std::move(tail), std::move(capture.segments));
  return batch;
}

// ---------------------------------------------------------------------------------------
// Alignment search

namespace merge_detail {

std::size_t levenshtein_distance(const std::vector<char32_t>& a, const std::vector<char32_t>& b) {
  std::vector<std::size_t> prev(b.size() + 1), cur(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) prev[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    cur[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t sub = prev[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
      cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, sub});
    }
    std::swap(prev, cur);
  }
  return prev[b.size()];
}

namespace {

// Bit-parallel edit distance (Myers/Hyyrö, blocks of 64 rows) between a prefix of the
// reversed previous text and a run of current characters read backwards. Reversing both
// sides leaves the edit distance unchanged, and lets every candidate length use the same
// match masks: the pattern of length L is always the first L rows.
class SuffixPrefixDistance {
 public:
  SuffixPrefixDistance(const std::vector<char32_t>& previous, const std::vector<char32_t>& current)
      : words_((previous.size() + 63) / 64), pv_(words_), mv_(words_) {
    std::unordered_map<char32_t, std::size_t> rows;
    const std::size_t np = previous.size();
    for (std::size_t i = 0; i < np; ++i) {
      const char32_t c = previous[np - 1 - i];
      auto [it, inserted] = rows.try_emplace(c, rows.size() + 1);
      if (inserted) peq_.resize((rows.size() + 1) * words_, 0);
      peq_[it->second * words_ + i / 64] |= uint64_t{1} << (i % 64);
    }
    if (peq_.empty()) peq_.resize(words_, 0);
    current_rows_.reserve(current.size());
    for (char32_t c : current) {
      auto it = rows.find(c);
      current_rows_.push_back(it == rows.end() ? 0 : it->second);  // row 0: no match anywhere
    }
  }

  // Distance between the last `len` previous characters and current[from, from + len).
  std::size_t distance(std::size_t from, std::size_t len) {
    const std::size_t blocks = (len + 63) / 64;
    const unsigned top_bit = static_cast<unsigned>((len - 1) % 64);
    std::fill(pv_.begin(), pv_.begin() + static_cast<std::ptrdiff_t>(blocks), ~uint64_t{0});
    std::fill(mv_.begin(), mv_.begin() + static_cast<std::ptrdiff_t>(blocks), 0);
    std::size_t score = len;
    for (std::size_t y = from + len; y-- > from;) {
      const uint64_t* eq_row = &peq_[current_rows_[y] * words_];
      int hin = 1;  // the top row grows by one per text character
      for (std::size_t b = 0; b < blocks; ++b) {
        uint64_t eq = eq_row[b];
        const uint64_t pv = pv_[b];
        const uint64_t mv = mv_[b];
        const uint64_t xv = eq | mv;
        if (hin < 0) eq |= 1;
        const uint64_t xh = (((eq & pv) + pv) ^ pv) | eq;
        uint64_t ph = mv | ~(xh | pv);
        uint64_t mh = pv & xh;
        if (b + 1 == blocks) {
          score += (ph >> top_bit) & 1;
          score -= (mh >> top_bit) & 1;
        }
        const int hout = static_cast<int>(ph >> 63) - static_cast<int>(mh >> 63);
        ph <<= 1;
        mh <<= 1;
        if (hin < 0) {
          mh |= 1;
        } else if (hin > 0) {
          ph |= 1;
        }
        pv_[b] = mh | ~(xv | ph);
        mv_[b] = ph & xv;
        hin = hout;
      }
    }
    return score;
  }

 private:
  std::size_t words_;
  std::vector<uint64_t> peq_;  // row-major match masks, row 0 all zero
  std::vector<std::size_t> current_rows_;
  std::vector<uint64_t> pv_, mv_;
};

// Trigram ids shared by both sides, so that the sets can be counted in flat arrays.
struct TrigramIds {
  std::vector<uint32_t> previous;  // id of the trigram starting at each previous index
  std::vector<uint32_t> current;
  std::size_t count = 0;
};

TrigramIds intern_trigrams(const std::vector<char32_t>& p, const std::vector<char32_t>& c) {
  TrigramIds ids;
  std::unordered_map<uint64_t, uint32_t> table;
  auto intern = [&](const std::vector<char32_t>& s, std::vector<uint32_t>& out) {
    if (s.size() < 3) return;
    out.reserve(s.size() - 2);
    for (std::size_t i = 0; i + 3 <= s.size(); ++i) {
      const uint64_t key = (static_cast<uint64_t>(s[i]) << 42) |
                           (static_cast<uint64_t>(s[i + 1]) << 21) | static_cast<uint64_t>(s[i + 2]);
      auto [it, inserted] = table.try_emplace(key, static_cast<uint32_t>(table.size()));
      out.push_back(it->second);
    }
  };
  intern(p, ids.previous);
  intern(c, ids.current);
  ids.count = table.size();
  return ids;
}

// The distinct trigrams of both sides of one candidate, kept as the length shrinks.
class TrigramSets {
 public:
  explicit TrigramSets(std::size_t ids) : x_(ids, 0), y_(ids, 0) {}

  void reset() {
    std::fill(x_.begin(), x_.end(), 0);
    std::fill(y_.begin(), y_.end(), 0);
    distinct_x_ = distinct_y_ = common_ = 0;
  }
  void add_x(uint32_t id) {
    if (x_[id]++ == 0) {
      ++distinct_x_;
      if (y_[id] > 0) ++common_;
    }
  }
  void add_y(uint32_t id) {
    if (y_[id]++ == 0) {
      ++distinct_y_;
      if (x_[id] > 0) ++common_;
    }
  }
  void remove_x(uint32_t id) {
    if (--x_[id] == 0) {
      --distinct_x_;
      if (y_[id] > 0) --common_;
    }
  }
  void remove_y(uint32_t id) {
    if (--y_[id] == 0) {
      --distinct_y_;
      if (x_[id] > 0) --common_;
    }
  }
  double similarity() const {
    const std::size_t uni = distinct_x_ + distinct_y_ - common_;
    if (uni == 0) return 1.0;
    return static_cast<double>(common_) / static_cast<double>(uni);
  }

 private:
  std::vector<uint32_t> x_, y_;
  std::size_t distinct_x_ = 0, distinct_y_ = 0, common_ = 0;
};

bool is_perfect(const AlignmentCandidate& c) { return c.ratio == 1.0 && c.similarity == 1.0; }

bool beats_accepted(const AlignmentCandidate& n, const AlignmentCandidate& best) {
  const bool np = is_perfect(n), bp = is_perfect(best);
  if (np != bp) return np;
  if (n.length != best.length) return n.length > best.length;
  if (n.ratio != best.ratio) return n.ratio > best.ratio;
  if (n.similarity != best.similarity) return n.similarity > best.similarity;
  return n.trim < best.trim;
}

struct Rejected {
  AlignmentCandidate candidate;
  double shortfall = 0.0;
};

bool beats_rejected(const Rejected& n, const Rejected& best) {
  if (n.shortfall != best.shortfall) return n.shortfall < best.shortfall;
  const auto& a = n.candidate;
  const auto& b = best.candidate;
  if (a.length != b.length) return a.length > b.length;
  if (a.ratio != b.ratio) return a.ratio > b.ratio;
  if (a.similarity != b.similarity) return a.similarity > b.similarity;
  return a.trim < b.trim;
}

}  // namespace

AlignmentSearchResult search_alignment(const std::vector<char32_t>& previous,
                                       const std::vector<char32_t>& current,
                                       const TranscriptMergePolicy& policy) {
  AlignmentSearchResult result;
  const std::size_t np = previous.size();
  const std::size_t nc = current.size();
  const std::size_t min_len = static_cast<std::size_t>(std::max<uint64_t>(policy.min_overlap_chars, 1));
  if (np < min_len || nc < min_len) return result;

  SuffixPrefixDistance lev(previous, current);
  const TrigramIds tri = intern_trigrams(previous, current);
  TrigramSets sets(tri.count);
  std::optional<Rejected> rejected;
  std::optional<AlignmentCandidate>& best = result.accepted;

  const std::size_t max_trim = std::min<std::size_t>(nc, 10);
  for (std::size_t t = 0; t <= max_trim; ++t) {
    const std::size_t l0 = std::min(nc - t, np);
    if (l0 < min_len) continue;
    const double ratio_threshold = std::min(policy.min_alignment_ratio + 0.01 * static_cast<double>(t), 0.9);
    const double similarity_threshold =
        std::min(policy.min_trigram_similarity + 0.01 * static_cast<double>(t), 0.65);

    sets.reset();
    if (l0 >= 3) {
      for (std::size_t x = np - l0; x + 3 <= np; ++x) sets.add_x(tri.previous[x]);
      for (std::size_t y = t; y + 3 <= t + l0; ++y) sets.add_y(tri.current[y]);
    }

    const bool perfect_acceptable = 1.0 >= ratio_threshold && 1.0 >= similarity_threshold;
    auto identical = [&](std::size_t len) {
      return std::equal(previous.end() - static_cast<std::ptrdiff_t>(len), previous.end(),
                        current.begin() + static_cast<std::ptrdiff_t>(t));
    };
    auto perfect = [&](std::size_t len) {
      AlignmentCandidate c;
      c.length = len;
      c.trim = t;
      c.ratio = 1.0;
      c.similarity = 1.0;
      return c;
    };

    for (std::size_t len = l0;; --len) {
      if (best && is_perfect(*best)) {
        // Only a longer perfect match can replace a perfect one.
        if (len <= best->length) break;
        if (perfect_acceptable && identical(len)) best = perfect(len);
      } else if (!best || len >= best->length) {
        AlignmentCandidate c;
        c.length = len;
        c.trim = t;
        const std::size_t dist = lev.distance(t, len);
        c.ratio = 1.0 - static_cast<double>(dist) / static_cast<double>(len);
        c.similarity = sets.similarity();
        const bool ratio_ok = c.ratio >= ratio_threshold;
        const bool similarity_ok = c.similarity >= similarity_threshold;
        if (ratio_ok && similarity_ok) {
          if (!best || beats_accepted(c, *best)) best = c;
        } else if (!best) {
          c.reason = !ratio_ok && !similarity_ok
                         ? MergeRejectionReason::AlignmentAndTrigramSimilarityBelowThreshold
                     : !ratio_ok ? MergeRejectionReason::AlignmentRatioBelowThreshold
                                 : MergeRejectionReason::TrigramSimilarityBelowThreshold;
          Rejected r{c, std::max(0.0, ratio_threshold - c.ratio) +
                            std::max(0.0, similarity_threshold - c.similarity)};
          if (!rejected || beats_rejected(r, *rejected)) rejected = r;
        }
      } else if (perfect_acceptable && identical(len)) {
        // Shorter than the held imperfect match: only a perfect (identical) one wins.
        best = perfect(len);
      }
      if (len == min_len) break;
      if (len >= 3) {
        sets.remove_x(tri.previous[np - len]);
        sets.remove_y(tri.current[t + len - 3]);
      }
    }
  }
  if (!best && rejected) result.rejected = rejected->candidate;
  return result;
}

std::optional<AlignmentCandidate> closest_alignment(const std::vector<char32_t>& previous,
                                                    const std::vector<char32_t>& current,
                                                    std::size_t expected_length,
                                                    const TranscriptMergePolicy& policy) {
  const std::size_t np = previous.size();
  const std::size_t nc = current.size();
  const std::size_t min_len = std::max<std::size_t>(
      {static_cast<std::size_t>(std::max<uint64_t>(policy.min_overlap_chars, 1)), expected_length / 2});
  if (np < min_len || nc < min_len) return std::nullopt;
  SuffixPrefixDistance lev(previous, current);
  std::optional<AlignmentCandidate> best;
  const std::size_t max_trim = std::min<std::size_t>(nc, 10);
  for (std::size_t t = 0; t <= max_trim; ++t) {
    const std::size_t l0 = std::min(nc - t, np);
    for (std::size_t len = l0; len >= min_len; --len) {
      AlignmentCandidate c;
      c.length = len;
      c.trim = t;
      c.ratio = 1.0 - static_cast<double>(lev.distance(t, len)) / static_cast<double>(len);
      c.similarity = 0.0;
      if (!best || c.ratio > best->ratio || (c.ratio == best->ratio && len > best->length)) best = c;
      if (len == min_len) break;
    }
  }
  if (!best || best->ratio < kClosestAlignmentMinRatio) return std::nullopt;
  // The trigram similarity of the chosen candidate, for the audit line.
  const std::vector<char32_t> x(previous.end() - static_cast<std::ptrdiff_t>(best->length), previous.end());
  const std::vector<char32_t> y(current.begin() + static_cast<std::ptrdiff_t>(best->trim),
                                current.begin() + static_cast<std::ptrdiff_t>(best->trim + best->length));
  const TrigramIds ids = intern_trigrams(x, y);
  TrigramSets sets(ids.count);
  for (uint32_t id : ids.previous) sets.add_x(id);
  for (uint32_t id : ids.current) sets.add_y(id);
  best->similarity = sets.similarity();
  return best;
}

}  // namespace merge_detail

}  // namespace vd::domain
