#include "domain/transcript_alignment.hpp"

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <unordered_map>
#include <utility>

#include "common/hash.hpp"
#include "common/text.hpp"

namespace vd::domain {

namespace {

// Segment and draft texts beyond these normalised lengths get no cuts.
constexpr size_t kMaxSegmentChars = 16000;
constexpr size_t kMaxDraftChars = 24000;
constexpr uint64_t kCutMinimum = 3;

bool is_alphanumeric(char32_t c) {
  if (c < 0x80) {
    return (c >= U'0' && c <= U'9') || (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z');
  }
  const auto cp = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(cp, UCHAR_ALPHABETIC)) return true;
  const int8_t type = u_charType(cp);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// Full lower-case mapping of one character, without context (root locale).
void append_lower(char32_t c, std::vector<char32_t>& out) {
  if (c < 0x80) {
    out.push_back(c >= U'A' && c <= U'Z' ? c + 32 : c);
    return;
  }
  UChar src[2];
  int32_t src_len = 0;
  UBool error = false;
  U16_APPEND(src, src_len, 2, static_cast<UChar32>(c), error);
  UChar dst[16];
  UErrorCode status = U_ZERO_ERROR;
  const int32_t n = u_strToLower(dst, 16, src, src_len, "", &status);
  if (error || U_FAILURE(status) || n > 16) {
    out.push_back(c);
    return;
  }
  for (int32_t i = 0; i < n;) {
    UChar32 cp = 0;
    U16_NEXT(dst, i, n, cp);
    out.push_back(static_cast<char32_t>(cp));
  }
}

// Finds the longest block of a[alo, ahi) and b[blo, bhi). Run lengths live in per-position
// arrays stamped with the row that wrote them, so nothing is cleared between rows or ranges:
// a stamp of row i - 1 at position j - 1 can only have been written by this range's own row
// i - 1, because a[i - 1] equals b[j - 1] there and that row covers position j - 1.
// Positions of a row are visited from last to first so that a row reads the previous row's
// length before overwriting its own; the row's best is the smallest j of its longest run,
// which is the one a first-to-last visit that only takes strictly longer runs would keep.
class BlockFinder {
 public:
  BlockFinder(std::span<const char32_t> a, std::span<const char32_t> b) {
    std::unordered_map<char32_t, uint32_t> ids;
    b_ids_.reserve(b.size());
    for (size_t j = 0; j < b.size(); ++j) {
      auto [it, inserted] = ids.try_emplace(b[j], static_cast<uint32_t>(positions_.size()));
      if (inserted) positions_.emplace_back();
      positions_[it->second].push_back(static_cast<uint32_t>(j));
      b_ids_.push_back(it->second);
    }
    a_ids_.reserve(a.size());
    for (char32_t c : a) {
      auto it = ids.find(c);
      a_ids_.push_back(it == ids.end() ? kNone : it->second);
    }
    cells_.assign(b.size(), Cell{});
  }

  MatchingBlock longest(size_t alo, size_t ahi, size_t blo, size_t bhi) {
    MatchingBlock best{alo, blo, 0};
    for (size_t i = alo; i < ahi; ++i) {
      const uint32_t id = a_ids_[i];
      if (id == kNone) continue;
      const auto& pos = positions_[id];
      const auto first = std::lower_bound(pos.begin(), pos.end(), static_cast<uint32_t>(blo));
      const auto last = std::lower_bound(first, pos.end(), static_cast<uint32_t>(bhi));
      const auto row = static_cast<uint32_t>(i + 1);  // stamp of row i; 0 means never written
      const bool continues = i > alo;
      uint32_t row_best = 0;
      size_t row_j = 0;
      for (auto it = last; it != first;) {
        --it;
        const size_t j = *it;
        uint32_t k = 1;
        if (continues && j > blo && cells_[j - 1].stamp == row - 1) k = cells_[j - 1].length + 1;
        cells_[j] = Cell{row, k};
        if (k >= row_best) {
          row_best = k;
          row_j = j;
        }
      }
      if (row_best > best.size) best = MatchingBlock{i + 1 - row_best, row_j + 1 - row_best, row_best};
    }
    return best;
  }

  // True when the block's characters occur exactly once (overlaps counted) in a[alo, ahi)
  // and once in b[blo, bhi).
  bool unique_in_ranges(const MatchingBlock& m, size_t alo, size_t ahi, size_t blo, size_t bhi) const {
    const auto needle = std::span<const uint32_t>(a_ids_).subspan(m.a_index, m.size);
    return count(std::span<const uint32_t>(a_ids_).subspan(alo, ahi - alo), needle) == 1 &&
           count(std::span<const uint32_t>(b_ids_).subspan(blo, bhi - blo), needle) == 1;
  }

 private:
  static constexpr uint32_t kNone = UINT32_MAX;

  static size_t count(std::span<const uint32_t> hay, std::span<const uint32_t> needle) {
    if (needle.size() > hay.size()) return 0;
    size_t n = 0;
    for (size_t s = 0; s + needle.size() <= hay.size(); ++s) {
      if (std::equal(needle.begin(), needle.end(), hay.begin() + static_cast<std::ptrdiff_t>(s))) ++n;
    }
    return n;
  }

  std::vector<uint32_t> a_ids_;
  std::vector<uint32_t> b_ids_;
  std::vector<std::vector<uint32_t>> positions_;
  struct Cell {
    uint32_t stamp = 0;
    uint32_t length = 0;
  };
  std::vector<Cell> cells_;
};

bool has_terminator(std::string_view text) {
  while (!text.empty()) {
    const auto d = decode_code_point(text);
    if (!d) {
      text.remove_prefix(1);
      continue;
    }
    if (is_sentence_terminator(d->code_point)) return true;
    text.remove_prefix(d->length);
  }
  return false;
}

}  // namespace

bool is_sentence_terminator(char32_t c) {
  return c == U'\u3002' || c == U'\uFF01' || c == U'\uFF1F' || c == U'!' || c == U'?' || c == U'.';
}

std::vector<NormalizedChar> alignment_chars(std::string_view text) {
  std::vector<NormalizedChar> out;
  std::vector<char32_t> lower;
  size_t offset = 0;
  while (offset < text.size()) {
    const auto d = decode_code_point(text.substr(offset));
    if (!d) {
      ++offset;
      continue;
    }
    if (is_alphanumeric(d->code_point)) {
      lower.clear();
      append_lower(d->code_point, lower);
      for (char32_t c : lower) out.push_back(NormalizedChar{c, offset, offset + d->length});
    }
    offset += d->length;
  }
  return out;
}

std::vector<char32_t> chars_of(std::span<const NormalizedChar> chars) {
  std::vector<char32_t> out;
  out.reserve(chars.size());
  for (const auto& c : chars) out.push_back(c.ch);
  return out;
}

std::vector<MatchingBlock> matching_blocks_with_minimum(std::span<const char32_t> a, std::span<const char32_t> b,
                                                        uint64_t minimum) {
  std::vector<MatchingBlock> blocks;
  // Positions and run lengths are 32-bit; the callers' texts are capped far below that.
  if (a.empty() || b.empty() || a.size() >= UINT32_MAX || b.size() >= UINT32_MAX) return blocks;
  BlockFinder finder(a, b);
  struct Range {
    size_t alo, ahi, blo, bhi;
  };
  std::vector<Range> stack{{0, a.size(), 0, b.size()}};
  while (!stack.empty()) {
    const Range r = stack.back();
    stack.pop_back();
    const MatchingBlock m = finder.longest(r.alo, r.ahi, r.blo, r.bhi);
    // An empty block is never recorded: with minimum 0 it would push its own range again.
    if (m.size == 0 || m.size < minimum) continue;
    if (minimum == 2 && m.size <= 4 && !finder.unique_in_ranges(m, r.alo, r.ahi, r.blo, r.bhi)) continue;
    blocks.push_back(m);
    const size_t i = m.a_index, j = m.b_index, k = m.size;
    if (r.alo < i && r.blo < j) stack.push_back({r.alo, i, r.blo, j});
    if (i + k < r.ahi && j + k < r.bhi) stack.push_back({i + k, r.ahi, j + k, r.bhi});
  }
  std::sort(blocks.begin(), blocks.end(), [](const MatchingBlock& x, const MatchingBlock& y) {
    return std::tie(x.a_index, x.b_index, x.size) < std::tie(y.a_index, y.b_index, y.size);
  });
  return blocks;
}

std::vector<SentenceCut> sentence_cuts(const TimedTextView& segment, std::span<const TimedTextView> drafts) {
  std::vector<SentenceCut> cuts;
  if (segment.start_ms >= segment.end_ms) return cuts;
  const auto a = alignment_chars(segment.text);
  if (a.size() > kMaxSegmentChars) return cuts;

  std::vector<char32_t> b;
  std::vector<std::pair<uint64_t, uint64_t>> b_times;
  for (const auto& draft : drafts) {
    if (!(segment.start_ms <= draft.start_ms && draft.start_ms < draft.end_ms && draft.end_ms <= segment.end_ms)) {
      continue;
    }
    for (const auto& c : alignment_chars(draft.text)) {
      b.push_back(c.ch);
      b_times.emplace_back(draft.start_ms, draft.end_ms);
      if (b.size() > kMaxDraftChars) return cuts;
    }
  }

  const auto a_chars = chars_of(a);
  // Partner position in b of each character of a, or none.
  constexpr size_t kUnmatched = SIZE_MAX;
  std::vector<size_t> partner(a.size(), kUnmatched);
  for (const auto& m : matching_blocks_with_minimum(a_chars, b, kCutMinimum)) {
    for (uint64_t n = 0; n < m.size; ++n) partner[m.a_index + n] = m.b_index + n;
  }

  for (size_t i = 1; i < a.size(); ++i) {
    if (partner[i - 1] == kUnmatched || partner[i] == kUnmatched) continue;
    const uint64_t p = a[i - 1].end_byte;
    const uint64_t q = a[i].start_byte;
    if (p >= q) continue;
    if (!has_terminator(segment.text.substr(p, q - p))) continue;
    const uint64_t t = b_times[partner[i]].first;
    const uint64_t previous_end = b_times[partner[i - 1]].second;
    if (t < segment.end_ms && t >= previous_end && t > segment.start_ms &&
        (cuts.empty() || t > cuts.back().start_ms)) {
      cuts.push_back(SentenceCut{q, t});
    }
  }
  return cuts;
}

std::string input_key(std::span<const KeyedSegmentView> segments) {
  json::Array rows;
  rows.reserve(segments.size());
  for (const auto& s : segments) {
    rows.emplace_back(json::Array{json::Value(s.source_key), json::Value(s.start_ms), json::Value(s.end_ms),
                                  json::Value(s.text)});
  }
  return sha256_hex(json::Value(std::move(rows)).to_compact());
}

const json::RecordDesc& json_describe(json::Tag<SentenceCut>) {
  static const auto d = json::record<SentenceCut>("SentenceCut", json::Unknown::Ignore,
                                                  {
                                                      json::field<&SentenceCut::start_byte>("start_byte"),
                                                      json::field<&SentenceCut::start_ms>("start_ms"),
                                                  });
  return d;
}

const json::RecordDesc& json_describe(json::Tag<SegmentAlignment>) {
  static const auto d = json::record<SegmentAlignment>("SegmentAlignment", json::Unknown::Ignore,
                                                       {
                                                           json::field<&SegmentAlignment::index>("index"),
                                                           json::field<&SegmentAlignment::cuts>("cuts"),
                                                       });
  return d;
}

const json::RecordDesc& json_describe(json::Tag<TranscriptAlignment>) {
  static const auto d = json::record<TranscriptAlignment>(
      "TranscriptAlignment", json::Unknown::Ignore,
      {
          json::field<&TranscriptAlignment::version>("version"),
          json::field<&TranscriptAlignment::input_key>("input_key"),
          json::field<&TranscriptAlignment::draft_key>("draft_key"),
          json::field<&TranscriptAlignment::segments>("segments"),
      });
  return d;
}

}  // namespace vd::domain
