#include "domain/transcript_alignment.hpp"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "common/hash.hpp"

namespace vd::domain {
namespace {

std::u32string u32(std::string_view s) {
  std::u32string out;
  for (const auto& c : alignment_chars(s)) out.push_back(c.ch);
  return out;
}

std::vector<MatchingBlock> blocks(const std::u32string& a, const std::u32string& b, uint64_t minimum) {
  return matching_blocks_with_minimum(std::span<const char32_t>(a.data(), a.size()),
                                      std::span<const char32_t>(b.data(), b.size()), minimum);
}

// The matcher written exactly as the search is described: a position index of b and a fresh
// hash map of run lengths per row. The fast search must give the same blocks.
std::vector<MatchingBlock> plain_blocks(const std::u32string& a, const std::u32string& b, uint64_t minimum) {
  std::unordered_map<char32_t, std::vector<size_t>> b2j;
  for (size_t j = 0; j < b.size(); ++j) b2j[b[j]].push_back(j);
  auto count = [](std::u32string_view hay, std::u32string_view needle) {
    size_t n = 0;
    for (size_t s = 0; s + needle.size() <= hay.size(); ++s) n += hay.substr(s, needle.size()) == needle;
    return n;
  };
  std::vector<MatchingBlock> out;
  std::vector<std::tuple<size_t, size_t, size_t, size_t>> stack{{0, a.size(), 0, b.size()}};
  while (!stack.empty()) {
    auto [alo, ahi, blo, bhi] = stack.back();
    stack.pop_back();
    size_t bi = alo, bj = blo, bk = 0;
    std::unordered_map<size_t, size_t> j2len;
    for (size_t i = alo; i < ahi; ++i) {
      std::unordered_map<size_t, size_t> next;
      auto it = b2j.find(a[i]);
      if (it != b2j.end()) {
        for (size_t j : it->second) {
          if (j < blo) continue;
          if (j >= bhi) break;
          auto prev = j > 0 ? j2len.find(j - 1) : j2len.end();
          size_t k = (prev == j2len.end() ? 0 : prev->second) + 1;
          next[j] = k;
          if (k > bk) bi = i - k + 1, bj = j - k + 1, bk = k;
        }
      }
      j2len = std::move(next);
    }
    if (bk == 0 || bk < minimum) continue;
    if (minimum == 2 && bk <= 4) {
      std::u32string_view av(a), bv(b);
      auto needle = av.substr(bi, bk);
      if (count(av.substr(alo, ahi - alo), needle) != 1 || count(bv.substr(blo, bhi - blo), needle) != 1) continue;
    }
    out.push_back({bi, bj, bk});
    if (alo < bi && blo < bj) stack.emplace_back(alo, bi, blo, bj);
    if (bi + bk < ahi && bj + bk < bhi) stack.emplace_back(bi + bk, ahi, bj + bk, bhi);
  }
  std::sort(out.begin(), out.end(), [](auto& x, auto& y) {
    return std::tie(x.a_index, x.b_index, x.size) < std::tie(y.a_index, y.b_index, y.size);
  });
  return out;
}

TEST(AlignmentChars, KeepsAlphanumericsLowerCasedWithSourceRanges) {
  const auto chars = alignment_chars("A b。Ｃ１-ß İ٣");
  std::vector<NormalizedChar> want = {
      {U'a', 0, 1},     {U'b', 2, 3},     {U'ｃ', 6, 9},    {U'１', 9, 12},
      {U'ß', 13, 15},   {U'i', 16, 18},   {U'\u0307', 16, 18}, {U'٣', 18, 20},
  };
  EXPECT_EQ(chars, want);
  // Kana and ideographs stay; full-width space, 、 and symbols go.
  EXPECT_EQ(u32("今日は、\u3000晴れ！★"), U"今日は晴れ");
  // Malformed bytes are skipped without disturbing the offsets of what follows.
  const auto with_bad = alignment_chars("a\xFF" "b");
  ASSERT_EQ(with_bad.size(), 2u);
  EXPECT_EQ(with_bad[1], (NormalizedChar{U'b', 2, 3}));
}

struct BlockCase {
  const char* name;
  std::u32string a;
  std::u32string b;
  uint64_t minimum;
  std::vector<MatchingBlock> want;
};

TEST(MatchingBlocks, Cases) {
  const std::vector<BlockCase> cases = {
      {"identical", U"abcdef", U"abcdef", 3, {{0, 0, 6}}},
      {"two blocks around a change", U"abcXdef", U"abcYdef", 3, {{0, 0, 3}, {4, 4, 3}}},
      {"longest of two is 2: nothing at minimum 3", U"abxcd", U"abycd", 3, {}},
      {"same at minimum 2: unique blocks count", U"abxcd", U"abycd", 2, {{0, 0, 2}, {3, 3, 2}}},
      // "ab" occurs twice in a: the block is refused and its range is not searched further.
      {"minimum 2 refuses a repeated short block", U"abab", U"xab", 2, {}},
      {"minimum 2 has no test for blocks over 4", U"abcdeabcde", U"abcde", 2, {{0, 0, 5}}},
      {"other minimums take repeated blocks", U"abab", U"xab", 1, {{0, 1, 2}}},
      // Equally long candidates: the one that ends first in a wins, then first in b.
      {"tie goes to the earliest end in a", U"xyzqabc", U"abcqxyz", 3, {{0, 4, 3}}},
      {"tie in a goes to the earliest in b", U"abc", U"abcabc", 3, {{0, 0, 3}}},
      {"minimum 0 records no empty block", U"abc", U"xyz", 0, {}},
      {"empty side", U"", U"abc", 1, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(blocks(c.a, c.b, c.minimum), c.want) << c.name;
    EXPECT_EQ(plain_blocks(c.a, c.b, c.minimum), c.want) << c.name << " (plain search)";
  }
}

TEST(MatchingBlocks, EqualsPlainSearchOnRandomTexts) {
  std::mt19937 rng(12345);
  for (int round = 0; round < 3000; ++round) {
    const int alphabet = 1 + static_cast<int>(rng() % 5);
    auto make = [&](size_t max_len) {
      std::u32string s(rng() % (max_len + 1), U'a');
      for (auto& c : s) c = U'a' + static_cast<char32_t>(rng() % alphabet);
      return s;
    };
    std::u32string a = make(40), b = make(60);
    if (round % 3 == 0 && !a.empty()) {  // mostly-equal texts, as transcripts and drafts are
      b = a;
      for (auto& c : b)
        if (rng() % 6 == 0) c = U'a' + static_cast<char32_t>(rng() % 7);
    }
    const uint64_t minimum = rng() % 5;
    ASSERT_EQ(blocks(a, b, minimum), plain_blocks(a, b, minimum))
        << "round " << round << " minimum " << minimum;
  }
}

struct Draft {
  std::string text;
  uint64_t start_ms;
  uint64_t end_ms;
};
struct Segment {
  std::string text;
  uint64_t start_ms;
  uint64_t end_ms;
};

TEST(SentenceCuts, Cases) {
  struct Case {
    const char* name;
    Segment segment;
    std::vector<Draft> drafts;
    std::vector<SentenceCut> want;
  };
  const std::vector<Case> cases = {
      {"japanese, drafts without punctuation",
       {"今日は晴れ。明日は雨", 0, 10000},
       {{"今日は晴れ", 0, 4000}, {"明日は雨", 4000, 9000}},
       {{18, 4000}}},
      {"case is ignored", {"Hello. World", 0, 2000}, {{"hello", 100, 900}, {"world", 1000, 1800}}, {{7, 1000}}},
      {"one draft holds both sentences", {"Hello. World", 0, 2000}, {{"hello world", 100, 1800}}, {}},
      {"drafts reaching outside the segment are ignored",
       {"Hello. World", 1000, 3000},
       {{"hello", 900, 1500}, {"world", 2000, 3001}},
       {}},
      {"overlapping drafts give no cut",
       {"Hello. World", 0, 2000},
       {{"hello", 100, 1100}, {"world", 1000, 1800}},
       {}},
      {"no terminator between the drafts", {"Hello World", 0, 2000}, {{"hello", 100, 900}, {"world", 1000, 1800}}, {}},
      {"inverted segment", {"Hello. World", 2000, 2000}, {{"hello", 2000, 2000}}, {}},
      {"unmatched characters give no cut",
       {"abc. def. ghi", 0, 3000},
       {{"abc", 0, 0}, {"def", 0, 1000}, {"ghi", 1000, 2000}},
       {{10, 1000}}},
      {"every sentence start", {"abc. def. ghi", 0, 2000},
       {{"abc", 100, 500}, {"def", 500, 1000}, {"ghi", 1000, 2000}}, {{5, 500}, {10, 1000}}},
      {"cut times rise strictly",
       {"abc. def ghi. jkl", 0, 2000},
       {{"abc", 100, 500}, {"def", 500, 600}, {"ghi", 50, 100}, {"jkl", 300, 400}},
       {{5, 500}}},
  };
  for (const auto& c : cases) EXPECT_EQ(sentence_cuts(c.segment, c.drafts), c.want) << c.name;
}

TEST(SentenceCuts, SizeCapsGiveNoCuts) {
  // 16001 normalised characters in the segment, or 24001 in the drafts, give no cuts.
  std::string body;
  for (int i = 0; i < 1599; ++i) body += "abcdefghij.";
  Segment fits{body + "xyzwvutsrq.", 0, 100000};  // 16000 characters
  Segment over{fits.text + "z", 0, 100000};       // 16001 characters
  std::vector<Draft> drafts = {{"abcdefghij", 0, 500}, {"xyzwvutsrq", 500, 1000}};
  EXPECT_EQ(sentence_cuts(fits, drafts), (std::vector<SentenceCut>{{fits.text.size() - 11, 500}}));
  EXPECT_TRUE(sentence_cuts(over, drafts).empty());

  std::string long_draft(24000 - 18, 'q');
  std::vector<Draft> at_cap = {{"abcdefghi", 0, 500}, {"xyzwvutsr", 500, 1000}, {long_draft, 1000, 2000}};
  EXPECT_FALSE(sentence_cuts(Segment{"abcdefghi. xyzwvutsr", 0, 3000}, at_cap).empty());
  at_cap[2].text += "q";
  EXPECT_TRUE(sentence_cuts(Segment{"abcdefghi. xyzwvutsr", 0, 3000}, at_cap).empty());
}

struct Source {
  std::string k;
  std::string key() const { return k; }
};
struct Sourced {
  Source source;
  uint64_t start_ms;
  uint64_t end_ms;
  std::string text;
};

TEST(InputKey, HashesTheCompactArrayOfSourceTimesAndText) {
  std::vector<Sourced> one = {{{"microphone"}, 0, 1000, "a"}};
  EXPECT_EQ(input_key(one), sha256_hex(R"([["microphone",0,1000,"a"]])"));
  EXPECT_EQ(input_key(std::vector<Sourced>{}), sha256_hex("[]"));
  std::vector<Sourced> escaped = {{{"application:com.example.\"x\""}, 5, 6, "line\nnext"}};
  EXPECT_EQ(input_key(escaped), sha256_hex(R"([["application:com.example.\"x\"",5,6,"line\nnext"]])"));
  EXPECT_EQ(input_key(one).size(), 64u);
}

TEST(TranscriptAlignmentJson, RoundTripsInKeyOrder) {
  TranscriptAlignment alignment{1, std::string(64, 'a'), "", {{3, {{18, 4000}}}}};
  const std::string text = json::to_compact(alignment);
  EXPECT_EQ(text, R"({"version":1,"input_key":")" + std::string(64, 'a') +
                      R"(","draft_key":"","segments":[{"index":3,"cuts":[{"start_byte":18,"start_ms":4000}]}]})");
  auto back = json::from_text<TranscriptAlignment>(text);
  ASSERT_TRUE(back.ok()) << back.error().message;
  EXPECT_EQ(*back, alignment);

  auto from_array = json::from_text<TranscriptAlignment>(R"([1,"k","d",[[3,[[18,4000]]]]])");
  ASSERT_TRUE(from_array.ok()) << from_array.error().message;
  EXPECT_EQ(from_array->segments[0].cuts[0], (SentenceCut{18, 4000}));
  EXPECT_TRUE(json::from_text<TranscriptAlignment>(R"({"version":1,"input_key":"k","draft_key":"","segments":[],"x":1})").ok());
}

TEST(TranscriptAlignmentJson, RejectsMalformedRecords) {
  const char* bad[] = {
      R"({"version":1,"input_key":"k","segments":[]})",                             // missing key
      R"({"version":1,"version":1,"input_key":"k","draft_key":"","segments":[]})",  // repeated key
      R"({"version":4294967296,"input_key":"k","draft_key":"","segments":[]})",     // version too large
      R"([1,"k","d"])",                                                             // short array
      R"({"version":1,"input_key":"k","draft_key":"","segments":[{"index":-1,"cuts":[]}]})",
      R"({"version":1,"input_key":"k","draft_key":"","segments":[{"index":0,"cuts":[{"start_byte":1.5,"start_ms":0}]}]})",
  };
  for (const char* text : bad) EXPECT_FALSE(json::from_text<TranscriptAlignment>(text).ok()) << text;
}

}  // namespace
}  // namespace vd::domain
