#include "adapters/title_generator/title_sections.hpp"

#include <gtest/gtest.h>

namespace vd::adapters::title_generator {
namespace {

using domain::SourcedTranscriptSegment;
using domain::TranscriptSource;
using ports::TranscriptTitleGeneratorError;

SourcedTranscriptSegment seg(std::uint64_t start, std::uint64_t end, std::string text,
                             TranscriptSource source = TranscriptSource::microphone(), std::string speaker = "S1") {
  SourcedTranscriptSegment s;
  s.source = std::move(source);
  s.speaker_id = std::move(speaker);
  s.start_ms = start;
  s.end_ms = end;
  s.text = std::move(text);
  return s;
}

std::string chars(std::size_t n, const std::string& unit = "あ") {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += unit;
  return s;
}

TEST(TitleInput, LinesNumberSegmentsAndNormaliseWhitespace) {
  EXPECT_EQ(input_line(3, seg(1000, 2500, "  hello\t\n  world\u3000again ")),
            "[segment_index=3 1000-2500 microphone S1] hello world again\n");
  const std::string app = input_line(0, seg(0, 1, "x", TranscriptSource::application("org.example.App"), "A"));
  EXPECT_TRUE(app.starts_with("[segment_index=0 0-1 application-")) << app;
  EXPECT_EQ(char_count("aあ😀"), 3u);
}

TEST(TitleInput, PackInputsCutsGreedilyUnderTheLimit) {
  struct Case {
    std::vector<std::size_t> items;
    std::uint64_t limit;
    std::vector<std::pair<std::size_t, std::size_t>> ranges;
  };
  const Case cases[] = {
      {{}, 10, {}},
      {{3, 3, 4}, 10, {{0, 3}}},
      {{3, 3, 5}, 10, {{0, 2}, {2, 3}}},
      {{10, 1, 9, 1}, 10, {{0, 1}, {1, 3}, {3, 4}}},
  };
  for (const auto& c : cases) {
    auto r = pack_inputs(c.items, c.limit);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, c.ranges);
  }
  auto over = pack_inputs({3, 11}, 10);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().text, kItemOverLimit);
}

TEST(TitleValidation, Rules) {
  const std::vector<SourcedTranscriptSegment> segments = {seg(0, 1, "a"), seg(100, 200, "b"), seg(100, 300, "c"),
                                                          seg(400, 500, "d")};
  const std::vector<std::uint64_t> all = {0, 1, 2, 3};
  struct Case {
    const char* name;
    TitleResponse answer;
    std::vector<std::uint64_t> allowed;
    std::string error;  // empty: valid
  };
  const Case cases[] = {
      {"blank title", {"\t\n ", "s", {{0, "h"}}}, all, "empty title"},
      {"blank summary", {"t", " ", {{0, "h"}}}, all, "empty summary"},
      {"1600 summary", {"t", chars(1600), {{0, "h"}}}, all, ""},
      {"1601 summary", {"t", chars(1601), {{0, "h"}}}, all, "summary exceeds 1600 characters"},
      {"wrong start", {"t", "s", {{1, "h"}}}, all, "outline must start at the first input segment"},
      {"empty outline", {"t", "s", {}}, all, "outline must start at the first input segment"},
      {"empty outline, nothing allowed", {"t", "s", {}}, {}, ""},
      {"outline, nothing allowed", {"t", "s", {{0, "h"}}}, {}, "outline must start at the first input segment"},
      {"outside input", {"t", "s", {{0, "h"}, {3, "x"}}}, {0, 1, 2}, "outline references a segment outside its input"},
      {"backwards", {"t", "s", {{0, "h"}, {3, "x"}, {1, "y"}}}, all, "outline timestamps must be strictly increasing"},
      {"blank heading", {"t", "s", {{0, " "}}}, all, "invalid outline heading"},
      {"long heading", {"t", "s", {{0, chars(121)}}}, all, "invalid outline heading"},
      {"120 heading", {"t", "s", {{0, chars(120)}}}, all, ""},
  };
  for (const auto& c : cases) {
    auto r = validate_response(c.answer, c.allowed, segments);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.name << ": " << (r ? "" : r.error().text);
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().text, c.error) << c.name;
    }
  }
}

TEST(TitleValidation, NormalisesTitleAndMergesEntriesOfEqualStart) {
  const std::vector<SourcedTranscriptSegment> segments = {seg(0, 1, "a"), seg(100, 200, "b"), seg(100, 300, "c"),
                                                          seg(100, 400, "d"), seg(500, 600, "e")};
  auto r = validate_response({chars(121, "t"), "  one\n two ",
                              {{0, " intro "}, {1, "plan"}, {2, "plan"}, {3, "budget"}, {4, "wrap up"}}},
                             {0, 1, 2, 3, 4}, segments);
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(r->title, chars(119, "t") + "\u2026");
  EXPECT_EQ(r->summary, "one two");
  EXPECT_EQ(r->outline, (std::vector<OutlineResponse>{{0, "intro"}, {1, "plan / budget"}, {4, "wrap up"}}));

  auto exact = validate_response({chars(120, "t"), "s", {{0, "h"}}}, {0}, segments);
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->title, chars(120, "t"));

  auto long_merge = validate_response({"t", "s", {{0, "x"}, {1, chars(100)}, {2, chars(30, "b")}}}, {0, 1, 2}, segments);
  ASSERT_TRUE(long_merge);
  EXPECT_EQ(long_merge->outline[1].heading, shorten_with_ellipsis(chars(100) + " / " + chars(30, "b"), 120));
  EXPECT_EQ(char_count(long_merge->outline[1].heading), 120u);
}

TEST(TitleResponseJson, RefusesOtherMembersAndAcceptsArrays) {
  EXPECT_TRUE(json::from_text<TitleResponse>(R"({"title":"t","summary":"s","outline":[{"segment_index":0,"heading":"h"}]})"));
  EXPECT_TRUE(json::from_text<TitleResponse>(R"(["t","s",[[0,"h"]]])"));
  EXPECT_FALSE(json::from_text<TitleResponse>(R"({"title":"t","summary":"s","outline":[],"x":1})"));
  EXPECT_FALSE(json::from_text<TitleResponse>(R"({"title":"t","summary":"s","outline":[{"segment_index":0,"heading":"h","x":1}]})"));
  EXPECT_FALSE(json::from_text<TitleResponse>(R"({"title":"t","summary":"s"})"));
  EXPECT_EQ(section_line({"t", "s", {{2, "h"}}}), "{\"title\":\"t\",\"summary\":\"s\",\"outline\":[{\"segment_index\":2,\"heading\":\"h\"}]}\n");
}

// A scripted model: records every input and answers with the next scripted answer.
struct ScriptedModel {
  std::vector<TitleResponse> answers;
  std::vector<std::string> inputs{};
  ModelRequest fn() {
    return [this](const std::string& input) -> Result<TitleResponse, TranscriptTitleGeneratorError> {
      inputs.push_back(input);
      if (inputs.size() > answers.size()) return fail(TranscriptTitleGeneratorError::generation("unscripted"));
      return answers[inputs.size() - 1];
    };
  }
};

TEST(TitleSummarize, OneChunkMakesOneRequest) {
  const std::vector<SourcedTranscriptSegment> segments = {seg(10'000, 11'000, "hello"), seg(12'000, 13'000, "world")};
  ScriptedModel model{{{"Title", "Summary", {{0, "Greeting"}, {1, "World"}}}}};
  auto r = summarize_transcript(9'000, segments, 1000, model.fn());
  ASSERT_TRUE(r);
  ASSERT_EQ(model.inputs.size(), 1u);
  EXPECT_EQ(model.inputs[0], input_line(0, segments[0]) + input_line(1, segments[1]));
  EXPECT_EQ(r->title, "Title");
  EXPECT_EQ(r->outline, (std::vector<ports::TranscriptOutlineEntry>{{1000, "Greeting"}, {3000, "World"}}));
  EXPECT_EQ(r->input_chars, char_count(model.inputs[0]));
}

TEST(TitleSummarize, TwoChunksThenOneCombiningRequest) {
  std::vector<SourcedTranscriptSegment> segments;
  for (int i = 0; i < 4; ++i) segments.push_back(seg(1000 + i * 1000, 1500 + i * 1000, chars(100, "w")));
  const std::size_t line = char_count(input_line(0, segments[0]));
  ScriptedModel model{{
      {"First", "first half", {{0, "A"}, {1, "B"}}},
      {"Second", "second half", {{2, "C"}}},
      {"Whole", "both halves", {{0, "A"}, {2, "C"}}},
  }};
  // Two lines per chunk; the two section lines fit one combining request.
  auto r = summarize_transcript(0, segments, 2 * line + 1, model.fn());
  ASSERT_TRUE(r) << r.error().text();
  ASSERT_EQ(model.inputs.size(), 3u);
  EXPECT_EQ(model.inputs[0], input_line(0, segments[0]) + input_line(1, segments[1]));
  EXPECT_EQ(model.inputs[1], input_line(2, segments[2]) + input_line(3, segments[3]));
  EXPECT_EQ(model.inputs[2], section_line(model.answers[0]) + section_line(model.answers[1]));
  EXPECT_EQ(r->title, "Whole");
  EXPECT_EQ(r->outline, (std::vector<ports::TranscriptOutlineEntry>{{1000, "A"}, {3000, "C"}}));

  // The combining answer must start where the first section's outline starts.
  ScriptedModel off{{model.answers[0], model.answers[1], {"Whole", "s", {{2, "C"}}}}};
  auto bad = summarize_transcript(0, segments, 2 * line + 1, off.fn());
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), TranscriptTitleGeneratorError::parse("outline must start at the first input segment"));
}

TEST(TitleSummarize, Failures) {
  const std::vector<SourcedTranscriptSegment> two = {seg(5000, 6000, chars(40, "w")), seg(7000, 8000, chars(40, "w"))};
  const std::size_t line = char_count(input_line(0, two[0]));
  const TitleResponse first{"t", "s", {{0, "a"}}};
  const TitleResponse second{"t", "s", {{1, "b"}}};
  ASSERT_LE(char_count(section_line(first)), line);
  struct Case {
    const char* name;
    std::vector<SourcedTranscriptSegment> segments;
    std::uint64_t start;
    std::uint64_t limit;
    std::vector<TitleResponse> answers;
    std::string error;
    std::size_t requests;
  };
  const Case cases[] = {
      {"empty", {}, 0, 1000, {}, "no transcript segments to summarize", 0},
      {"not chronological", {two[1], two[0]}, 0, 1000, {}, "transcript segments are not chronological", 0},
      {"line over limit", two, 0, line - 1, {}, kItemOverLimit, 0},
      // One transcript line per chunk, and two section lines do not fit one request either.
      {"combine makes no progress", two, 0, line,
       {first, second},
       kCombineLimitTooSmall, 2},
      {"outline before recording start", two, 5001, 1000, {{"t", "s", {{0, "a"}}}}, "outline precedes recording start",
       1},
  };
  for (const auto& c : cases) {
    ScriptedModel model{c.answers};
    auto r = summarize_transcript(c.start, c.segments, c.limit, model.fn());
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), TranscriptTitleGeneratorError::parse(c.error)) << c.name;
    EXPECT_EQ(model.inputs.size(), c.requests) << c.name;
  }
  // Equal starts are accepted.
  ScriptedModel model{{{"t", "s", {{0, "a"}}}}};
  EXPECT_TRUE(summarize_transcript(0, {seg(5, 6, "a"), seg(5, 9, "b")}, 1000, model.fn()));
}

}  // namespace
}  // namespace vd::adapters::title_generator
