// Local-draft partition of a span and the segments a draft owns.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "domain/local_draft.hpp"

namespace vd::domain {
namespace {

using Pieces = std::vector<RecordedPiece>;

TEST(PartitionRecorded, CoversTheSpanWithRecordedPiecesAndGaps) {
  struct Case {
    const char* name;
    uint64_t start, end;
    std::vector<TimeRange> recorded;
    Pieces expected;
  };
  const std::vector<Case> cases = {
      {"nothing recorded", 0, 100, {}, {{0, 100, false}}},
      {"empty span", 50, 50, {{0, 100}}, {}},
      {"unsorted overlapping ranges", 0, 100, {{30, 40}, {10, 20}, {15, 35}},
       {{0, 10, false}, {10, 40, true}, {40, 100, false}}},
      {"clipped to the span", 10, 90, {{0, 20}, {80, 200}}, {{10, 20, true}, {20, 80, false}, {80, 90, true}}},
      {"touching ranges merge", 0, 100, {{20, 30}, {30, 50}}, {{0, 20, false}, {20, 50, true}, {50, 100, false}}},
      {"outside and inverted ranges skipped", 0, 100, {{200, 300}, {60, 40}, {50, 50}}, {{0, 100, false}}},
      {"whole span recorded", 0, 100, {{0, 100}}, {{0, 100, true}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(partition_recorded(c.start, c.end, c.recorded), c.expected) << c.name;
  }
}

TEST(OwnedSegments, KeepsSegmentsWhoseMidpointFallsInTheOwnedRange) {
  const std::vector<DraftSegment> input = {
      {900, 1100, "midpoint 1000"},        // kept
      {1900, 2100, "midpoint 2000"},       // dropped: end is exclusive
      {1200, 1300, "   "},                 // dropped: blank
      {1300, 1400, "\u3000 \u3000"},       // dropped: ideographic spaces are blank too
      {1500, 1500, "zero length"},         // kept
      {1600, 1500, "inverted"},            // dropped
      {1400, 1601, "  untrimmed text "},   // kept, text unchanged; midpoint rounds down
  };
  const auto out = owned_segments(input, 0, 1000, 2000);
  EXPECT_EQ(out, (std::vector<DraftSegment>{
                     {900, 1100, "midpoint 1000"},
                     {1500, 1500, "zero length"},
                     {1400, 1601, "  untrimmed text "},
                 }));
}

TEST(OwnedSegments, ShiftsByTheOffsetAndDropsTimesThatWouldOverflow) {
  const std::vector<DraftSegment> input = {
      {100, 300, "a"},                         // midpoint 5200 after the shift
      {0, 2000, "b"},                          // midpoint 6000: outside
      {UINT64_MAX - 10, UINT64_MAX - 5, "c"},  // would overflow
  };
  const auto out = owned_segments(input, 5000, 5000, 6000);
  EXPECT_EQ(out, (std::vector<DraftSegment>{{5100, 5300, "a"}}));
  // A huge offset that still fits is fine.
  EXPECT_EQ(owned_segments({{0, 10, "x"}}, UINT64_MAX - 10, UINT64_MAX - 10, UINT64_MAX),
            (std::vector<DraftSegment>{{UINT64_MAX - 10, UINT64_MAX, "x"}}));
}

TEST(DraftSegmentJson, ReadsObjectsInAnyOrderAndTheArrayFormAndWritesCanonically) {
  const auto from_object = json::from_text<DraftSegment>(R"({"text":"こんにちは","extra":[1,{}],"end_ms":20,"start_ms":10})");
  ASSERT_TRUE(from_object.ok()) << from_object.error().message;
  const auto from_array = json::from_text<DraftSegment>(R"([10,20,"こんにちは"])");
  ASSERT_TRUE(from_array.ok()) << from_array.error().message;
  EXPECT_EQ(*from_object, *from_array);
  EXPECT_EQ(json::to_compact(*from_object), R"({"start_ms":10,"end_ms":20,"text":"こんにちは"})");

  const auto list = json::from_text<std::vector<DraftSegment>>(R"([{"start_ms":0,"end_ms":1,"text":"a"},[2,3,"b"]])");
  ASSERT_TRUE(list.ok()) << list.error().message;
  EXPECT_EQ(json::to_compact(*list),
            R"([{"start_ms":0,"end_ms":1,"text":"a"},{"start_ms":2,"end_ms":3,"text":"b"}])");
}

TEST(DraftSegmentJson, RejectsMalformedRecords) {
  const std::vector<std::string> bad = {
      R"({"start_ms":1,"end_ms":2})",                       // missing text
      R"({"start_ms":1,"start_ms":1,"end_ms":2,"text":""})",  // repeated key
      R"({"start_ms":-1,"end_ms":2,"text":""})",            // negative
      R"({"start_ms":1.5,"end_ms":2,"text":""})",           // fraction
      R"({"start_ms":1,"end_ms":2,"text":3})",              // wrong type
      R"([1,2])",                                           // too short
      R"([1,2,"a",4])",                                     // too long
  };
  for (const auto& text : bad) {
    EXPECT_FALSE(json::from_text<DraftSegment>(text).ok()) << text;
  }
}

}  // namespace
}  // namespace vd::domain
