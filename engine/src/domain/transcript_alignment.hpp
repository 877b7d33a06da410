#pragma once
// Display alignment: where each sentence of a final transcript segment begins, timed from the
// local drafts whose text matches there. Also the text normalisation and the block matcher
// that speech re-timing shares.

#include <concepts>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"

namespace vd::domain {

// The six sentence terminators: 。 ！ ？ ! ? .
bool is_sentence_terminator(char32_t c);

// One character of normalised text and the byte range [start_byte, end_byte) of the source
// character that produced it. Characters from one source character share its range.
struct NormalizedChar {
  char32_t ch = 0;
  uint64_t start_byte = 0;
  uint64_t end_byte = 0;

  bool operator==(const NormalizedChar&) const = default;
};

// Keeps the alphanumeric characters of `text` (ASCII letters and digits; non-ASCII Alphabetic
// or numeric ones) in their full lower-case mapping. Malformed bytes are skipped.
std::vector<NormalizedChar> alignment_chars(std::string_view text);

// The characters of `chars`, for the matcher.
std::vector<char32_t> chars_of(std::span<const NormalizedChar> chars);

// a[a_index .. a_index + size) equals b[b_index .. b_index + size).
struct MatchingBlock {
  uint64_t a_index = 0;
  uint64_t b_index = 0;
  uint64_t size = 0;

  bool operator==(const MatchingBlock&) const = default;
};

// Longest-common-block matching: the longest block of a range (first by end in a, then in b)
// is accepted when it has at least `minimum` characters (and, with minimum 2, when a block of
// up to 4 characters occurs once in each side of its range); the ranges before and after it
// are searched in turn. Blocks come back sorted by (a_index, b_index, size). A block is never
// empty, whatever the minimum.
std::vector<MatchingBlock> matching_blocks_with_minimum(std::span<const char32_t> a, std::span<const char32_t> b,
                                                        uint64_t minimum);

struct SentenceCut {
  uint64_t start_byte = 0;
  uint64_t start_ms = 0;

  bool operator==(const SentenceCut&) const = default;
};

struct SegmentAlignment {
  uint64_t index = 0;
  std::vector<SentenceCut> cuts;

  bool operator==(const SegmentAlignment&) const = default;
};

struct TranscriptAlignment {
  uint32_t version = 0;
  std::string input_key;
  std::string draft_key;
  std::vector<SegmentAlignment> segments;

  bool operator==(const TranscriptAlignment&) const = default;
};

const json::RecordDesc& json_describe(json::Tag<SentenceCut>);
const json::RecordDesc& json_describe(json::Tag<SegmentAlignment>);
const json::RecordDesc& json_describe(json::Tag<TranscriptAlignment>);

// A text with its time range: the parts of a segment or draft that alignment reads.
struct TimedTextView {
  std::string_view text;
  uint64_t start_ms = 0;
  uint64_t end_ms = 0;
};

template <class T>
concept TimedTextRecord = requires(const T& t) {
  { t.text } -> std::convertible_to<std::string_view>;
  { t.start_ms } -> std::convertible_to<uint64_t>;
  { t.end_ms } -> std::convertible_to<uint64_t>;
};

template <TimedTextRecord T>
TimedTextView timed_text_view(const T& t) {
  return TimedTextView{t.text, t.start_ms, t.end_ms};
}

// Sentence starts of `segment` found by matching its text against `drafts` (those of the
// segment's own source, in reader order).
std::vector<SentenceCut> sentence_cuts(const TimedTextView& segment, std::span<const TimedTextView> drafts);

template <TimedTextRecord Segment, TimedTextRecord Draft>
std::vector<SentenceCut> sentence_cuts(const Segment& segment, std::span<const Draft> drafts) {
  std::vector<TimedTextView> views;
  views.reserve(drafts.size());
  for (const auto& d : drafts) views.push_back(timed_text_view(d));
  return sentence_cuts(timed_text_view(segment), std::span<const TimedTextView>(views));
}

template <TimedTextRecord Segment, TimedTextRecord Draft>
std::vector<SentenceCut> sentence_cuts(const Segment& segment, const std::vector<Draft>& drafts) {
  return sentence_cuts(segment, std::span<const Draft>(drafts));
}

// One segment as the transcript key sees it.
struct KeyedSegmentView {
  std::string source_key;
  uint64_t start_ms = 0;
  uint64_t end_ms = 0;
  std::string_view text;
};

// SHA-256 (64 lower-case hex digits) of the compact JSON array of [source key, start_ms,
// end_ms, text] of every segment, in order.
std::string input_key(std::span<const KeyedSegmentView> segments);

template <class Segment>
  requires TimedTextRecord<Segment> && requires(const Segment& s) {
    { s.source.key() } -> std::convertible_to<std::string>;
  }
std::string input_key(std::span<const Segment> segments) {
  std::vector<KeyedSegmentView> views;
  views.reserve(segments.size());
  for (const auto& s : segments) views.push_back(KeyedSegmentView{s.source.key(), s.start_ms, s.end_ms, s.text});
  return input_key(std::span<const KeyedSegmentView>(views));
}

template <class Segment>
  requires requires(std::span<const Segment> s) { input_key(s); }
std::string input_key(const std::vector<Segment>& segments) {
  return input_key(std::span<const Segment>(segments));
}

}  // namespace vd::domain
