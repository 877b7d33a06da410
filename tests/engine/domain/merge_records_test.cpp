// Merged and sourced segments, the merge policy and merge-audit lines: the exact lines of
// the transcript and audit files, reading rules, and tagging segments with their source.

#include "domain/merge_records.hpp"
#include "support/json_expect.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace {

using vd::test::text_error;

using namespace vd::domain;
namespace json = vd::json;

using vd::test::TextErrorCase;

MergedTranscriptSegment merged_full() {
  MergedTranscriptSegment m;
  m.diarization = DiarizationEvidence{std::make_pair(std::string("c7"), uint64_t{2}), "scope", true};
  FixedSpeech f;
  f.parts = {{0, 9, 1000, 1800, true}};
  f.bounds_verified = true;
  f.related_to = TurnReference{TranscriptSource::microphone(), "alice", 900, 2600};
  m.fixed_speech = f;
  m.speech_turn_joined = true;
  m.speaker_id = "alice";
  m.start_ms = 1000;
  m.end_ms = 2500;
  m.text = "今日は。";
  return m;
}

TEST(MergedTranscriptSegmentJson, SourceTranscriptLines) {
  MergedTranscriptSegment plain;
  plain.speaker_id = "UNKNOWN_1";
  plain.start_ms = 65000;
  plain.end_ms = 70250;
  plain.text = "ok";
  EXPECT_EQ(json::to_compact(plain), R"({"speaker_id":"UNKNOWN_1","start_ms":65000,"end_ms":70250,"text":"ok"})");
  EXPECT_EQ(json::to_compact(merged_full()),
            R"({"diarization":{"capture_turn":["c7",2],"speaker_scope":"scope","single_turn":true},)"
            R"("fixed_speech":{"parts":[{"start_byte":0,"end_byte":9,"start_ms":1000,"end_ms":1800,"bounds_verified":true}],)"
            R"("bounds_verified":true,"related_to":{"source":"microphone","speaker_id":"alice","start_ms":900,"end_ms":2600}},)"
            R"("speech_turn_joined":true,"speaker_id":"alice","start_ms":1000,"end_ms":2500,"text":"今日は。"})");

  auto alias = json::from_text<MergedTranscriptSegment>(R"({"speaker":"b","start_ms":1,"end_ms":2,"text":"x","diarization":null})");
  ASSERT_TRUE(alias.ok()) << alias.error().message;
  EXPECT_EQ(alias->speaker_id, "b");
  EXPECT_FALSE(alias->diarization || alias->speech_turn_joined);
  EXPECT_EQ(text_error<MergedTranscriptSegment>(R"({"start_ms":1,"end_ms":2,"text":"x"})"),
            "missing field `speaker_id` at line 1 column 36");
  auto arr = json::from_text<MergedTranscriptSegment>(R"([null,null,false,"a",1,2,"t"])");
  ASSERT_TRUE(arr.ok()) << arr.error().message;
  auto back = json::from_text<MergedTranscriptSegment>(json::to_compact(merged_full()));
  ASSERT_TRUE(back.ok()) << back.error().message;
  EXPECT_EQ(*back, merged_full());
}

TEST(SourcedTranscriptSegment, FromMergedShiftsTimesAndFixedSpeech) {
  const MergedTranscriptSegment m = merged_full();
  const auto s = SourcedTranscriptSegment::from_merged_with_offset(TranscriptSource::application("com.example.Meet"),
                                                                   5000, m);
  EXPECT_EQ(s.start_ms, 6000u);
  EXPECT_EQ(s.end_ms, 7500u);
  EXPECT_EQ(s.fixed_speech, m.fixed_speech->shifted(5000));
  EXPECT_EQ(s.fixed_speech->related_to->start_ms, 5900u);
  EXPECT_EQ(s.diarization, m.diarization);
  EXPECT_TRUE(s.speech_turn_joined);
  EXPECT_EQ(s.speaker_id, "alice");
  EXPECT_EQ(s.text, m.text);
  EXPECT_EQ(m, merged_full());

  const auto same = SourcedTranscriptSegment::from_merged_with_offset(TranscriptSource::file(), 0, m);
  EXPECT_EQ(same.start_ms, 1000u);
  EXPECT_EQ(same.fixed_speech, m.fixed_speech);

  const auto far = SourcedTranscriptSegment::from_merged_with_offset(TranscriptSource::file(), UINT64_MAX - 2000, m);
  EXPECT_EQ(far.start_ms, UINT64_MAX - 1000);
  EXPECT_EQ(far.end_ms, UINT64_MAX);  // saturates rather than wrapping to a small time
}

TEST(SourcedTranscriptSegmentJson, RunTranscriptLines) {
  MergedTranscriptSegment plain;
  plain.speaker_id = "UNKNOWN_2";
  plain.start_ms = 1500;
  plain.end_ms = 4000;
  plain.text = "line one\nline \"two\"";
  const auto mic = SourcedTranscriptSegment::from_merged_with_offset(TranscriptSource::microphone(),
                                                                     1'700'000'000'000, plain);
  EXPECT_EQ(json::to_compact(mic),
            R"({"source":"microphone","speaker_id":"UNKNOWN_2","start_ms":1700000001500,"end_ms":1700000004000,)"
            R"("text":"line one\nline \"two\""})");

  MergedTranscriptSegment with_evidence = plain;
  with_evidence.diarization = DiarizationEvidence{std::nullopt, "s1", false};
  with_evidence.speech_turn_joined = true;
  with_evidence.text = "é";
  const auto app = SourcedTranscriptSegment::from_merged_with_offset(
      TranscriptSource::application("org.example.Call"), 0, with_evidence);
  const std::string line = json::to_compact(app);
  EXPECT_EQ(line,
            R"({"diarization":{"speaker_scope":"s1","single_turn":false},"speech_turn_joined":true,)"
            R"("source":"application:org.example.Call","speaker_id":"UNKNOWN_2","start_ms":1500,"end_ms":4000,"text":"é"})");
  auto back = json::from_text<SourcedTranscriptSegment>(line);
  ASSERT_TRUE(back.ok()) << back.error().message;
  EXPECT_EQ(*back, app);

  const auto full = SourcedTranscriptSegment::from_merged_with_offset(TranscriptSource::microphone(), 10, merged_full());
  EXPECT_EQ(json::to_value(full).to_compact(),
            R"({"diarization":{"capture_turn":["c7",2],"single_turn":true,"speaker_scope":"scope"},"end_ms":2510,)"
            R"("fixed_speech":{"bounds_verified":true,"parts":[{"bounds_verified":true,"end_byte":9,"end_ms":1810,)"
            R"("start_byte":0,"start_ms":1010}],"related_to":{"end_ms":2610,"source":"microphone","speaker_id":"alice",)"
            R"("start_ms":910}},"source":"microphone","speaker_id":"alice","speech_turn_joined":true,"start_ms":1010,)"
            R"("text":"今日は。"})");
  auto from_value = json::from_value<SourcedTranscriptSegment>(json::to_value(full));
  ASSERT_TRUE(from_value.ok()) << from_value.error().message;
  EXPECT_EQ(*from_value, full);
}

TEST(SourcedTranscriptSegmentJson, ReadingRules) {
  auto r = json::from_text<SourcedTranscriptSegment>(
      R"({"speaker_display_name":"Al","text":"x","end_ms":2,"start_ms":1,"speaker":"a","source":"file",)"
      R"("speech_turn_joined":false,"diarization":null})");
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(json::to_compact(*r), R"({"source":"file","speaker_id":"a","start_ms":1,"end_ms":2,"text":"x"})");
  auto arr = json::from_text<SourcedTranscriptSegment>(R"([null,null,false,"microphone","a",1,2,"t"])");
  ASSERT_TRUE(arr.ok()) << arr.error().message;

  const TextErrorCase cases[] = {
      {R"({"speaker":"a","speaker_id":"a","source":"file","start_ms":1,"end_ms":2,"text":"x"})",
       "duplicate field `speaker_id` at line 1 column 27"},
      {R"({"speaker_id":"a","start_ms":1,"end_ms":2})", "missing field `source` at line 1 column 42"},
      {R"({"source":"Microphone","speaker_id":"a","start_ms":1,"end_ms":2,"text":"x"})",
       "source must be microphone, file, or application:<bundle ID> at line 1 column 22"},
      {R"({"source":"application: ","speaker_id":"a","start_ms":1,"end_ms":2,"text":"x"})",
       "source must be microphone, file, or application:<bundle ID> at line 1 column 25"},
      {R"({"source":"file","speaker_id":"a","start_ms":-1,"end_ms":2,"text":"x"})",
       "invalid value: integer `-1`, expected u64 at line 1 column 47"},
      {R"({"source":"file","speaker_id":"a","start_ms":1.5,"end_ms":2,"text":"x"})",
       "invalid type: floating point `1.5`, expected u64 at line 1 column 48"},
      {R"({"source":"file","speaker_id":"a","start_ms":1,"end_ms":2,"text":"x","speech_turn_joined":null})",
       "invalid type: null, expected a boolean at line 1 column 94"},
      {R"([null,null,false,"microphone","a",1,2])",
       "invalid length 7, expected struct SourcedTranscriptSegment with 8 elements at line 1 column 38"},
      {R"([null,null,false,"microphone","a",1,2,"t",9])", "trailing characters at line 1 column 43"},
  };
  for (const auto& c : cases) EXPECT_EQ(text_error<SourcedTranscriptSegment>(c.input), c.message) << c.input;
}

// A record that holds a segment's keys at its own level, as query results do.
struct QueryLike {
  SourcedTranscriptSegment segment;
  std::string speaker_display_name;
};
const json::RecordDesc& json_describe(json::Tag<QueryLike>) {
  static const auto d = json::record<QueryLike>(
      "QueryLike", json::Unknown::Ignore,
      {json::flatten<&QueryLike::segment>("segment"),
       json::field<&QueryLike::speaker_display_name>("speaker_display_name")});
  return d;
}

TEST(SourcedTranscriptSegmentJson, FlattenedIntoAnEnclosingRecord) {
  const std::string line =
      R"({"speech_turn_joined":true,"source":"microphone","speaker_id":"a","start_ms":1,"end_ms":2,"text":"x",)"
      R"("speaker_display_name":"Alice"})";
  auto q = json::from_text<QueryLike>(R"({"speaker_display_name":"Alice","speaker":"a","text":"x","start_ms":1,)"
                                      R"("end_ms":2,"source":"microphone","speech_turn_joined":true})");
  ASSERT_TRUE(q.ok()) << q.error().message;
  EXPECT_EQ(q->speaker_display_name, "Alice");
  EXPECT_EQ(q->segment.speaker_id, "a");
  EXPECT_EQ(json::to_compact(*q), line);
}

TEST(MergeAuditJson, AuditLinesAndPolicy) {
  MergeAuditEntry accepted;
  accepted.capture_index = 3;
  accepted.previous_overlap_range = {60000, 75000, "それでは始めましょう", 10};
  accepted.current_overlap_range = {60000, 75000, "では始めましょう。", 8};
  accepted.outcome = MergeAuditOutcome::accepted(8, 1.0, 1.0, 0, OverlapTextSource::CurrentOverlapRange);
  EXPECT_EQ(json::to_compact(accepted),
            R"({"capture_index":3,"previous_overlap_range":{"start_ms":60000,"end_ms":75000,"text":"それでは始めましょう",)"
            R"("normalized_char_count":10},"current_overlap_range":{"start_ms":60000,"end_ms":75000,)"
            R"("text":"では始めましょう。","normalized_char_count":8},"outcome":{"result":"accepted","overlap_chars":8,)"
            R"("alignment_ratio":1.0,"trigram_similarity":1.0,"current_prefix_trim_chars":0,)"
            R"("overlap_text_source":"current_overlap_range"}})");

  MergeAuditEntry skipped;
  skipped.capture_index = 1;
  skipped.previous_overlap_range = {30000, 30000, "", 0};
  skipped.current_overlap_range = {30000, 30000, "", 0};
  skipped.outcome = MergeAuditOutcome::skipped(MergeSkipReason::NoOverlapRange, 0, 0, 10);
  EXPECT_EQ(json::to_compact(skipped),
            R"({"capture_index":1,"previous_overlap_range":{"start_ms":30000,"end_ms":30000,"text":"",)"
            R"("normalized_char_count":0},"current_overlap_range":{"start_ms":30000,"end_ms":30000,"text":"",)"
            R"("normalized_char_count":0},"outcome":{"result":"skipped","reason":"no_overlap_range",)"
            R"("previous_normalized_chars":0,"current_normalized_chars":0,"required_min_overlap_chars":10}})");

  EXPECT_EQ(json::to_compact(MergeAuditOutcome::rejected(
                12, 0.75, 0.3, 2, MergeRejectionReason::AlignmentAndTrigramSimilarityBelowThreshold)),
            R"({"result":"rejected","overlap_chars":12,"alignment_ratio":0.75,"trigram_similarity":0.3,)"
            R"("current_prefix_trim_chars":2,"reason":"alignment_and_trigram_similarity_below_threshold"})");
  // What was done when no candidate met the thresholds: the closest alignment taken, or a cut.
  EXPECT_EQ(json::to_compact(MergeAuditOutcome::closest_alignment(10, 0.7, 0.45, 0, OverlapTextSource::CurrentOverlapRange)),
            R"({"result":"closest_alignment","overlap_chars":10,"alignment_ratio":0.7,"trigram_similarity":0.45,)"
            R"("current_prefix_trim_chars":0,"overlap_text_source":"current_overlap_range"})");
  EXPECT_EQ(json::to_compact(MergeAuditOutcome::cut_at_middle(10, 0.2, 0.0, 1,
                                                              MergeRejectionReason::AlignmentAndTrigramSimilarityBelowThreshold,
                                                              50000)),
            R"({"result":"cut_at_middle","overlap_chars":10,"alignment_ratio":0.2,"trigram_similarity":0.0,)"
            R"("current_prefix_trim_chars":1,"reason":"alignment_and_trigram_similarity_below_threshold","cut_ms":50000})");

  const TranscriptMergePolicy policy;
  EXPECT_EQ(json::to_compact(policy), R"({"min_overlap_chars":10,"min_alignment_ratio":0.8,"min_trigram_similarity":0.55})");
  EXPECT_EQ(json::to_pretty(TranscriptMergePolicy{4, 1.0, 0.5}),
            "{\n  \"min_overlap_chars\": 4,\n  \"min_alignment_ratio\": 1.0,\n  \"min_trigram_similarity\": 0.5\n}");
  auto from_value = json::from_value<TranscriptMergePolicy>(*json::parse(R"({"min_trigram_similarity":0.5,"min_alignment_ratio":1,"min_overlap_chars":4,"x":0})"));
  ASSERT_TRUE(from_value.ok()) << from_value.error().message;
  EXPECT_EQ(*from_value, (TranscriptMergePolicy{4, 1.0, 0.5}));
  auto arr = json::from_value<TranscriptMergePolicy>(*json::parse("[4,0.9,0.6]"));
  ASSERT_TRUE(arr.ok()) << arr.error().message;
  EXPECT_EQ(arr->min_alignment_ratio, 0.9);
  auto missing = json::from_value<TranscriptMergePolicy>(*json::parse(R"({"min_overlap_chars":4,"min_alignment_ratio":1})"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message, "missing field `min_trigram_similarity`");
  auto negative = json::from_value<TranscriptMergePolicy>(*json::parse("[-1,0.9,0.6]"));
  EXPECT_FALSE(negative.ok());
}

}  // namespace
