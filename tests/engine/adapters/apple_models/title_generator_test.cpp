// The on-device title generator against a fake helper that answers summaries: how the
// transcript is cut into blocks, the context-exceeded split, the title from block titles.

#include <gtest/gtest.h>

#include "adapters/apple_models/transcription.hpp"
#include "common/text.hpp"
#include "fake_helper.hpp"

namespace vd::adapters::apple_models {
namespace {

using test::TempDir;

domain::SourcedTranscriptSegment segment(uint64_t start_ms, std::string text,
                                         domain::TranscriptSource source = domain::TranscriptSource::microphone()) {
  domain::SourcedTranscriptSegment s;
  s.source = std::move(source);
  s.speaker_id = "UNKNOWN_1";
  s.start_ms = start_ms;
  s.end_ms = start_ms + 1000;
  s.text = std::move(text);
  return s;
}

// Answers a summary titled after the text's length in characters, or fails as `failure`
// says for texts longer than `limit` characters.
std::string answering(size_t limit = 100000, const std::string& failure = "Exceeded context window size") {
  return "def answer(request):\n"
         "    text = request['text']\n"
         "    if len(text) > " +
         std::to_string(limit) + ":\n        return {'error': '" + failure +
         "', 'error_code': 'model_failed'}, 1\n"
         "    return {'title': 'T%d' % len(text), 'summary': 'S%d' % len(text)}, 0\n";
}

std::vector<size_t> text_lengths(const TempDir& dir) {
  std::vector<size_t> out;
  for (const json::Value& r : test::logged_requests(dir)) {
    const std::string& text = *r.find("text")->as_string();
    out.push_back(*count_scalar_values(text));
  }
  return out;
}

struct Generator {
  TempDir dir;
  AppleTitleGenerator generator;
  explicit Generator(const std::string& answer_function, domain::Language language = domain::Language::En)
      : generator(language, Bridge{test::python_helper(dir, answer_function)}) {}
};

TEST(AppleTitleGenerator, LongSegmentBecomesFullBlocksSharingOneOutlineEntry) {
  Generator g(answering());
  auto result = g.generator.generate_title(1000, {segment(5000, std::string(2000, 'a'))});
  ASSERT_TRUE(result.ok()) << result.error().text();
  // "[microphone UNKNOWN_1] " is 23 characters: pieces of 577, 577, 577 and 269 characters.
  EXPECT_EQ(text_lengths(g.dir), (std::vector<size_t>{600, 600, 600, 292}));
  EXPECT_EQ(result->outline, (std::vector<ports::TranscriptOutlineEntry>{{4000, "T600"}}));
  EXPECT_EQ(result->title, "T600") << "one heading is the title, without a further request";
  EXPECT_EQ(result->summary, "T600\nS600\n\nT600\nS600\n\nT600\nS600\n\nT292\nS292");
  const auto requests = test::logged_requests(g.dir);
  EXPECT_EQ(*requests[0].find("mode")->as_string(), "summarize");
  EXPECT_EQ(*requests[0].find("language")->as_string(), "en");
  EXPECT_TRUE(requests[0].find("text")->as_string()->starts_with("[microphone UNKNOWN_1] aaa"));
  EXPECT_EQ(result->title_generation.method, "apple_foundation_models");
  EXPECT_EQ(result->title_generation.model, "apple-system-language-model");
  EXPECT_EQ(result->title_generation.language, domain::Language::En);
  EXPECT_EQ(result->title_generation.input_chars, 2000u);
}

TEST(AppleTitleGenerator, ShortSegmentsShareBlocksAndHeadingsMakeTheTitle) {
  Generator g(answering(), domain::Language::Ja);
  // Lines of 23 + 277 characters: two fit one block (601 > 600 would not), the third opens one.
  std::vector<domain::SourcedTranscriptSegment> segments = {
      segment(2000, std::string(276, 'x')), segment(3000, std::string(276, 'y')), segment(9000, std::string(276, 'z'))};
  auto result = g.generator.generate_title(1000, segments);
  ASSERT_TRUE(result.ok()) << result.error().text();
  EXPECT_EQ(text_lengths(g.dir), (std::vector<size_t>{599, 299, 9}));
  EXPECT_EQ(result->outline, (std::vector<ports::TranscriptOutlineEntry>{{1000, "T599"}, {8000, "T299"}}));
  EXPECT_EQ(result->title, "T9") << "the title summarises \"T599\\nT299\"";
  const auto requests = test::logged_requests(g.dir);
  EXPECT_EQ(*requests[2].find("text")->as_string(), "T599\nT299");
  EXPECT_EQ(*requests[2].find("language")->as_string(), "ja");
}

TEST(AppleTitleGenerator, ExceededContextSplitsTheTextInHalves) {
  Generator g(answering(300, "Context window exceeded"));
  // One block of 500 characters: retried as two of 250, giving two entries, one outline entry.
  auto result = g.generator.generate_title(0, {segment(0, std::string(477, 'q'))});
  ASSERT_TRUE(result.ok()) << result.error().text();
  EXPECT_EQ(text_lengths(g.dir), (std::vector<size_t>{500, 250, 250}));
  EXPECT_EQ(result->summary, "T250\nS250\n\nT250\nS250");
  EXPECT_EQ(result->outline.size(), 1u);

  // A block of 80 characters is never split: the model's error fails the generation.
  Generator small(answering(10, "Context window exceeded"));
  auto failed = small.generator.generate_title(0, {segment(0, std::string(57, 'q'))});
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().text(), "failed to generate transcript title and summary: Context window exceeded");
  EXPECT_EQ(text_lengths(small.dir), (std::vector<size_t>{80}));

  // Splitting stops three levels down: 1 + 2 + 4 + 8 requests, then the error stands.
  Generator deep(answering(50, "exceededContextWindowSize"));
  EXPECT_FALSE(deep.generator.generate_title(0, {segment(0, std::string(577, 'q'))}).ok());
  EXPECT_EQ(text_lengths(deep.dir).size(), 4u) << "the first failing quarter ends the call";
}

TEST(AppleTitleGenerator, FailuresOfTheWholeGeneration) {
  const std::string prefix = "failed to generate transcript title and summary: ";
  {
    Generator g(answering());
    auto empty = g.generator.generate_title(0, {segment(0, "")});
    ASSERT_FALSE(empty.ok());
    EXPECT_EQ(empty.error().text(), prefix + "No text to summarize");
    auto early = g.generator.generate_title(5000, {segment(4000, "hello")});
    ASSERT_FALSE(early.ok());
    EXPECT_EQ(early.error().text(), prefix + "Summary timestamp precedes recording");
  }
  {
    Generator g("def answer(request):\n    return {'title': ' ', 'summary': 'x'}, 0\n");
    auto blank = g.generator.generate_title(0, {segment(0, std::string(500, 'b'))});
    ASSERT_FALSE(blank.ok());
    EXPECT_EQ(blank.error().text(), prefix + "On-device model returned an empty summary");
    EXPECT_EQ(test::logged_requests(g.dir).size(), 1u) << "an empty summary is not retried";
  }
  {
    // The helper's own refusal (no language model on this computer) is not a failed generation.
    Generator g("def answer(request):\n    return {'error': 'no model here', 'error_code': 'model_unavailable'}, 1\n");
    auto refused = g.generator.generate_title(0, {segment(0, "hello")});
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().kind, ports::TranscriptTitleGeneratorError::Kind::Unavailable);
    EXPECT_EQ(refused.error().text(), "local_summary_unavailable: no model here");
  }
}

}  // namespace
}  // namespace vd::adapters::apple_models
