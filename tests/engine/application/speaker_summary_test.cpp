#include "application/usecase/speaker_summary.hpp"

#include <gtest/gtest.h>

#include "support/fake_summary_generator.hpp"

namespace vd::usecase::speaker_summary {
namespace {

Evidence excerpt(std::string run_id, std::uint64_t start_ms, std::string text = "hi") {
  ports::QuerySegment s;
  s.segment.source = domain::TranscriptSource::microphone();
  s.segment.speaker_id = "alex";
  s.segment.start_ms = start_ms;
  s.segment.end_ms = start_ms + 1000;
  s.segment.text = std::move(text);
  s.speaker_display_name = "Alex";
  return Evidence{std::move(run_id), "T", 3, s, {}};
}

Item item(std::string section, std::string text, std::vector<std::uint64_t> ids) {
  return Item{std::move(section), std::move(text), std::move(ids)};
}

TEST(SpeakerSummaryRecords, FingerprintAndInputTexts) {
  // SHA-256 of [2,"ja",[]] and of one excerpt written in field order.
  EXPECT_EQ(*fingerprint({}, "ja"), "fe0a51a7dc1eb8ab3b0fc8916284e742bfc3c7afe2140c2e45b64e958c81c274");
  EXPECT_EQ(*fingerprint({excerpt("r1", 1000)}, "en"), "1c5dcd40535e172be4cc4f1c5ac700f6da512ad8aac2cada1dd91eda3d00f0a3");
  EXPECT_NE(*fingerprint({excerpt("r1", 1000)}, "ja"), *fingerprint({excerpt("r1", 1000)}, "en"));

  EXPECT_EQ(*input({}, {}), R"({"evidence_ids":[],"records":[]})");
  EXPECT_EQ(*input({json::Value(json::Object{{"b", json::Value(1)}, {"a", json::Value(2)}})}, {4, 1}),
            R"({"evidence_ids":[4,1],"records":[{"a":2,"b":1}]})");
  // Characters count, not bytes: "é" is one character of two bytes.
  const std::size_t overhead = input({json::Value("")}, {})->size();
  std::string fill;
  for (std::size_t i = 0; i < 100000 - overhead; ++i) fill += "\xC3\xA9";
  EXPECT_TRUE(input({json::Value(fill)}, {}));
  auto over = input({json::Value(fill + "x")}, {});
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().text(), "person_summary_input_too_large");
}

TEST(SpeakerSummaryRecords, StateReadsDefaultsAndWritesEveryField) {
  auto old = json::from_text<State>(R"({"enabled":true,"next_check_ms":77,"fingerprint":"f","evidence":[],"x":1})");
  ASSERT_TRUE(old) << old.error().message;
  EXPECT_EQ(*old, (State{true, 77, std::nullopt, "f", "", {}, std::nullopt, std::nullopt, false, false}));
  EXPECT_EQ(json::to_compact(*old),
            R"({"enabled":true,"next_check_ms":77,"generated_at_ms":null,"fingerprint":"f","generation_policy":"",)"
            R"("evidence":[],"summary":null,"error":null,"stale":false,"updating":false})");
  EXPECT_FALSE(json::from_text<State>(R"({"enabled":true,"next_check_ms":1,"evidence":[]})"));
  EXPECT_FALSE(json::from_text<State>(R"({"enabled":true,"enabled":false,"next_check_ms":1,"fingerprint":"","evidence":[]})"));
  auto as_array = json::from_text<Item>(R"(["about","t",[1,2]])");
  ASSERT_TRUE(as_array);
  EXPECT_EQ(*as_array, item("about", "t", {1, 2}));
  EXPECT_FALSE(json::from_text<Item>(R"(["about","t"])"));
}

TEST(SpeakerSummaryValid, Items) {
  const std::vector<std::uint64_t> allowed{0, 1, 2};
  struct Case {
    const char* what;
    Summary summary;
    bool valid;
  };
  const Case cases[] = {
      {"no items", {}, true},
      {"ordinary, repeated id", {{item("about", "Leads design", {0, 0}), item("changes", "x", {2})}}, true},
      {"31 items", {std::vector<Item>(31, item("recent", "x", {1}))}, false},
      {"30 items", {std::vector<Item>(30, item("recent", "x", {1}))}, true},
      {"section in capitals", {{item("About", "x", {0})}}, false},
      {"only spaces", {{item("about", "   ", {0})}}, false},
      {"800 characters", {{item("about", std::string(799, 'a') + "\xC3\xA9", {0})}}, true},
      {"801 characters", {{item("about", std::string(801, 'a'), {0})}}, false},
      {"no evidence", {{item("about", "x", {})}}, false},
      {"21 ids", {{item("about", "x", std::vector<std::uint64_t>(21, 1))}}, false},
      {"id equal to n", {{item("about", "x", {3})}}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(valid(c.summary, allowed), c.valid) << c.what;
}

TEST(SpeakerSummaryGeneratePart, MapsLocalIdsToSourceIds) {
  test::FakeSummaryGenerator g;
  g.answers.push_back(Summary{{item("about", "Plans releases", {2, 0})}});
  const json::Array records{json::Value("r0"), json::Value("r1"), json::Value("r2")};
  auto s = generate_part(records, {7, 3, 12}, g);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->items[0].evidence_ids, (std::vector<std::uint64_t>{12, 7}));
  EXPECT_EQ(g.inputs, std::vector<std::string>{R"({"evidence_ids":[0,1,2],"records":["r0","r1","r2"]})"});

  g.answers.push_back(Summary{{item("about", "x", {3})}});
  EXPECT_EQ(generate_part(records, {7, 3, 12}, g).error().text(), "person_summary_invalid_output");
  g.answers.push_back(fail(Error::retry_later("person_summary_pending", 99)));
  EXPECT_EQ(generate_part(records, {7, 3, 12}, g).error(), Error::retry_later("person_summary_pending", 99));
}

TEST(SpeakerSummaryReduce, SinglePartsAndPartsWithoutEvidenceNeedNoGenerator) {
  test::FakeSummaryGenerator g;
  const Summary unchecked{{item("Whatever", "", {})}};
  EXPECT_EQ(*reduce({unchecked}, {}, g), unchecked);
  EXPECT_EQ(*reduce({Summary{}, Summary{}, Summary{}}, {}, g), Summary{});
  EXPECT_TRUE(g.inputs.empty());
}

TEST(SpeakerSummaryReduce, CombinesClaimsOverTheirEvidence) {
  const std::vector<Evidence> evidence{excerpt("r0", 100), excerpt("r1", 200), excerpt("r2", 300), excerpt("r3", 400)};
  test::FakeSummaryGenerator g;
  g.answers.push_back(Summary{{item("recent", "Both", {1, 0})}});
  auto s = reduce({Summary{{item("about", "A", {3, 1})}}, Summary{{item("recent", "B", {1})}}}, evidence, g);
  ASSERT_TRUE(s) << s.error().text();
  // Local ids 0 and 1 stand for the combined ids 1 and 3.
  EXPECT_EQ(*s, (Summary{{item("recent", "Both", {3, 1})}}));
  ASSERT_EQ(g.inputs.size(), 1u);
  const std::string first_sources = *fingerprint({evidence[3], evidence[1]}, "");
  const std::string second_sources = *fingerprint({evidence[1]}, "");
  EXPECT_EQ(g.inputs[0],
            R"({"evidence_ids":[0,1],"records":[)"
            R"({"claim":{"evidence_ids":[1,0],"section":"about","text":"A"},"dates_ms":[400,200],"sources":")" + first_sources + R"("},)"
            R"({"claim":{"evidence_ids":[0],"section":"recent","text":"B"},"dates_ms":[200],"sources":")" + second_sources + R"("}]})");
}

TEST(SpeakerSummaryReduce, TooLargeForOneRequestCombinesInHalves) {
  const std::vector<Evidence> evidence{excerpt("r0", 100), excerpt("r1", 200), excerpt("r2", 300)};
  const std::string long_text(40000, 'w');
  const std::vector<Summary> parts{Summary{{item("about", long_text, {0})}}, Summary{{item("about", long_text, {1})}},
                                   Summary{{item("about", long_text, {2})}}};
  test::FakeSummaryGenerator g;
  g.answers.push_back(Summary{{item("about", "second half", {0, 1})}});
  g.answers.push_back(Summary{{item("changes", "all", {2})}});
  auto s = reduce(parts, evidence, g);
  ASSERT_TRUE(s) << s.error().text();
  EXPECT_EQ(*s, (Summary{{item("changes", "all", {2})}}));
  ASSERT_EQ(g.inputs.size(), 2u);
  // First the two last parts, then the first part as it was with their combination.
  EXPECT_NE(g.inputs[0].find(R"("dates_ms":[300])"), std::string::npos);
  EXPECT_EQ(g.inputs[0].find(R"("dates_ms":[100])"), std::string::npos);
  EXPECT_NE(g.inputs[1].find("second half"), std::string::npos);
  EXPECT_NE(g.inputs[1].find(long_text), std::string::npos);
}

}  // namespace
}  // namespace vd::usecase::speaker_summary
