#include "adapters/conversation_library/segment_scan.hpp"

#include <algorithm>
#include <array>
#include <cstring>

namespace vd::adapters {
namespace {

constexpr int kMaxDepth = 64;

class Scanner {
 public:
  explicit Scanner(std::string_view s) : p_(s.data()), end_(s.data() + s.size()) {}

  void ws() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
  }
  bool at_end() const { return p_ == end_; }
  bool eat(char c) {
    if (p_ < end_ && *p_ == c) {
      ++p_;
      return true;
    }
    return false;
  }
  char peek() const { return p_ < end_ ? *p_ : '\0'; }

  // A string without escapes whose bytes are valid UTF-8 and no control characters.
  bool string(std::string_view& out) {
    if (!eat('"')) return false;
    const char* begin = p_;
    bool non_ascii = false;
    for (;;) {
      // Eight bytes at a time until a byte below 0x20, '"' or '\\' may be among them.
      while (end_ - p_ >= 8) {
        std::uint64_t w;
        std::memcpy(&w, p_, 8);
        const std::uint64_t high = w & 0x8080808080808080ull;
        const std::uint64_t low = (w - 0x2020202020202020ull) & ~w;
        const std::uint64_t q = w ^ 0x2222222222222222ull;
        const std::uint64_t quote = (q - 0x0101010101010101ull) & ~q;
        const std::uint64_t b = w ^ 0x5C5C5C5C5C5C5C5Cull;
        const std::uint64_t backslash = (b - 0x0101010101010101ull) & ~b;
        non_ascii |= high != 0;
        if (((low | quote | backslash) & 0x8080808080808080ull) != 0) break;
        p_ += 8;
      }
      if (p_ >= end_) return false;
      const auto c = static_cast<unsigned char>(*p_);
      if (c == '"') break;
      if (c == '\\' || c < 0x20) return false;
      non_ascii |= c >= 0x80;
      ++p_;
    }
    out = std::string_view(begin, static_cast<size_t>(p_ - begin));
    ++p_;
    return !non_ascii || valid_utf8(out);
  }

  // Well-formed UTF-8: no stray continuation bytes, overlong forms, surrogates or values
  // above U+10FFFF.
  static bool valid_utf8(std::string_view text) {
    const auto* u = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = u + text.size();
    while (u < end) {
      if (end - u >= 8) {
        std::uint64_t w;
        std::memcpy(&w, u, 8);
        if ((w & 0x8080808080808080ull) == 0) {
          u += 8;
          continue;
        }
      }
      const unsigned char c = *u;
      if (c < 0x80) {
        ++u;
      } else if (c >= 0xE1 && c <= 0xEC) {  // the common three-byte range, CJK included
        if (end - u < 3 || (u[1] & 0xC0) != 0x80 || (u[2] & 0xC0) != 0x80) return false;
        u += 3;
      } else if (c >= 0xC2 && c <= 0xDF) {
        if (end - u < 2 || (u[1] & 0xC0) != 0x80) return false;
        u += 2;
      } else if (c == 0xE0 || c == 0xED || c == 0xEE || c == 0xEF) {
        if (end - u < 3 || (u[1] & 0xC0) != 0x80 || (u[2] & 0xC0) != 0x80) return false;
        if (c == 0xE0 && u[1] < 0xA0) return false;  // overlong
        if (c == 0xED && u[1] > 0x9F) return false;  // surrogates
        u += 3;
      } else if (c >= 0xF0 && c <= 0xF4) {
        if (end - u < 4 || (u[1] & 0xC0) != 0x80 || (u[2] & 0xC0) != 0x80 || (u[3] & 0xC0) != 0x80) return false;
        if (c == 0xF0 && u[1] < 0x90) return false;
        if (c == 0xF4 && u[1] > 0x8F) return false;
        u += 4;
      } else {
        return false;
      }
    }
    return true;
  }

  // A JSON integer that fits in 64 bits, not followed by a fraction or exponent.
  bool u64(std::uint64_t& out) {
    const char* p = p_;
    const auto digit = [&] { return p < end_ && *p >= '0' && *p <= '9'; };
    if (!digit()) return false;
    if (*p == '0' && p + 1 < end_ && p[1] >= '0' && p[1] <= '9') return false;
    // Nineteen digits always fit; a twentieth is checked, a twenty-first never fits.
    const char* first = p;
    std::uint64_t v = 0;
    while (digit() && p - first < 19) v = v * 10 + static_cast<std::uint64_t>(*p++ - '0');
    if (digit()) {
      const auto d = static_cast<std::uint64_t>(*p++ - '0');
      if (__builtin_mul_overflow(v, 10u, &v) || __builtin_add_overflow(v, d, &v) || digit()) return false;
    }
    if (p < end_ && (*p == '.' || *p == 'e' || *p == 'E')) return false;
    p_ = p;
    out = v;
    return true;
  }

  bool literal(std::string_view word) {
    if (static_cast<size_t>(end_ - p_) < word.size() || std::memcmp(p_, word.data(), word.size()) != 0) return false;
    p_ += word.size();
    return true;
  }

  // Any JSON value, checked; numbers only as plain integers of at most 18 digits.
  bool skip_value(int depth) {
    if (depth > kMaxDepth) return false;
    switch (peek()) {
      case '"': {
        std::string_view ignored;
        return string(ignored);
      }
      case '{': {
        ++p_;
        ws();
        if (eat('}')) return true;
        for (;;) {
          std::string_view key;
          ws();
          if (!string(key)) return false;
          ws();
          if (!eat(':')) return false;
          ws();
          if (!skip_value(depth + 1)) return false;
          ws();
          if (eat('}')) return true;
          if (!eat(',')) return false;
        }
      }
      case '[': {
        ++p_;
        ws();
        if (eat(']')) return true;
        for (;;) {
          ws();
          if (!skip_value(depth + 1)) return false;
          ws();
          if (eat(']')) return true;
          if (!eat(',')) return false;
        }
      }
      case 't': return literal("true");
      case 'f': return literal("false");
      case 'n': return literal("null");
      default: {
        if (eat('-') && (peek() < '0' || peek() > '9')) return false;
        const char* digits = p_;
        std::uint64_t ignored = 0;
        return u64(ignored) && p_ - digits <= 18;
      }
    }
  }

 private:
  const char* p_;
  const char* end_;
};

enum Member : unsigned {
  kSource = 1u << 0,
  kSpeaker = 1u << 1,
  kText = 1u << 2,
  kStart = 1u << 3,
  kEnd = 1u << 4,
  kJoined = 1u << 5,
  kDiarization = 1u << 6,
  kFixedSpeech = 1u << 7,
};

unsigned member_of(std::string_view key) {
  if (key == "text") return kText;
  if (key == "start_ms") return kStart;
  if (key == "end_ms") return kEnd;
  if (key == "speaker_id" || key == "speaker") return kSpeaker;
  if (key == "source") return kSource;
  if (key == "speech_turn_joined") return kJoined;
  if (key == "diarization") return kDiarization;
  if (key == "fixed_speech") return kFixedSpeech;
  return 0;
}

}  // namespace

bool scan_segment_line(std::string_view line, ScannedSegment& out) {
  out = ScannedSegment{};
  Scanner s(line);
  s.ws();
  if (!s.eat('{')) return false;
  s.ws();
  unsigned seen = 0;
  // Other keys seen so far; a repeated one fails the full reader, so it is left to it.
  std::array<std::string_view, 8> others{};
  std::size_t other_count = 0;
  if (!s.eat('}')) {
    for (;;) {
      std::string_view key;
      s.ws();
      if (!s.string(key)) return false;
      s.ws();
      if (!s.eat(':')) return false;
      s.ws();
      const unsigned m = member_of(key);
      if (m != 0) {
        // A member given twice (the speaker under either name) is left to the full reader.
        if ((seen & m) != 0) return false;
        seen |= m;
      } else {
        const auto end = others.begin() + static_cast<std::ptrdiff_t>(other_count);
        if (other_count == others.size() || std::find(others.begin(), end, key) != end) return false;
        others[other_count++] = key;
      }
      const auto text_member = [&](std::string_view& view, bool& has) {
        if (s.peek() == '"') {
          has = true;
          return s.string(view);
        }
        out.odd_type = true;
        return s.skip_value(0);
      };
      bool ok = true;
      switch (m) {
        case kSource: ok = text_member(out.source, out.has_source); break;
        case kSpeaker: ok = text_member(out.speaker, out.has_speaker); break;
        case kText: ok = text_member(out.text, out.has_text); break;
        case kStart:
        case kEnd: {
          std::uint64_t v = 0;
          if (s.peek() >= '0' && s.peek() <= '9') {
            ok = s.u64(v);
            (m == kStart ? out.start_ms : out.end_ms) = v;
            (m == kStart ? out.has_start : out.has_end) = true;
          } else {
            out.odd_type = true;
            ok = s.skip_value(0);
          }
          break;
        }
        case kJoined:
          if (s.literal("true")) {
            out.speech_turn_joined = true;
          } else if (!s.literal("false")) {
            out.odd_type = true;
            ok = s.skip_value(0);
          }
          break;
        case kDiarization:
        case kFixedSpeech:
          out.has_nested = true;
          ok = s.skip_value(0);
          break;
        default: ok = s.skip_value(0); break;
      }
      if (!ok) return false;
      s.ws();
      if (s.eat('}')) break;
      if (!s.eat(',')) return false;
    }
  }
  s.ws();
  return s.at_end();
}

}  // namespace vd::adapters
