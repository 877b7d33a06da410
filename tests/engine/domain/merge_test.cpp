// The capture merger: overlap search, splicing, and scripted push sequences with their
// audit lines.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "domain/merge.hpp"

namespace vd::domain {
namespace {

using Segments = std::vector<MergedTranscriptSegment>;
using Chars = std::vector<char32_t>;
using merge_detail::AlignmentCandidate;
using merge_detail::AlignmentSearchResult;
using merge_detail::search_alignment;

MergedTranscriptSegment seg(std::string speaker, uint64_t start, uint64_t end, std::string text) {
  MergedTranscriptSegment s;
  s.speaker_id = std::move(speaker);
  s.start_ms = start;
  s.end_ms = end;
  s.text = std::move(text);
  return s;
}

CapturedTranscript capture(uint64_t index, uint64_t start, uint64_t end, Segments segments) {
  CapturedTranscript c;
  c.capture_index = index;
  c.start_ms = start;
  c.end_ms = end;
  c.segments = std::move(segments);
  return c;
}

Chars chars_of(const std::u32string& s) { return Chars(s.begin(), s.end()); }

DiarizationEvidence evidence(std::string scope, std::optional<std::pair<std::string, uint64_t>> turn) {
  DiarizationEvidence e;
  e.capture_turn = std::move(turn);
  e.speaker_scope = std::move(scope);
  e.single_turn = true;
  return e;
}

// ---------------------------------------------------------------------------------------
// A plain transcription of the search rules, to check the pruned, bit-parallel search.

std::set<std::u32string> trigrams(const Chars& s) {
  std::set<std::u32string> out;
  for (std::size_t i = 0; i + 3 <= s.size(); ++i) out.insert(std::u32string(s.begin() + i, s.begin() + i + 3));
  return out;
}

AlignmentSearchResult reference_search(const Chars& p, const Chars& c, const TranscriptMergePolicy& policy) {
  AlignmentSearchResult out;
  std::optional<AlignmentCandidate> best;
  std::optional<std::pair<AlignmentCandidate, double>> rejected;
  const std::size_t min_len = policy.min_overlap_chars;
  for (std::size_t t = 0; t <= std::min<std::size_t>(c.size(), 10); ++t) {
    const std::size_t l0 = std::min(c.size() - t, p.size());
    if (l0 < min_len) continue;
    const double rt = std::min(policy.min_alignment_ratio + 0.01 * static_cast<double>(t), 0.9);
    const double st = std::min(policy.min_trigram_similarity + 0.01 * static_cast<double>(t), 0.65);
    for (std::size_t len = l0; len >= min_len; --len) {
      const Chars x(p.end() - static_cast<std::ptrdiff_t>(len), p.end());
      const Chars y(c.begin() + static_cast<std::ptrdiff_t>(t), c.begin() + static_cast<std::ptrdiff_t>(t + len));
      AlignmentCandidate k;
      k.length = len;
      k.trim = t;
      k.ratio = 1.0 - static_cast<double>(merge_detail::levenshtein_distance(x, y)) / static_cast<double>(len);
      const auto tx = trigrams(x), ty = trigrams(y);
      std::size_t common = 0;
      for (const auto& g : tx) common += ty.count(g);
      const std::size_t uni = tx.size() + ty.size() - common;
      k.similarity = uni == 0 ? 1.0 : static_cast<double>(common) / static_cast<double>(uni);
      const bool rok = k.ratio >= rt, sok = k.similarity >= st;
      if (rok && sok) {
        auto perfect = [](const AlignmentCandidate& a) { return a.ratio == 1.0 && a.similarity == 1.0; };
        bool replace = !best;
        if (best) {
          if (perfect(k) != perfect(*best)) replace = perfect(k);
          else if (k.length != best->length) replace = k.length > best->length;
          else if (k.ratio != best->ratio) replace = k.ratio > best->ratio;
          else if (k.similarity != best->similarity) replace = k.similarity > best->similarity;
          else replace = k.trim < best->trim;
        }
        if (replace) best = k;
      } else {
        k.reason = !rok && !sok ? MergeRejectionReason::AlignmentAndTrigramSimilarityBelowThreshold
                   : !rok       ? MergeRejectionReason::AlignmentRatioBelowThreshold
                                : MergeRejectionReason::TrigramSimilarityBelowThreshold;
        const double shortfall = std::max(0.0, rt - k.ratio) + std::max(0.0, st - k.similarity);
        bool replace = !rejected;
        if (rejected) {
          const auto& [r, rs] = *rejected;
          if (shortfall != rs) replace = shortfall < rs;
          else if (k.length != r.length) replace = k.length > r.length;
          else if (k.ratio != r.ratio) replace = k.ratio > r.ratio;
          else if (k.similarity != r.similarity) replace = k.similarity > r.similarity;
          else replace = k.trim < r.trim;
        }
        if (replace) rejected = std::make_pair(k, shortfall);
      }
      if (len == 0) break;
    }
  }
  out.accepted = best;
  if (!best && rejected) out.rejected = rejected->first;
  return out;
}

void expect_same(const std::optional<AlignmentCandidate>& a, const std::optional<AlignmentCandidate>& b,
                 const std::string& what) {
  ASSERT_EQ(a.has_value(), b.has_value()) << what;
  if (!a) return;
  EXPECT_EQ(a->length, b->length) << what;
  EXPECT_EQ(a->trim, b->trim) << what;
  EXPECT_EQ(a->ratio, b->ratio) << what;
  EXPECT_EQ(a->similarity, b->similarity) << what;
}

TEST(MergeAlignmentSearch, AgreesWithThePlainRulesOnRandomOverlaps) {
  std::mt19937 rng(20240611);
  const TranscriptMergePolicy policies[] = {{10, 0.8, 0.55}, {3, 0.6, 0.3}, {1, 0.95, 0.7}, {20, 0.5, 0.1}};
  for (int round = 0; round < 300; ++round) {
    const TranscriptMergePolicy& policy = policies[round % 4];
    const std::size_t alphabet = 2 + rng() % 6;  // small alphabets make near matches likely
    auto random_text = [&](std::size_t n) {
      Chars s(n);
      for (auto& ch : s) ch = U'あ' + static_cast<char32_t>(rng() % alphabet);
      return s;
    };
    // Previous text whose end reappears, slightly altered, after a few extra current characters.
    const std::size_t np = 1 + rng() % 150;
    Chars p = random_text(np);
    const std::size_t shared = std::min<std::size_t>(np, rng() % 140);
    Chars c = random_text(rng() % 12);
    c.insert(c.end(), p.end() - static_cast<std::ptrdiff_t>(shared), p.end());
    for (std::size_t e = rng() % 4; e > 0 && !c.empty(); --e) c[rng() % c.size()] = U'x';
    const Chars tail = random_text(rng() % 30);
    c.insert(c.end(), tail.begin(), tail.end());
    if (p.size() < policy.min_overlap_chars || c.size() < policy.min_overlap_chars) continue;

    const auto fast = search_alignment(p, c, policy);
    const auto slow = reference_search(p, c, policy);
    const std::string what = "round " + std::to_string(round);
    expect_same(fast.accepted, slow.accepted, what + " accepted");
    expect_same(fast.rejected, slow.rejected, what + " rejected");
    if (fast.rejected && slow.rejected) {
      EXPECT_EQ(fast.rejected->reason, slow.rejected->reason) << what;
    }
  }
}

TEST(MergeAlignmentSearch, LongOverlapsUseMultiWordDistances) {
  // 200 characters: several 64-row blocks, with edits spread over all of them.
  std::mt19937 rng(7);
  Chars p(200);
  for (auto& ch : p) ch = U'a' + static_cast<char32_t>(rng() % 26);
  Chars c(p.begin() + 20, p.end());
  for (std::size_t i : {5u, 70u, 130u, 170u}) c[i] = U'#';
  c.insert(c.begin() + 100, U'+');
  const TranscriptMergePolicy policy{10, 0.8, 0.55};
  const auto fast = search_alignment(p, c, policy);
  const auto slow = reference_search(p, c, policy);
  expect_same(fast.accepted, slow.accepted, "accepted");
  ASSERT_TRUE(fast.accepted);
  EXPECT_EQ(merge_detail::levenshtein_distance(Chars(p.end() - 180, p.end()), Chars(c.begin(), c.begin() + 180)),
            6u);
}

TEST(MergeAlignmentSearch, ThresholdsRiseWithTrimInDoubleArithmetic) {
  struct Case {
    const char* name;
    std::u32string previous, current;
    TranscriptMergePolicy policy;
    std::optional<AlignmentCandidate> accepted;
    std::optional<AlignmentCandidate> rejected;
  };
  const auto cand = [](uint64_t len, uint64_t trim, double ratio, double sim,
                       MergeRejectionReason reason = MergeRejectionReason::AlignmentRatioBelowThreshold) {
    return AlignmentCandidate{len, trim, ratio, sim, reason};
  };
  const std::vector<Case> cases = {
      {"exactly at both thresholds is accepted", U"abcdefghij", U"abcdefghXY", {10, 0.8, 0.6},
       cand(10, 0, 0.8, 0.6), std::nullopt},
      {"just below the ratio threshold", U"abcdefghij", U"abcdefghXY", {10, 0.8000001, 0.6}, std::nullopt,
       cand(10, 0, 0.8, 0.6)},
      {"the same words after one trimmed character need 0.81", U"abcdefghij", U"QabcdefghXY", {10, 0.8, 0.55},
       std::nullopt, cand(10, 1, 0.8, 0.6)},
      {"perfect after a trim of two", U"abcdefghijklmnop", U"xyabcdefghijklmnopqrs", {10, 0.8, 0.55},
       cand(16, 2, 1.0, 1.0), std::nullopt},
      // 1 - 3/20 is 0.85, but 0.8 + 0.01 * 5 is 0.8500000000000001: rejected.
      {"trim five: 0.85 is below 0.8 + 0.05", U"abcdefghijklmnopqrst", U"VWXYZabcdefghijklmnopq123",
       {10, 0.8, 0.55}, std::nullopt, cand(20, 5, 0.85, 15.0 / 21.0)},
      {"trim five with a lower base ratio", U"abcdefghijklmnopqrst", U"VWXYZabcdefghijklmnopq123",
       {10, 0.79, 0.55}, cand(20, 5, 0.85, 15.0 / 21.0), std::nullopt},
      {"base ratio above 0.9 acts as 0.9", U"abcdefghij", U"abcdefghiX", {10, 0.99, 0.0}, cand(10, 0, 0.9, 7.0 / 9.0),
       std::nullopt},
      {"base similarity above 0.65 acts as 0.65", U"abcdefghijklmnopqrst", U"abcdefghijklmnopqrsX",
       {10, 0.5, 0.99}, cand(20, 0, 0.95, 17.0 / 19.0), std::nullopt},
      {"case is significant", U"ABCDEFGHIJ", U"abcdefghij", {10, 0.8, 0.55}, std::nullopt,
       cand(10, 0, 0.0, 0.0, MergeRejectionReason::AlignmentAndTrigramSimilarityBelowThreshold)},
      {"full-width digits differ from ASCII", U"0123456789", U"０１２３４５６７８９", {10, 0.8, 0.55}, std::nullopt,
       cand(10, 0, 0.0, 0.0, MergeRejectionReason::AlignmentAndTrigramSimilarityBelowThreshold)},
      {"lengths below three: only the ratio decides", U"ab", U"aX", {2, 0.5, 0.99}, cand(2, 0, 0.5, 1.0),
       std::nullopt},
      {"a perfect match beats a longer imperfect one", U"xyzabcde", U"abcdeQRS", {5, 0.0, 0.0},
       cand(5, 0, 1.0, 1.0), std::nullopt},
  };
  for (const Case& c : cases) {
    const auto r = search_alignment(chars_of(c.previous), chars_of(c.current), c.policy);
    expect_same(r.accepted, c.accepted, std::string(c.name) + ": accepted");
    expect_same(r.rejected, c.rejected, std::string(c.name) + ": rejected");
    if (r.rejected && c.rejected) {
      EXPECT_EQ(r.rejected->reason, c.rejected->reason) << c.name;
    }
  }
}

// ---------------------------------------------------------------------------------------
// Building blocks

TEST(MergeNormalization, DropsOnlyWhiteSpaceAndPunctuationOfTheTable) {
  for (char32_t c : {U' ', U'\t', U'\u3000', U'\u00A0', U'.', U',', U'!', U'?', U'-', U'~', U'[', U'@',
                     U'\u2026', U'、', U'。', U'「', U'」', U'【', U'】', U'〔', U'・', U'！', U'？', U'（', U'，',
                     U'．', U'［', U'］'}) {
    EXPECT_FALSE(normalize_character(c).has_value()) << static_cast<uint32_t>(c);
  }
  for (char32_t c : {U'a', U'Z', U'0', U'０', U'Ａ', U'ー', U'〃', U'々', U'〆', U'〇', U'＂', U'＇', U'：', U'；',
                     U'\u2018', U'\u201D', U'\u2013', U'\u2014', U'あ', U'漢'}) {
    EXPECT_EQ(normalize_character(c), std::optional<char32_t>(c)) << static_cast<uint32_t>(c);
  }
}

TEST(MergeOverlapRange, SpreadsCharactersEvenlyAndSkipsEmptySegments) {
  const Segments list = {
      seg("A", 0, 1000, "abcdefghij"),    // window 500..: characters 5..9
      seg("A", 600, 600, "zero length"),  // never contributes
      seg("B", 700, 900, ""),             // no text
      seg("B", 800, 2000, "K, L. M"),     // window ..1300: ceil(7 * 500 / 1200) = 3 characters
  };
  const auto r = build_normalized_overlap_range(list, 500, 1300);
  EXPECT_EQ(r.raw_text, "fghijK, ");
  EXPECT_EQ(r.normalized_chars, chars_of(U"fghijK"));
  EXPECT_EQ(r.positions.back(), (std::pair<std::size_t, std::size_t>{3, 0}));
  EXPECT_EQ(r.raw_indices, (std::vector<std::size_t>{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(r.raw_text_from_normalized_range(4, 2), "jK, ");
  EXPECT_EQ(r.raw_text_from_normalized_range(0, 1), "f");
}

TEST(MergeKeepBeforeChar, CutsWithAOneMillisecondFloor) {
  MergedTranscriptSegment long_text = seg("A", 1000, 1010, std::string(100, 'x'));
  long_text.diarization = evidence("scope", std::make_pair(std::string("cap"), 3));
  long_text.fixed_speech = FixedSpeech{{TimedTextPart{0, 4, 1000, 1005, true}}, {}, true, std::nullopt};
  const Segments list = {seg("A", 0, 500, "前の文。"), long_text, seg("B", 2000, 3000, "after")};

  EXPECT_EQ(keep_segments_before_char(list, 1, 0), (Segments{list[0]}));
  EXPECT_EQ(keep_segments_before_char(list, 1, 100), (Segments{list[0], list[1]}));

  const auto cut = keep_segments_before_char(list, 1, 1);  // scaled offset 0 -> end S + 1
  ASSERT_EQ(cut.size(), 2u);
  EXPECT_EQ(cut[1].text, "x");
  EXPECT_EQ(cut[1].start_ms, 1000u);
  EXPECT_EQ(cut[1].end_ms, 1001u);
  EXPECT_EQ(cut[1].diarization, list[1].diarization->without_timing());
  EXPECT_EQ(cut[1].fixed_speech, FixedSpeech::empty());

  const auto ja = keep_segments_before_char(list, 0, 2);  // 500 * 2 / 4 = 250
  ASSERT_EQ(ja.size(), 1u);
  EXPECT_EQ(ja[0].text, "前の");
  EXPECT_EQ(ja[0].end_ms, 250u);
  EXPECT_FALSE(ja[0].fixed_speech.has_value());
}

TEST(CapturedTranscriptFromRelative, ShiftsSortsStablyAndSaturates) {
  DiarizedTranscript t;
  TranscriptSegment a;
  a.speaker_id = "A";
  a.start_ms = 500;
  a.end_ms = 900;
  a.text = "second";
  a.fixed_speech = FixedSpeech{{TimedTextPart{0, 6, 500, 900, false}}, {}, false, std::nullopt};
  TranscriptSegment b = a;
  b.text = "third";
  b.fixed_speech.reset();
  TranscriptSegment c;
  c.speaker_id = "B";
  c.start_ms = 100;
  c.end_ms = 2000;
  c.text = "first";
  c.speech_turn_joined = true;
  t.segments = {a, b, c};

  const auto cap = CapturedTranscript::from_relative(4, 10000, 40000, t);
  EXPECT_EQ(cap.capture_index, 4u);
  EXPECT_EQ(cap.start_ms, 10000u);
  EXPECT_EQ(cap.end_ms, 40000u);
  ASSERT_EQ(cap.segments.size(), 3u);
  EXPECT_EQ(cap.segments[0].text, "first");
  EXPECT_TRUE(cap.segments[0].speech_turn_joined);
  EXPECT_EQ(cap.segments[1].text, "second");
  EXPECT_EQ(cap.segments[1].start_ms, 10500u);
  EXPECT_EQ(cap.segments[1].fixed_speech->parts[0].start_ms, 10500u);
  EXPECT_EQ(cap.segments[2].text, "third");

  // Times near the top saturate instead of wrapping to small values.
  t.segments = {a};
  t.segments[0].end_ms = UINT64_MAX - 5;
  const auto high = CapturedTranscript::from_relative(0, 10, 20, t);
  EXPECT_EQ(high.segments[0].end_ms, UINT64_MAX);
  EXPECT_EQ(high.segments[0].start_ms, 510u);
}

// ---------------------------------------------------------------------------------------
// Scripted push sequences

TEST(CaptureMergerPush, FirstPushesAndTheFinalizedPrefix) {
  // A stored policy with a minimum overlap of 0 is taken as 1.
  EXPECT_EQ(CaptureMerger(TranscriptMergePolicy{0, 0.8, 0.55}).policy.min_overlap_chars, 1u);

  CaptureMerger m(TranscriptMergePolicy{});
  // An empty first capture leaves the merger empty: the next push is again the first.
  EXPECT_TRUE(m.push_capture(capture(0, 0, 30000, {})).audit_entries.empty());
  const auto first = m.push_capture(capture(1, 0, 30000,
                                            {seg("A", 0, 10000, "one"), seg("B", 5000, 25000, "two"),
                                             seg("A", 12000, 14000, "three")}));
  EXPECT_TRUE(first.segments.empty());
  EXPECT_TRUE(first.audit_entries.empty());
  ASSERT_EQ(m.segments.size(), 3u);

  // "two" ends after the capture's start and stops the prefix, though "three" ends earlier.
  const auto second = m.push_capture(capture(2, 20000, 50000, {seg("A", 40000, 45000, "later")}));
  ASSERT_EQ(second.segments.size(), 1u);
  EXPECT_EQ(second.segments[0].text, "one");
  ASSERT_EQ(second.audit_entries.size(), 1u);

  // Everything pending ends before the next capture: all finalized, no audit entry.
  const auto third = m.push_capture(capture(3, 60000, 90000, {seg("C", 60000, 61000, "new")}));
  EXPECT_EQ(third.segments.size(), 3u);
  EXPECT_TRUE(third.audit_entries.empty());
  EXPECT_EQ(m.segments, (Segments{seg("C", 60000, 61000, "new")}));
}

TEST(CaptureMergerPush, EnglishSequenceSplicesThenHoldsDifferingWordingsOnce) {
  CaptureMerger m(TranscriptMergePolicy{10, 0.8, 0.55});
  MergedTranscriptSegment s2 = seg("B", 12000, 30000, "We should check the budget and hiring, today.");
  s2.diarization = evidence("scope-1", std::make_pair(std::string("cap0"), 1));
  ASSERT_TRUE(m.push_capture(capture(0, 0, 30000,
                                     {seg("A", 0, 12000, "Good morning everyone, thanks for joining."), s2}))
                  .audit_entries.empty());

  // Capture 1: one current segment reaches into the overlap 20000..30000. The previous
  // wording has more punctuation, so it is kept for the matched words.
  MergedTranscriptSegment c1 =
      seg("B", 20000, 40000, "budget and hiring today then we discuss the marketing plan");
  c1.speech_turn_joined = true;
  const auto b1 = m.push_capture(capture(1, 20000, 50000, {c1, seg("A", 40000, 48000, "Sounds good.")}));
  ASSERT_EQ(b1.segments.size(), 1u);
  EXPECT_EQ(b1.segments[0].text, "Good morning everyone, thanks for joining.");
  ASSERT_EQ(b1.audit_entries.size(), 1u);
  EXPECT_EQ(json::to_compact(b1.audit_entries[0]),
            R"({"capture_index":1,)"
            R"("previous_overlap_range":{"start_ms":20000,"end_ms":30000,"text":"budget and hiring, today.","normalized_char_count":20},)"
            R"("current_overlap_range":{"start_ms":20000,"end_ms":30000,"text":"budget and hiring today then ","normalized_char_count":24},)"
            R"("outcome":{"result":"accepted","overlap_chars":20,"alignment_ratio":1.0,"trigram_similarity":1.0,)"
            R"("current_prefix_trim_chars":0,"overlap_text_source":"previous_overlap_range"}})");

  MergedTranscriptSegment kept = seg("B", 12000, 20000, "We should check the ");
  kept.diarization = s2.diarization->without_timing();
  // The rest of the current utterance after the overlap end is joined onto the splice.
  MergedTranscriptSegment spliced =
      seg("B", 20000, 40000, "budget and hiring, today.then we discuss the marketing plan");
  spliced.speech_turn_joined = true;
  EXPECT_EQ(m.segments, (Segments{kept, spliced, seg("A", 40000, 48000, "Sounds good.")}));

  // Capture 2: the two recognitions of the same speech differ beyond the thresholds; the
  // closest alignment over the whole segments takes the current wording once, and the audit
  // says it was the closest, not an accepted one.
  const auto b2 = m.push_capture(capture(2, 40000, 70000, {seg("A", 40000, 56000, "Sounds great, let us go.")}));
  EXPECT_EQ(b2.segments, (Segments{kept, spliced}));
  ASSERT_EQ(b2.audit_entries.size(), 1u);
  EXPECT_EQ(json::to_compact(b2.audit_entries[0]),
            R"({"capture_index":2,)"
            R"("previous_overlap_range":{"start_ms":40000,"end_ms":48000,"text":"Sounds good.","normalized_char_count":10},)"
            R"("current_overlap_range":{"start_ms":40000,"end_ms":56000,"text":"Sounds great, let us go.","normalized_char_count":18},)"
            R"("outcome":{"result":"closest_alignment","overlap_chars":10,"alignment_ratio":0.7,"trigram_similarity":0.45454545454545453,)"
            R"("current_prefix_trim_chars":0,"overlap_text_source":"current_overlap_range"}})");
  EXPECT_EQ(m.segments, (Segments{seg("A", 40000, 56000, "Sounds great, let us go.")}));

  // Capture 3: wordings unlike each other are cut at the middle of the overlap (50000), each
  // side at the end of the word the cut falls in; the audit names the cut and where it fell.
  const auto b3 =
      m.push_capture(capture(3, 44000, 80000, {seg("A", 44000, 70000, "quite another wording of it all and more")}));
  ASSERT_EQ(b3.audit_entries.size(), 1u);
  const std::string cut = json::to_compact(b3.audit_entries[0].outcome);
  EXPECT_EQ(cut.find(R"({"result":"cut_at_middle")"), 0u) << cut;
  EXPECT_TRUE(cut.ends_with(R"(,"cut_ms":50000})")) << cut;
  EXPECT_EQ(m.segments,
            (Segments{seg("A", 40000, 50000, "Sounds great, let"), seg("A", 50000, 70000, "wording of it all and more")}));
}

TEST(CaptureMergerPush, JapaneseSequenceTrimsSplicesAndSkips) {
  CaptureMerger m(TranscriptMergePolicy{10, 0.8, 0.55});
  MergedTranscriptSegment p1 = seg("UNKNOWN_1", 0, 20000, "今日は会議の議題について話します。まず予算の確認から始めましょう。");
  p1.fixed_speech = FixedSpeech{{TimedTextPart{0, 9, 0, 1500, true}}, {}, true, std::nullopt};
  (void)m.push_capture(capture(0, 0, 20000, {p1}));

  // Capture 1 starts with a filler ("えーと") and has two segments in the overlap: the match
  // skips three characters and the first current segment is trimmed at its head.
  MergedTranscriptSegment q1 = seg("UNKNOWN_1", 10000, 14000, "えーと、予算の");
  q1.diarization = evidence("scope-ja", std::make_pair(std::string("cap1"), 0));
  const MergedTranscriptSegment q2 = seg("UNKNOWN_2", 14000, 22000, "確認から始めましょう。はい、お願いします。");
  const MergedTranscriptSegment q3 = seg("UNKNOWN_1", 22000, 30000, "ありがとうございます。");
  const auto b1 = m.push_capture(capture(1, 10000, 40000, {q1, q2, q3}));
  EXPECT_TRUE(b1.segments.empty());
  ASSERT_EQ(b1.audit_entries.size(), 1u);
  EXPECT_EQ(json::to_compact(b1.audit_entries[0]),
            R"({"capture_index":1,)"
            R"("previous_overlap_range":{"start_ms":10000,"end_ms":20000,"text":"。まず予算の確認から始めましょう。","normalized_char_count":15},)"
            R"("current_overlap_range":{"start_ms":10000,"end_ms":20000,"text":"えーと、予算の確認から始めましょう。はい、お願","normalized_char_count":20},)"
            R"("outcome":{"result":"accepted","overlap_chars":13,"alignment_ratio":1.0,"trigram_similarity":1.0,)"
            R"("current_prefix_trim_chars":3,"overlap_text_source":"current_overlap_range"}})");

  // Previous text cut before "予" (character 19 of 33: 20000 * 19 / 33 -> 11515), its fixed
  // speech emptied; the current head trimmed after "えーと、" (4000 * 4 / 7 -> 2286).
  MergedTranscriptSegment kept = seg("UNKNOWN_1", 0, 11515, "今日は会議の議題について話します。まず");
  kept.fixed_speech = FixedSpeech::empty();
  MergedTranscriptSegment head = seg("UNKNOWN_1", 12286, 14000, "予算の");
  head.diarization = q1.diarization->without_timing();
  EXPECT_EQ(m.segments, (Segments{kept, head, q2, q3}));

  // Capture 2: only "うございます" (6 kept characters) of the previous side lies in the overlap.
  const MergedTranscriptSegment r1 = seg("UNKNOWN_2", 25000, 35000, "はい。");
  const auto b2 = m.push_capture(capture(2, 25000, 45000, {r1}));
  EXPECT_EQ(b2.segments, (Segments{kept, head, q2}));
  ASSERT_EQ(b2.audit_entries.size(), 1u);
  EXPECT_EQ(json::to_compact(b2.audit_entries[0]),
            R"({"capture_index":2,)"
            R"("previous_overlap_range":{"start_ms":25000,"end_ms":30000,"text":"うございます。","normalized_char_count":6},)"
            R"("current_overlap_range":{"start_ms":25000,"end_ms":30000,"text":"はい","normalized_char_count":2},)"
            R"("outcome":{"result":"skipped","reason":"insufficient_normalized_chars","previous_normalized_chars":6,)"
            R"("current_normalized_chars":2,"required_min_overlap_chars":10}})");
  EXPECT_EQ(m.segments, (Segments{q3, r1}));

  // Capture 3: nothing of it starts before the overlap end (35000).
  const MergedTranscriptSegment s1 = seg("UNKNOWN_1", 40000, 50000, "次の話題に移ります。");
  const auto b3 = m.push_capture(capture(3, 33000, 60000, {s1}));
  EXPECT_EQ(b3.segments, (Segments{q3}));
  ASSERT_EQ(b3.audit_entries.size(), 1u);
  EXPECT_EQ(json::to_compact(b3.audit_entries[0]),
            R"({"capture_index":3,)"
            R"("previous_overlap_range":{"start_ms":33000,"end_ms":33000,"text":"","normalized_char_count":0},)"
            R"("current_overlap_range":{"start_ms":33000,"end_ms":33000,"text":"","normalized_char_count":0},)"
            R"("outcome":{"result":"skipped","reason":"no_overlap_range","previous_normalized_chars":0,)"
            R"("current_normalized_chars":0,"required_min_overlap_chars":10}})");
  EXPECT_EQ(m.segments, (Segments{r1, s1}));
}

TEST(CaptureMergerPush, SingleSegmentSpliceJoinsEvidenceAndUsesCurrentWordingWhenImperfect) {
  CaptureMerger m(TranscriptMergePolicy{10, 0.8, 0.55});
  MergedTranscriptSegment prev = seg("A", 0, 10000, "0123456789abcdefghij");  // window 5000..: "abcdefghij"
  prev.fixed_speech = FixedSpeech::empty();
  (void)m.push_capture(capture(0, 0, 10000, {prev}));

  // One current segment with a typo in the overlap; the capture's later segments join on
  // while speaker and times continue.
  const MergedTranscriptSegment cur = seg("A", 5000, 15000, "abcdefghiX klmnopqrst");
  MergedTranscriptSegment b1 = seg("B", 16000, 17000, "other");
  b1.diarization = evidence("s", std::make_pair(std::string("c1"), 3));
  MergedTranscriptSegment b2 = seg("B", 17000, 18000, " words");
  b2.diarization = evidence("s", std::make_pair(std::string("c1"), 4));
  const auto b = m.push_capture(capture(1, 5000, 20000, {cur, seg("A", 15000, 16000, " uvw"), b1, b2}));
  ASSERT_EQ(b.audit_entries.size(), 1u);
  const auto& outcome = std::get<MergeAuditOutcome::Accepted>(b.audit_entries[0].outcome.value);
  EXPECT_EQ(outcome.overlap_chars, 10u);
  EXPECT_EQ(outcome.alignment_ratio, 0.9);
  EXPECT_EQ(outcome.trigram_similarity, 7.0 / 9.0);
  EXPECT_EQ(outcome.overlap_text_source, OverlapTextSource::CurrentOverlapRange);

  // Window 5000..10000 covers 11 of the current segment's 21 characters: "abcdefghiX ".
  MergedTranscriptSegment kept = seg("A", 0, 5000, "0123456789");
  kept.fixed_speech = FixedSpeech::empty();
  MergedTranscriptSegment spliced = seg("A", 5000, 16000, "abcdefghiX klmnopqrst uvw");
  spliced.fixed_speech = FixedSpeech::empty();  // the tail had fixed speech
  MergedTranscriptSegment joined = seg("B", 16000, 18000, "other words");
  joined.diarization = evidence("s", std::nullopt);  // different turns: no capture turn
  joined.diarization->single_turn = false;
  EXPECT_EQ(m.segments, (Segments{kept, spliced, joined}));
}

// ---------------------------------------------------------------------------------------
// Joins of speech-range captures: a recording of timed sentences is cut into overlapping
// captures, each transcribed the way the fixed-speaker transcriber does it (one segment per
// speech range: sentences less than 2 s apart form one range, padded by 150 ms and cut at the
// capture's bounds; a range hears the words whose middle lies inside it). Merged, every word
// must be present once.

struct TimedSentence {
  uint64_t start_ms;
  uint64_t end_ms;
  std::string text;  // words separated by spaces; Japanese is written without them
};

struct TimedWord {
  uint64_t start_ms;
  uint64_t end_ms;
  std::string text;
};

// Words spread over their sentence by length; Japanese "words" are the space-separated parts.
std::vector<TimedWord> timed_words(const std::vector<TimedSentence>& sentences) {
  std::vector<TimedWord> out;
  for (const auto& s : sentences) {
    std::vector<std::string> words;
    std::size_t from = 0;
    while (from < s.text.size()) {
      std::size_t to = s.text.find(' ', from);
      if (to == std::string::npos) to = s.text.size();
      if (to > from) words.push_back(s.text.substr(from, to - from));
      from = to + 1;
    }
    std::size_t total = 0;
    for (const auto& w : words) total += w.size() + 1;
    std::size_t before = 0;
    for (const auto& w : words) {
      const uint64_t start = s.start_ms + (s.end_ms - s.start_ms) * before / total;
      before += w.size() + 1;
      out.push_back({start, s.start_ms + (s.end_ms - s.start_ms) * before / total, w});
    }
  }
  return out;
}

// One capture's transcript: a segment per speech range within [start, end). `heard` receives
// the indices of the words the capture's segments hold.
CapturedTranscript speech_range_capture(uint64_t index, uint64_t start, uint64_t end,
                                        const std::vector<TimedSentence>& sentences, const std::string& separator,
                                        std::set<std::size_t>* heard = nullptr) {
  std::vector<std::pair<uint64_t, uint64_t>> ranges;
  for (const auto& s : sentences) {
    const uint64_t from = std::max(start, s.start_ms > 150 ? s.start_ms - 150 : 0);
    const uint64_t to = std::min(end, s.end_ms + 150);
    if (from >= to) continue;
    if (!ranges.empty() && from < ranges.back().second + 2000) {
      ranges.back().second = std::max(ranges.back().second, to);
    } else {
      ranges.emplace_back(from, to);
    }
  }
  const auto words = timed_words(sentences);
  Segments segments;
  for (const auto& [from, to] : ranges) {
    std::string text;
    for (std::size_t i = 0; i < words.size(); ++i) {
      const TimedWord& w = words[i];
      const uint64_t middle = w.start_ms + (w.end_ms - w.start_ms) / 2;
      if (middle < from || middle >= to) continue;
      if (!text.empty()) text += separator;
      text += w.text;
      if (heard != nullptr) heard->insert(i);
    }
    if (!text.empty()) segments.push_back(seg("UNLABELED", from, to, text));
  }
  return capture(index, start, end, std::move(segments));
}

std::string without_spaces(const std::string& text) {
  std::string out;
  for (char c : text)
    if (c != ' ') out += c;
  return out;
}

struct JoinCase {
  const char* name;
  uint64_t capture_ms;
  uint64_t overlap_ms;
  std::vector<TimedSentence> sentences;
  const char* separator;
};

std::size_t characters_in(const std::string& utf8) {
  return static_cast<std::size_t>(std::count_if(utf8.begin(), utf8.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

// Pushes the captures of a case and checks that the merged text holds every character once
// (segment boundaries may fall inside a word: the text read across them is whole). Where the
// words that two captures both hear hold fewer characters than the policy's minimum, no
// alignment of their true length is tried, and the merger cannot tell the overlap: such a
// recording is not checked, and false is returned.
bool expect_every_word_once(const JoinCase& c) {
  const auto words = timed_words(c.sentences);
  const TranscriptMergePolicy policy;
  std::string expected;
  for (const auto& w : words) expected += (expected.empty() ? "" : c.separator) + w.text;
  uint64_t total = 0;
  for (const auto& s : c.sentences) total = std::max(total, s.end_ms + 1000);
  CaptureMerger merger(policy);
  Segments merged;
  uint64_t index = 0;
  std::size_t short_joins = 0;
  std::set<std::size_t> heard_before;
  for (uint64_t start = 0; start < total; start += c.capture_ms - c.overlap_ms) {
    std::set<std::size_t> heard;
    auto batch = merger.push_capture(speech_range_capture(index, start, std::min(total, start + c.capture_ms),
                                                          c.sentences, c.separator, &heard));
    merged.insert(merged.end(), batch.segments.begin(), batch.segments.end());
    std::size_t shared = 0;
    for (std::size_t i : heard) shared += heard_before.count(i) ? characters_in(words[i].text) : 0;
    if (index > 0 && shared > 0 && shared < policy.min_overlap_chars) ++short_joins;
    heard_before = std::move(heard);
    ++index;
    if (start + c.capture_ms >= total) break;
  }
  merged.insert(merged.end(), merger.segments.begin(), merger.segments.end());
  std::string got;
  std::string shown;
  for (const auto& s : merged) {
    got += s.text;
    shown += "[" + std::to_string(s.start_ms) + "-" + std::to_string(s.end_ms) + "] " + s.text + "\n";
  }
  if (short_joins > 0) return false;
  EXPECT_EQ(without_spaces(got), without_spaces(expected)) << c.name << "\n" << shown;
  return true;
}

TEST(CaptureMergerJoins, SpeechRangeCapturesKeepEveryWordOnce) {
  const JoinCase cases[] = {
      {"a sentence crosses the capture's end", 12000, 4000,
       {{1000, 4000, "good morning everyone thanks for joining"},
        {9500, 13500, "the speech recognizer hears every word only once"},
        {17000, 19000, "then we close"}},
       " "},
      {"a sentence lies wholly inside the overlap", 12000, 4000,
       {{2000, 5000, "the quarterly review starts at nine"},
        {8300, 11600, "please bring the budget figures for the launch"},
        {15000, 18000, "questions come at the end"}},
       " "},
      {"a sentence starts just before the next capture", 12000, 4000,
       {{7600, 10800, "we will discuss hiring and the office move"},
        {14000, 16000, "and then lunch"}},
       " "},
      {"a sentence crosses every join", 12000, 4000,
       {{6500, 9500, "one sentence crosses the first join"},
        {10500, 13500, "another crosses the end of the first capture"},
        {14500, 17500, "a third crosses the second join here"},
        {18500, 21500, "and the last ends the second capture"}},
       " "},
      {"eight-minute captures with fifteen seconds of overlap", 480000, 15000,
       {{462000, 466500, "the last minutes of the first capture begin here"},
        {467500, 471000, "we talk about the speech recognizer"},
        {472000, 476500, "and how every word should be heard once"},
        {478500, 482500, "even the one that crosses the end of it"},
        {490000, 493000, "and the next capture goes on"}},
       " "},
  };
  for (const JoinCase& c : cases) EXPECT_TRUE(expect_every_word_once(c)) << c.name;
}

// The next capture's first speech range starts inside the overlap and runs on past its end,
// with speech that is not spread evenly over it (pauses under two seconds inside the range).
TEST(CaptureMergerJoins, SpeechRangesRunningPastTheOverlap) {
  const JoinCase cases[] = {
      {"speech runs through the whole overlap without a long pause", 12000, 4000,
       {{5000, 7500, "first we look at the numbers"},
        {8200, 10400, "then at the plan for the spring"},
        {11000, 13800, "and finally at who does what"}},
       " "},
      {"Japanese without spaces", 12000, 4000,
       {{9000, 13000, "音声 認識 は 全て の 言葉 を 一度 だけ 聞き 取り ます"}, {15000, 17000, "以上 です"}},
       ""},
  };
  for (const JoinCase& c : cases) EXPECT_TRUE(expect_every_word_once(c)) << c.name;
}

// A 20-minute import in the default windows (8 minutes, 15 s of overlap: captures at 0, 465 and
// 930 s), spoken without a pause long enough to end a speech range, so that each capture is one
// segment. Each capture's recognition gets other words wrong (as a recognizer does, starting
// without the context the earlier capture had); the sentences' numbers are always heard right.
// Merged, every sentence is there once, in order, and no two segments overlap in time.
TEST(CaptureMergerJoins, DifferingRecognitionsOfThreeCapturesHoldEverySentenceOnce) {
  const std::vector<std::string> vocabulary = {"the", "red", "garden", "river", "opened", "quiet", "window",
                                               "market", "teacher", "after", "morning", "carried", "bridge"};
  std::mt19937 random(1200);
  auto pick = [&](std::mt19937& r, std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(r); };
  std::vector<TimedSentence> sentences;
  for (uint64_t at = 300, n = 1; at + 4000 < 1200000; ++n) {
    std::string text = "n" + std::to_string(n);
    for (int w = 0; w < 8; ++w) text += " " + vocabulary[pick(random, vocabulary.size())];
    sentences.push_back({at, at + 3600, text});
    at += 4000;
  }
  for (const double error_rate : {0.0, 0.1, 0.2}) {
    SCOPED_TRACE(error_rate);
    CaptureMerger merger(TranscriptMergePolicy{});
    Segments merged;
    const uint64_t starts[] = {0, 465000, 930000};
    for (uint64_t index = 0; index < 3; ++index) {
      CapturedTranscript c = speech_range_capture(index, starts[index], std::min<uint64_t>(starts[index] + 480000, 1200000),
                                                  sentences, " ");
      std::mt19937 heard(static_cast<uint32_t>(index * 7919 + 1));
      std::bernoulli_distribution wrong(error_rate);
      for (auto& segment : c.segments) {
        std::istringstream words(segment.text);
        std::string text;
        for (std::string w; words >> w;) {
          if (w[0] != 'n' && wrong(heard)) w = vocabulary[pick(heard, vocabulary.size())] + "s";
          text += (text.empty() ? "" : " ") + w;
        }
        segment.text = text;
      }
      auto batch = merger.push_capture(std::move(c));
      merged.insert(merged.end(), batch.segments.begin(), batch.segments.end());
    }
    merged.insert(merged.end(), merger.segments.begin(), merger.segments.end());
    std::vector<std::string> numbers;
    std::string all;
    for (const auto& segment : merged) {
      std::istringstream words(segment.text);
      for (std::string w; words >> w;) if (w[0] == 'n') numbers.push_back(w);
      all += "[" + std::to_string(segment.start_ms) + "-" + std::to_string(segment.end_ms) + "] ";
    }
    std::vector<std::string> expected;
    for (std::size_t n = 1; n <= sentences.size(); ++n) expected.push_back("n" + std::to_string(n));
    EXPECT_EQ(numbers, expected) << all;
    for (std::size_t i = 1; i < merged.size(); ++i) EXPECT_LE(merged[i - 1].end_ms, merged[i].start_ms) << all;
  }
}

// Recordings made up at random: sentences of random words at a random pace, separated by
// pauses short enough to stay inside one speech range or long enough to start a new one, cut
// into captures of several lengths and overlaps, in English and in Japanese.
TEST(CaptureMergerJoins, RandomRecordingsKeepEveryWordOnce) {
  const std::vector<std::string> english = {"the",  "speech", "recognizer", "hears", "every", "word", "once",
                                            "budget", "launch", "review",   "we",    "will",  "go",   "on",
                                            "a",      "meeting", "questions", "plan", "spring", "figures"};
  const std::vector<std::string> japanese = {"音声", "認識", "は", "全て", "の", "言葉", "を", "一度", "だけ",
                                             "聞き", "取り", "ます", "会議", "予算", "質問", "計画", "春"};
  struct Layout {
    uint64_t capture_ms;
    uint64_t overlap_ms;
  };
  const Layout layouts[] = {{12000, 4000}, {20000, 5000}, {30000, 15000}};
  std::mt19937 random(20260301);
  int checked = 0;
  auto between = [&](uint64_t lo, uint64_t hi) { return std::uniform_int_distribution<uint64_t>(lo, hi)(random); };
  for (int n = 0; n < 300; ++n) {
    const bool in_japanese = n % 3 == 2;
    const auto& vocabulary = in_japanese ? japanese : english;
    std::vector<TimedSentence> sentences;
    uint64_t at = between(0, 3000);
    while (at < 70000) {
      std::string text;
      const uint64_t words = between(1, 12);
      for (uint64_t w = 0; w < words; ++w) text += (w ? " " : "") + vocabulary[between(0, vocabulary.size() - 1)];
      const uint64_t length = text.size() * between(40, 120);
      sentences.push_back({at, at + length, text});
      // Mostly pauses inside a speech range, now and then one that ends it.
      at += length + (between(0, 3) == 0 ? between(2000, 6000) : between(100, 1900));
    }
    const Layout layout = layouts[n % std::size(layouts)];
    const std::string name = "recording " + std::to_string(n);
    checked += expect_every_word_once({name.c_str(), layout.capture_ms, layout.overlap_ms, sentences,
                                       in_japanese ? "" : " "})
                   ? 1
                   : 0;
  }
  EXPECT_GT(checked, 150);  // most recordings have no such join
}

}  // namespace
}  // namespace vd::domain
