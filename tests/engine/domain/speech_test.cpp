// Transcript segments, diarization records and output filters: JSON forms and filtering;
// speech turns, relabelling, transcript filtering and the fallback title.

#include "domain/speech.hpp"
#include "support/json_expect.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

using vd::test::text_error;

using namespace vd::domain;
namespace json = vd::json;

using vd::test::TextErrorCase;

TranscriptSegment full_segment() {
  TranscriptSegment s;
  s.diarization = DiarizationEvidence{std::make_pair(std::string("cap-1"), uint64_t{3}), "scope-a", false};
  FixedSpeech f;
  f.parts = {{0, 5, 100, 600, true}};
  f.bounds_verified = true;
  s.fixed_speech = f;
  s.speech_turn_joined = true;
  s.speaker_id = "UNKNOWN_1";
  s.start_ms = 100;
  s.end_ms = 900;
  s.text = "hello \"world\"\n";
  return s;
}

// ---------------------------------------------------------------------------------------
// Records

TEST(TranscriptSegmentJson, WritesOptionalKeysFirstAndOnlyWhenSet) {
  TranscriptSegment plain;
  plain.speaker_id = "alice";
  plain.start_ms = 0;
  plain.end_ms = 1500;
  plain.text = "こんにちは";
  EXPECT_EQ(json::to_compact(plain), R"({"speaker_id":"alice","start_ms":0,"end_ms":1500,"text":"こんにちは"})");
  EXPECT_EQ(json::to_compact(full_segment()),
            R"({"diarization":{"capture_turn":["cap-1",3],"speaker_scope":"scope-a","single_turn":false},)"
            R"("fixed_speech":{"parts":[{"start_byte":0,"end_byte":5,"start_ms":100,"end_ms":600,)"
            R"("bounds_verified":true}],"bounds_verified":true},"speech_turn_joined":true,)"
            R"("speaker_id":"UNKNOWN_1","start_ms":100,"end_ms":900,"text":"hello \"world\"\n"})");
  auto back = json::from_text<TranscriptSegment>(json::to_compact(full_segment()));
  ASSERT_TRUE(back.ok()) << back.error().message;
  EXPECT_EQ(*back, full_segment());
}

TEST(TranscriptSegmentJson, ReadingRules) {
  auto alias = json::from_text<TranscriptSegment>(
      R"({"speaker":"bob","start_ms":1,"end_ms":2,"text":"x","diarization":null,"other":[{}]})");
  ASSERT_TRUE(alias.ok()) << alias.error().message;
  EXPECT_EQ(alias->speaker_id, "bob");
  EXPECT_FALSE(alias->diarization);
  EXPECT_FALSE(alias->speech_turn_joined);
  EXPECT_EQ(json::to_compact(*alias), R"({"speaker_id":"bob","start_ms":1,"end_ms":2,"text":"x"})");

  auto arr = json::from_text<TranscriptSegment>(R"([null,null,true,"a",1,2,"t"])");
  ASSERT_TRUE(arr.ok()) << arr.error().message;
  EXPECT_TRUE(arr->speech_turn_joined);

  const TextErrorCase cases[] = {
      {R"({"speaker":"a","speaker_id":"b","start_ms":1,"end_ms":2,"text":"x"})",
       "duplicate field `speaker_id` at line 1 column 27"},
      {R"({"speaker_id":"a","start_ms":-1,"end_ms":2,"text":"x"})",
       "invalid value: integer `-1`, expected u64 at line 1 column 31"},
      {R"({"speaker_id":"a","start_ms":1.5,"end_ms":2,"text":"x"})",
       "invalid type: floating point `1.5`, expected u64 at line 1 column 32"},
      {R"({"text":"x"})", "missing field `speaker_id` at line 1 column 12"},
      {R"({"speaker_id":"a","text":"x"})", "missing field `start_ms` at line 1 column 29"},
      {R"({"speaker_id":"a","start_ms":1,"end_ms":2,"text":"x","speech_turn_joined":null})",
       "invalid type: null, expected a boolean at line 1 column 78"},
  };
  for (const auto& c : cases) EXPECT_EQ(text_error<TranscriptSegment>(c.input), c.message) << c.input;
}

TEST(DiarizationJson, EvidenceAndTurns) {
  auto e = json::from_text<DiarizationEvidence>(R"({"speaker_scope":"s","single_turn":true})");
  ASSERT_TRUE(e.ok());
  EXPECT_FALSE(e->capture_turn);
  EXPECT_EQ(json::to_compact(*e), R"({"speaker_scope":"s","single_turn":true})");
  EXPECT_EQ(text_error<DiarizationEvidence>(R"({"speaker_scope":"s"})"),
            "missing field `single_turn` at line 1 column 21");
  EXPECT_EQ(text_error<DiarizationEvidence>(R"({"capture_turn":["k",-1],"speaker_scope":"s","single_turn":true})"),
            "invalid value: integer `-1`, expected u64 at line 1 column 23");
  // The array form: the turn may be left out at the end only, as the other two are required.
  const TextErrorCase arrays[] = {
      {R"([["k",1],"s",true])", "<ok>"},
      {R"([null,"s",false])", "<ok>"},
      {"[]", "invalid length 1, expected struct DiarizationEvidence with 3 elements at line 1 column 2"},
      {"[null]", "invalid length 1, expected struct DiarizationEvidence with 3 elements at line 1 column 6"},
      {R"([null,"s"])", "invalid length 2, expected struct DiarizationEvidence with 3 elements at line 1 column 10"},
      {R"([null,"s",true,1])", "trailing characters at line 1 column 16"},
  };
  for (const auto& c : arrays) EXPECT_EQ(text_error<DiarizationEvidence>(c.input), c.message) << c.input;

  const DiarizationEvidence timed{std::make_pair(std::string("k"), uint64_t{7}), "s", true};
  const DiarizationEvidence untimed = timed.without_timing();
  EXPECT_EQ(untimed.capture_turn, timed.capture_turn);
  EXPECT_EQ(untimed.speaker_scope, "s");
  EXPECT_FALSE(untimed.single_turn);

  DiarizationSegment d{"SPEAKER_00", 10, 20};
  EXPECT_EQ(json::to_compact(d), R"({"anonymous_speaker":"SPEAKER_00","start_ms":10,"end_ms":20})");
  auto from_array = json::from_text<DiarizationSegment>(R"(["SPEAKER_00",10,20])");
  ASSERT_TRUE(from_array.ok());
  EXPECT_EQ(*from_array, d);
}

TEST(SpeakerOutputFilterJson, ReadsAndWritesTheThreeModes) {
  EXPECT_EQ(json::to_compact(SpeakerOutputFilter::all()), R"({"mode":"all"})");
  EXPECT_EQ(json::to_compact(SpeakerOutputFilter::include({})), R"({"mode":"include","speakers":[]})");
  EXPECT_EQ(json::to_compact(SpeakerOutputFilter::exclude({"b", "a", "b"})),
            R"({"mode":"exclude","speakers":["b","a","b"]})");

  struct Read {
    const char* input;
    SpeakerOutputFilter expected;
  };
  const Read reads[] = {
      {R"({"speakers":["x","y"],"mode":"exclude"})", SpeakerOutputFilter::exclude({"x", "y"})},
      {R"({"mode":"all","other":1})", SpeakerOutputFilter::all()},
      {R"({"mode":"all","speakers":null})", SpeakerOutputFilter::all()},
      {R"(["all",null])", SpeakerOutputFilter::all()},
      {R"(["include",["a"]])", SpeakerOutputFilter::include({"a"})},
  };
  for (const auto& r : reads) {
    auto f = json::from_text<SpeakerOutputFilter>(r.input);
    ASSERT_TRUE(f.ok()) << r.input << ": " << f.error().message;
    EXPECT_EQ(*f, r.expected) << r.input;
  }

  const TextErrorCase errors[] = {
      {R"({"mode":"include"})", "missing field `speakers` at line 1 column 18"},
      {R"({"mode":"all","speakers":[]})",
       "invalid type: sequence, expected unit variant SpeakerOutputFilter::All at line 1 column 27"},
      {R"({"mode":"some","speakers":[]})",
       "unknown variant `some`, expected one of `all`, `include`, `exclude` at line 1 column 14"},
      {R"({"speakers":[]})", "missing field `mode` at line 1 column 15"},
      {R"({"mode":"include","speakers":[1]})", "invalid type: integer `1`, expected a string at line 1 column 31"},
      {R"({"mode":"all","mode":"all"})", "duplicate field `mode` at line 1 column 20"},
      {R"(["all"])", "invalid length 1, expected adjacently tagged enum SpeakerOutputFilter at line 1 column 7"},
      {"3", "invalid type: integer `3`, expected adjacently tagged enum SpeakerOutputFilter at line 1 column 1"},
  };
  for (const auto& c : errors) EXPECT_EQ(text_error<SpeakerOutputFilter>(c.input), c.message) << c.input;
}

TEST(SpeakerOutputFilter, AllowsByExactLabel) {
  EXPECT_TRUE(SpeakerOutputFilter::all().allows("anyone"));
  EXPECT_FALSE(SpeakerOutputFilter::include({}).allows("alice"));
  EXPECT_TRUE(SpeakerOutputFilter::exclude({}).allows("alice"));
  EXPECT_TRUE(SpeakerOutputFilter::include({"alice"}).allows("alice"));
  EXPECT_FALSE(SpeakerOutputFilter::include({"alice"}).allows("Alice"));
  EXPECT_FALSE(SpeakerOutputFilter::include({"alice"}).allows("alice "));
  EXPECT_FALSE(SpeakerOutputFilter::exclude({"bob"}).allows("bob"));
  EXPECT_TRUE(SpeakerOutputFilter::exclude({"bob"}).allows("bobby"));
}

// ---------------------------------------------------------------------------------------
// Speech turns

using Segs = std::vector<DiarizationSegment>;
using Turns = std::vector<SpeechTurn>;
constexpr uint64_t kNoLimit = UINT64_MAX;

TEST(SpeechTurns, JoinsSameSpeakerWithinGap) {
  const SpeechTurnSettings settings;
  EXPECT_EQ(build_speech_turns(Segs{{"A", 0, 1000}, {"A", 5000, 6000}}, kNoLimit, settings),
            (Turns{{"A", 0, 6150, true}}));
  EXPECT_EQ(build_speech_turns(Segs{{"A", 0, 1000}, {"A", 5000, 6000}}, 6050, settings),
            (Turns{{"A", 0, 6050, true}}));
  EXPECT_EQ(build_speech_turns(Segs{{"A", 0, 1000}, {"A", 12000, 13000}}, kNoLimit, settings),
            (Turns{{"A", 0, 1150, false}, {"A", 11850, 13150, false}}));
  EXPECT_EQ(build_speech_turns(Segs{{"A", 0, 1000}, {"B", 1000, 2000}, {"A", 2000, 3000}}, kNoLimit, settings),
            (Turns{{"A", 0, 1150, false}, {"B", 850, 2150, false}, {"A", 1850, 3150, false}}));
  // Reverse input order gives the same turns.
  EXPECT_EQ(build_speech_turns(Segs{{"A", 5000, 6000}, {"A", 0, 1000}}, kNoLimit, settings),
            (Turns{{"A", 0, 6150, true}}));
}

TEST(SpeechTurns, ShortSegmentsOnlyExtendTheLastTurn) {
  const SpeechTurnSettings settings;
  EXPECT_EQ(build_speech_turns(Segs{{"A", 1000, 2000}, {"A", 62000, 62200}}, kNoLimit, settings),
            (Turns{{"A", 850, 62350, true}}));
  EXPECT_EQ(build_speech_turns(Segs{{"A", 1000, 2000}, {"B", 3000, 3200}}, kNoLimit, settings),
            (Turns{{"A", 850, 2150, false}}));
  EXPECT_EQ(build_speech_turns(Segs{{"A", 0, 200}, {"B", 1000, 2000}}, kNoLimit, settings),
            (Turns{{"B", 850, 2150, false}}));
  // A reversed segment counts as zero length and never opens a turn.
  EXPECT_TRUE(build_speech_turns(Segs{{"A", 5000, 1000}}, kNoLimit, settings).empty());
}

TEST(SpeechTurns, SplitsLongTurnsAndClampsPadding) {
  const SpeechTurnSettings settings;
  EXPECT_EQ(split_and_pad_turn({"A", 0, 1'000'000, true}, 1'000'100, settings),
            (Turns{{"A", 0, 480'150, true}, {"A", 479'850, 960'150, true}, {"A", 959'850, 1'000'100, true}}));
  EXPECT_EQ(split_and_pad_turn({"A", 100, 400, false}, kNoLimit, settings), (Turns{{"A", 0, 550, false}}));
  EXPECT_TRUE(split_and_pad_turn({"A", 400, 400, false}, kNoLimit, settings).empty());
  // The cap at the limit is applied even when it falls before the padded start.
  EXPECT_EQ(split_and_pad_turn({"A", 5000, 6000, false}, 1000, settings), (Turns{{"A", 4850, 1000, false}}));
  // Cursor arithmetic near the largest value neither wraps nor loops.
  EXPECT_EQ(split_and_pad_turn({"A", UINT64_MAX - 100, UINT64_MAX, false}, kNoLimit, settings),
            (Turns{{"A", UINT64_MAX - 250, UINT64_MAX, false}}));
  SpeechTurnSettings sub_ms;
  sub_ms.pad = std::chrono::microseconds(150'999);  // whole milliseconds only
  EXPECT_EQ(split_and_pad_turn({"A", 1000, 2000, false}, kNoLimit, sub_ms), (Turns{{"A", 850, 2150, false}}));
}

TEST(SpeechTurns, FilteredTurnsFollowAllowedSpeakersOnly) {
  const SpeechTurnSettings settings;
  const std::set<std::string> a{"A"};
  EXPECT_EQ(build_filtered_speech_turns(Segs{{"A", 0, 1000}, {"C", 1500, 1600}, {"A", 2000, 3000}}, kNoLimit, a,
                                        settings),
            (Turns{{"A", 0, 1000, false}, {"A", 2000, 3000, false}}));
  EXPECT_EQ(build_filtered_speech_turns(Segs{{"A", 0, 1000}, {"A", 1500, 1600}, {"A", 2000, 3000}}, kNoLimit, a,
                                        settings),
            (Turns{{"A", 0, 3000, true}}));
  EXPECT_TRUE(build_filtered_speech_turns(Segs{{"A", 0, 1000}}, kNoLimit, {}, settings).empty());
  EXPECT_EQ(build_filtered_speech_turns(Segs{{"A", 0, 1'000'000}}, 999'000, a, settings),
            (Turns{{"A", 0, 480'000, false}, {"A", 480'000, 960'000, false}, {"A", 960'000, 999'000, false}}));
}

// ---------------------------------------------------------------------------------------
// Relabelling and filtering

TranscriptSegment seg(std::string speaker, uint64_t start, uint64_t end, std::string text) {
  TranscriptSegment s;
  s.speaker_id = std::move(speaker);
  s.start_ms = start;
  s.end_ms = end;
  s.text = std::move(text);
  return s;
}

TEST(Relabel, TakesTheLargestOverlapLaterEntryOnTies) {
  const std::vector<SpeakerTimelineSegment> timeline{{"X", "sx", 0, 2000}, {"Y", "sy", 1000, 3000}};
  TranscriptSegment s = full_segment();
  s.start_ms = 1000;
  s.end_ms = 2000;
  const TranscriptSegment r = relabel_segment(s, timeline);
  EXPECT_EQ(r.speaker_id, "Y");
  EXPECT_EQ(r.diarization, (DiarizationEvidence{std::nullopt, "sy", false}));
  EXPECT_EQ(r.fixed_speech, s.fixed_speech);
  EXPECT_TRUE(r.speech_turn_joined);
  EXPECT_EQ(r.text, s.text);

  s.end_ms = 1400;
  s.start_ms = 500;  // X overlaps 900, Y 400
  EXPECT_EQ(relabel_segment(s, timeline).speaker_id, "X");
}

TEST(Relabel, UnknownWithoutOverlapAndNoEvidenceWithoutScope) {
  const std::vector<SpeakerTimelineSegment> chosen{{"carol", std::nullopt, 0, UINT64_MAX}};
  const TranscriptSegment r = relabel_segment(full_segment(), chosen);
  EXPECT_EQ(r.speaker_id, "carol");
  EXPECT_FALSE(r.diarization);

  TranscriptSegment empty_span = full_segment();
  empty_span.end_ms = empty_span.start_ms;
  const TranscriptSegment u = relabel_segment(empty_span, chosen);
  EXPECT_EQ(u.speaker_id, "UNKNOWN");
  EXPECT_FALSE(u.diarization);
  EXPECT_EQ(relabel_segment(full_segment(), {}).speaker_id, "UNKNOWN");
  EXPECT_EQ(relabel_segment(full_segment(), {{"far", "s", 5000, 6000}}).speaker_id, "UNKNOWN");
}

DiarizedTranscript transcript_of(std::vector<TranscriptSegment> segments) {
  DiarizedTranscript t;
  t.text = "stale";
  t.segments = std::move(segments);
  t.voice_candidates = {{"UNKNOWN_1", 0, 10, {{"alice", 812}}}, {"UNKNOWN_2", 10, 20, {}}};
  t.speaker_features = CaptureVoiceFeatures{"cap", 20, {}, {}};
  return t;
}

TEST(Relabel, TranscriptDropsCandidatesAndFeatures) {
  const auto r = relabel_transcript_by_timeline(transcript_of({seg("a", 0, 10, "x")}), {{"B", "s", 0, 10}});
  EXPECT_EQ(r.text, "stale");
  EXPECT_EQ(r.segments[0].speaker_id, "B");
  EXPECT_TRUE(r.voice_candidates.empty());
  EXPECT_FALSE(r.speaker_features);
}

TEST(FilterTranscript, KeepsPassingSpeakersAndRebuildsText) {
  const auto t = transcript_of({seg("UNKNOWN_1", 0, 5, "one"), seg("UNKNOWN_2", 5, 9, ""), seg("UNKNOWN_1", 9, 12, "three")});
  const auto all = filter_transcript_by_speaker(t, SpeakerOutputFilter::all());
  EXPECT_EQ(all.text, "one  three");
  EXPECT_EQ(all.segments.size(), 3u);
  EXPECT_EQ(all.voice_candidates.size(), 2u);
  EXPECT_TRUE(all.speaker_features);

  const auto only_one = filter_transcript_by_speaker(t, SpeakerOutputFilter::include({"UNKNOWN_1"}));
  EXPECT_EQ(only_one.text, "one three");
  EXPECT_EQ(only_one.voice_candidates, (std::vector<UtteranceVoiceCandidates>{t.voice_candidates[0]}));
  EXPECT_EQ(only_one.speaker_features, t.speaker_features);

  const auto none = filter_transcript_by_speaker(t, SpeakerOutputFilter::include({}));
  EXPECT_EQ(none.text, "");
  EXPECT_TRUE(none.segments.empty() && none.voice_candidates.empty());
}

// ---------------------------------------------------------------------------------------
// Fallback title

TEST(TranscriptTitle, FirstSentenceNormalisedAndCut) {
  const std::string forty(40, 'a');
  const std::string kana40 = [] {
    std::string s;
    for (int i = 0; i < 40; ++i) s += "あ";
    return s;
  }();
  struct TitleCase {
    std::string input;
    std::string title;
  };
  const TitleCase cases[] = {
      {"  今日は晴れです。  明日は雨です。 ", "今日は晴れです"},
      {"Hello there.  How are you?", "Hello there"},
      {"...", "..."},
      {"", "無題"},
      {" \t\n\u3000", "無題"},
      {". ! second part", "second part"},
      {"a\u3000\u3000b\n\nc", "a b c"},
      {forty + "b. rest", forty + "…"},
      {forty + ". rest", forty},
      {kana40 + "い", kana40 + "…"},
      {kana40, kana40},
  };
  for (const auto& c : cases) EXPECT_EQ(generate_transcript_title(c.input), c.title) << c.input;
}

// ---------------------------------------------------------------------------------------
// Voice embeddings and identity allocation

KnownSpeakerEmbedding emb(std::string id, std::vector<float> v, std::string model = "m1") {
  return KnownSpeakerEmbedding{std::move(id), std::move(model), std::move(v)};
}

// A unit vector at cosine `c` to (1, 0).
std::vector<float> at_cos(float c) { return {c, std::sqrt(1.0f - c * c)}; }

SpeakerEmbeddingCluster voice(std::string label, std::vector<float> v, uint64_t duration_ms = 1000) {
  return SpeakerEmbeddingCluster{std::move(label), std::move(v), duration_ms};
}

SpeakerIdentityAllocator allocator(std::optional<uint64_t> max, std::vector<KnownSpeakerEmbedding> known = {}) {
  auto a = SpeakerIdentityAllocator::create(max, std::move(known));
  EXPECT_TRUE(a.ok());
  return std::move(a).value();
}

using Ids = std::map<std::string, std::string>;

TEST(KnownSpeakerEmbeddingJson, WritesShortestFloatText) {
  const auto e = emb("alice", {0.1f, -2.5e-6f, 1.0f, 3.4028235e38f, 1e-45f, 0.0f, -0.0f, 16777216.0f}, "wespeaker-v1");
  EXPECT_EQ(json::to_compact(e),
            R"({"speaker_id":"alice","model":"wespeaker-v1","vector":[0.1,-0.0000025,1.0,3.4028235e38,1e-45,0.0,-0.0,16777216.0]})");
  EXPECT_EQ(json::to_pretty(emb("a", {0.5f, 2.0f})),
            "{\n  \"speaker_id\": \"a\",\n  \"model\": \"m1\",\n  \"vector\": [\n    0.5,\n    2.0\n  ]\n}");
  auto back = json::from_text<KnownSpeakerEmbedding>(json::to_compact(e));
  ASSERT_TRUE(back.ok()) << back.error().message;
  EXPECT_EQ(*back, e);
}

TEST(KnownSpeakerEmbeddingJson, ReadingRules) {
  auto named = json::from_text<KnownSpeakerEmbedding>(R"({"speaker_name":"SPK_1","model":"m","vector":[1,0.5],"x":1})");
  ASSERT_TRUE(named.ok()) << named.error().message;
  EXPECT_EQ(named->speaker_id, "SPK_1");
  EXPECT_EQ(named->vector, (std::vector<float>{1.0f, 0.5f}));
  EXPECT_EQ(json::to_compact(*named), R"({"speaker_id":"SPK_1","model":"m","vector":[1.0,0.5]})");
  auto arr = json::from_text<KnownSpeakerEmbedding>(R"(["a","m",[]])");
  ASSERT_TRUE(arr.ok()) << arr.error().message;

  const TextErrorCase cases[] = {
      {R"({"speaker_id":"a","speaker_name":"b","model":"m","vector":[]})",
       "duplicate field `speaker_id` at line 1 column 32"},
      {R"({"speaker_id":"a","model":"m"})", "missing field `vector` at line 1 column 30"},
      {R"({"speaker_id":"a","model":"m","vector":[null]})",
       "invalid type: null, expected f32 at line 1 column 44"},
  };
  for (const auto& c : cases) EXPECT_EQ(text_error<KnownSpeakerEmbedding>(c.input), c.message) << c.input;

  // A stored vector with a number beyond the float range still reads; ranking leaves it aside.
  auto wide = json::from_text<KnownSpeakerEmbedding>(R"({"speaker_id":"w","model":"m1","vector":[1e39,-1e39]})");
  ASSERT_TRUE(wide.ok()) << wide.error().message;
  EXPECT_EQ(wide->vector, (std::vector<float>{INFINITY, -INFINITY}));
  EXPECT_TRUE(rank_voice_candidates(emb("v", {1, 0}), {*wide}).empty());
  EXPECT_EQ(rank_voice_candidates(emb("v", {1, 0}), {*wide, emb("ok", {1, 0})}).size(), 1u);
}

TEST(KnownSpeakerEmbedding, CreateRefusesNonFiniteVectors) {
  EXPECT_TRUE(KnownSpeakerEmbedding::create("a", "m", {0.5f, -1.0f}).ok());
  for (const float bad : {std::nanf(""), INFINITY, -INFINITY}) {
    auto r = KnownSpeakerEmbedding::create("a", "m", {0.5f, bad});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text, "embedding vector holds a non-finite value");
  }
}

TEST(UtteranceVoiceCandidatesJson, FormAndLimits) {
  const UtteranceVoiceCandidates c{"UNKNOWN_1", 100, 2000, {{"alice", 812}, {"bob", 0}}};
  EXPECT_EQ(json::to_compact(c),
            R"({"speaker_id":"UNKNOWN_1","start_ms":100,"end_ms":2000,"candidates":[["alice",812],["bob",0]]})");
  EXPECT_EQ(json::to_compact(UtteranceVoiceCandidates{"U", 0, 1, {}}),
            R"({"speaker_id":"U","start_ms":0,"end_ms":1,"candidates":[]})");
  EXPECT_EQ(text_error<UtteranceVoiceCandidates>(R"({"speaker_id":"U","start_ms":0,"end_ms":1,"candidates":[["a",65536]]})"),
            "invalid value: integer `65536`, expected u16 at line 1 column 66");
  EXPECT_EQ(text_error<UtteranceVoiceCandidates>(R"({"speaker_id":"U","start_ms":0,"end_ms":1})"),
            "missing field `candidates` at line 1 column 42");
}

TEST(VoiceSimilarity, CosineWithZeroForUnusableVectors) {
  EXPECT_FLOAT_EQ(voice_similarity({1, 0}, {1, 0}), 1.0f);
  EXPECT_FLOAT_EQ(voice_similarity({1, 0}, {0, 2}), 0.0f);
  EXPECT_FLOAT_EQ(voice_similarity({3, 4}, {4, 3}), 0.96f);
  EXPECT_EQ(voice_similarity({}, {}), 0.0f);
  EXPECT_EQ(voice_similarity({1, 0}, {1, 0, 0}), 0.0f);
  EXPECT_EQ(voice_similarity({0, 0}, {1, 0}), 0.0f);
}

TEST(SpeakerIdentityAllocator, RejectsDuplicateKnownIds) {
  auto a = SpeakerIdentityAllocator::create(std::nullopt, {emb("a", {1}), emb("b", {1}), emb("a", {1})});
  ASSERT_FALSE(a.ok());
  EXPECT_EQ(a.error().text(), "duplicate known speaker identity: a");
}

TEST(SpeakerIdentityAllocator, RegisteredSpeakersNeedScoreAndMargin) {
  // One registered speaker: the runner-up counts as 0.
  EXPECT_EQ(allocator(std::nullopt, {emb("alice", {1, 0})}).assign_capture({voice("S0", at_cos(0.5f))}),
            (Ids{{"S0", "alice"}}));
  // 0.60 against 0.50: margin too small.
  auto two = allocator(std::nullopt, {emb("a", {1, 0, 0}), emb("b", {0, 1, 0})});
  EXPECT_EQ(two.assign_capture({voice("S0", {0.6f, 0.5f, std::sqrt(1.0f - 0.36f - 0.25f)})}),
            (Ids{{"S0", "UNKNOWN_1"}}));
  // Exactly the float nearest to 0.45 (9 / 20, computed exactly) matches.
  const std::vector<float> at_045{9, 17, 5, 2, 1};
  ASSERT_EQ(voice_similarity(at_045, {1, 0, 0, 0, 0}), 0.45f);
  EXPECT_EQ(allocator(std::nullopt, {emb("alice", {1, 0, 0, 0, 0})}).assign_capture({voice("S0", at_045)}),
            (Ids{{"S0", "alice"}}));
  // Two voices may get the same registered speaker.
  EXPECT_EQ(allocator(std::nullopt, {emb("alice", {1, 0})}).assign_capture({voice("S0", {1, 0}), voice("S1", {2, 0.1f})}),
            (Ids{{"S0", "alice"}, {"S1", "alice"}}));
  // A voice of NaNs never passes a threshold.
  EXPECT_EQ(allocator(std::nullopt, {emb("alice", {1, 0})}).assign_capture({voice("S0", {std::nanf(""), 0})}),
            (Ids{{"S0", "UNKNOWN_1"}}));
}

TEST(SpeakerIdentityAllocator, PrototypesFollowVoicesAcrossCaptures) {
  auto a = allocator(std::nullopt);
  EXPECT_EQ(a.assign_capture({voice("S0", {1, 0, 0}, 1000), voice("S1", {0, 1, 0}, 500)}),
            (Ids{{"S0", "UNKNOWN_1"}, {"S1", "UNKNOWN_2"}}));
  EXPECT_EQ(a.assign_capture({voice("X", {0.8f, 0.6f, 0}, 3000)}), (Ids{{"X", "UNKNOWN_1"}}));
  ASSERT_EQ(a.prototypes().size(), 2u);
  const auto& p1 = a.prototypes()[0];
  EXPECT_EQ(p1.number, 1u);
  EXPECT_EQ(p1.weight_ms, 4000u);
  EXPECT_FLOAT_EQ(p1.embedding[0], (1.0f * 1000 + 0.8f * 3000) / 4000);
  EXPECT_FLOAT_EQ(p1.embedding[1], (0.6f * 3000) / 4000);
  EXPECT_EQ(a.prototypes()[1].weight_ms, 500u);
  EXPECT_EQ(a.next_number(), 3u);
}

TEST(SpeakerIdentityAllocator, HigherClaimTakesAPrototype) {
  auto a = allocator(std::nullopt);
  (void)a.assign_capture({voice("S0", {1, 0, 0})});
  EXPECT_EQ(a.assign_capture({voice("near", {0.9f, 0.1f, 0}), voice("nearer", {1, 0.01f, 0})}),
            (Ids{{"near", "UNKNOWN_2"}, {"nearer", "UNKNOWN_1"}}));
}

TEST(SpeakerIdentityAllocator, LimitOrdersNewVoicesByDuration) {
  auto a = allocator(2);
  EXPECT_EQ(a.assign_capture({voice("ten", {1, 0.2f, 0}, 10'000), voice("thirty", {1, 0, 0}, 30'000),
                              voice("twenty", {0, 1, 0}, 20'000)}),
            (Ids{{"ten", "UNKNOWN_1"}, {"thirty", "UNKNOWN_1"}, {"twenty", "UNKNOWN_2"}}));
  EXPECT_EQ(a.prototypes()[0].embedding, (std::vector<float>{1, 0, 0}));  // not moved by the 10 s voice
  EXPECT_EQ(a.prototypes()[0].weight_ms, 30'000u);
  // Later unmatched voices share the nearest label; the later prototype wins ties.
  EXPECT_EQ(a.assign_capture({voice("mid", {1, 1, 0})}), (Ids{{"mid", "UNKNOWN_2"}}));
  EXPECT_EQ(a.next_number(), 3u);

  auto none = allocator(0);
  EXPECT_EQ(none.assign_capture({voice("S0", {1, 0}), voice("S1", {0, 1})}),
            (Ids{{"S0", "UNKNOWN"}, {"S1", "UNKNOWN"}}));
}

// Three captures of one run: two unknown voices that the diarizer labels differently each
// time, a registered speaker joining in the second, and a new voice in the third.
TEST(SpeakerIdentityAllocator, UnknownLabelsStayStableOverThreeCaptures) {
  const std::vector<float> p{1, 0, 0, 0};
  const std::vector<float> q{0, 1, 0, 0};
  const std::vector<float> alice{0, 0, 1, 0};
  const std::vector<float> r{0, 0, 0, 1};
  auto a = allocator(std::nullopt, {emb("alice", alice)});

  EXPECT_EQ(a.assign_capture({voice("SPEAKER_00", p, 4000), voice("SPEAKER_01", q, 2000)}),
            (Ids{{"SPEAKER_00", "UNKNOWN_1"}, {"SPEAKER_01", "UNKNOWN_2"}}));
  EXPECT_EQ(a.assign_capture({voice("SPEAKER_00", {0.1f, 0.99f, 0, 0}, 2000), voice("SPEAKER_01", {0.98f, 0, 0.1f, 0}, 4000),
                              voice("SPEAKER_02", {0, 0.05f, 1, 0}, 1000)}),
            (Ids{{"SPEAKER_00", "UNKNOWN_2"}, {"SPEAKER_01", "UNKNOWN_1"}, {"SPEAKER_02", "alice"}}));
  EXPECT_EQ(a.assign_capture({voice("SPEAKER_00", r, 3000), voice("SPEAKER_01", {0.97f, 0.05f, 0, 0}, 2000)}),
            (Ids{{"SPEAKER_00", "UNKNOWN_3"}, {"SPEAKER_01", "UNKNOWN_1"}}));

  ASSERT_EQ(a.prototypes().size(), 3u);
  std::vector<std::pair<uint64_t, uint64_t>> table;
  for (const auto& proto : a.prototypes()) table.emplace_back(proto.number, proto.weight_ms);
  EXPECT_EQ(table, (std::vector<std::pair<uint64_t, uint64_t>>{{1, 10'000}, {2, 4000}, {3, 3000}}));
  EXPECT_EQ(a.prototypes()[2].embedding, r);
  EXPECT_EQ(a.next_number(), 4u);
}

TEST(RankVoiceCandidates, FiltersSortsAndCaps) {
  const auto v = emb("voice", {1, 0});
  std::vector<KnownSpeakerEmbedding> known{
      emb("g", at_cos(0.4f)), emb("f", at_cos(0.5f)), emb("e", at_cos(0.6f)), emb("d", at_cos(0.7f)),
      emb("c", at_cos(0.8f)), emb("b", at_cos(0.9f)), emb("a", at_cos(0.95f)),
  };
  auto ranked = rank_voice_candidates(v, known);
  ASSERT_EQ(ranked.size(), 5u);
  std::vector<std::string> ids;
  for (const auto& [id, s] : ranked) ids.push_back(id);
  EXPECT_EQ(ids, (std::vector<std::string>{"a", "b", "c", "d", "e"}));

  const std::vector<KnownSpeakerEmbedding> mixed{
      emb("low", at_cos(0.29f)),      emb("zed", at_cos(0.5f)),       emb("amy", at_cos(0.5f)),
      emb("other", {1, 0}, "m2"),     emb("short", {1}),              emb("nan", {std::nanf(""), 0}),
      emb("amy", at_cos(0.5f)),
  };
  ranked = rank_voice_candidates(v, mixed);
  ids.clear();
  for (const auto& [id, s] : ranked) ids.push_back(id);
  EXPECT_EQ(ids, (std::vector<std::string>{"amy", "amy", "zed"}));

  EXPECT_TRUE(rank_voice_candidates(emb("v", {std::nanf(""), 1}), known).empty());
  EXPECT_TRUE(rank_voice_candidates(emb("v", {}), known).empty());
}

TEST(MatchesConfirmedVoice, NeedsAClearWinnerOfOneModel) {
  const auto v = emb("voice", {1, 0});
  const auto confirmed = emb("alice", {1, 0.05f});
  EXPECT_TRUE(matches_confirmed_voice(v, confirmed, {emb("bob", {0, 1})}));
  EXPECT_TRUE(matches_confirmed_voice(v, confirmed, {}));
  EXPECT_FALSE(matches_confirmed_voice(v, confirmed, {emb("bob", {0, 1}, "m2")}));
  EXPECT_FALSE(matches_confirmed_voice(v, emb("alice", {1, 0}), {emb("alice", {1, 0})}));
  EXPECT_FALSE(matches_confirmed_voice(v, emb("alice", {0.6f, 0.8f}), {}));  // below 0.65
  EXPECT_FALSE(matches_confirmed_voice(v, confirmed, {emb("bob", at_cos(0.9f))}));  // margin too small
  EXPECT_FALSE(matches_confirmed_voice(v, emb("alice", {1, 0}, "m2"), {}));
  EXPECT_FALSE(matches_confirmed_voice(emb("v", {}), emb("alice", {}), {}));
}

// ---------------------------------------------------------------------------------------
// Diarized transcripts

TEST(DiarizedTranscriptJson, CandidatesOnlyWhenPresentFeaturesNever) {
  DiarizedTranscript t = transcript_of({seg("a", 0, 10, "x")});
  t.voice_candidates.resize(1);
  EXPECT_EQ(json::to_compact(t),
            R"({"voice_candidates":[{"speaker_id":"UNKNOWN_1","start_ms":0,"end_ms":10,"candidates":[["alice",812]]}],)"
            R"("text":"stale","segments":[{"speaker_id":"a","start_ms":0,"end_ms":10,"text":"x"}]})");
  t.voice_candidates.clear();
  EXPECT_EQ(json::to_pretty(t),
            "{\n  \"text\": \"stale\",\n  \"segments\": [\n    {\n      \"speaker_id\": \"a\",\n      \"start_ms\": 0,\n"
            "      \"end_ms\": 10,\n      \"text\": \"x\"\n    }\n  ]\n}");

  auto minimal = json::from_text<DiarizedTranscript>(R"({"text":"","segments":[],"other":1})");
  ASSERT_TRUE(minimal.ok()) << minimal.error().message;
  EXPECT_FALSE(minimal->speaker_features);
  EXPECT_TRUE(minimal->voice_candidates.empty());

  auto with_features = json::from_text<DiarizedTranscript>(
      R"({"speaker_features":{"capture_key":"k","duration_ms":5,"turns":[],"voices":[]},"text":"","segments":[]})");
  ASSERT_TRUE(with_features.ok()) << with_features.error().message;
  EXPECT_EQ(with_features->speaker_features->capture_key, "k");

  auto arr = json::from_text<DiarizedTranscript>(R"([null,[],"t",[]])");
  ASSERT_TRUE(arr.ok()) << arr.error().message;
  EXPECT_EQ(arr->text, "t");

  EXPECT_EQ(text_error<DiarizedTranscript>(R"({"text":""})"), "missing field `segments` at line 1 column 11");
  EXPECT_EQ(text_error<DiarizedTranscript>(R"({"text":"","segments":[],"voice_candidates":null})"),
            "invalid type: null, expected a sequence at line 1 column 48");
}

}  // namespace
