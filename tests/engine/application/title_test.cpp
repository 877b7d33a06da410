#include "application/usecase/title.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "application/ports/performance.hpp"
#include "support/fake_span_recorder.hpp"
#include "support/fake_title_generator.hpp"

namespace {
using namespace vd;
using ports::GeneratedTranscriptTitle;
using ports::TranscriptTitleGeneratorError;

// Returns a fixed answer and notes the span it was called under.
domain::SourcedTranscriptSegment seg(std::string text) {
  domain::SourcedTranscriptSegment s;
  s.source = domain::TranscriptSource::microphone();
  s.speaker_id = "UNKNOWN";
  s.text = std::move(text);
  return s;
}

GeneratedTranscriptTitle answer(bool title, bool summary, bool outline, std::optional<std::string> model) {
  GeneratedTranscriptTitle g;
  if (title) g.title = "Weekly sync";
  if (summary) g.summary = "We met.";
  if (outline) g.outline.push_back({1000, "Start"});
  g.title_generation.method = "openai";
  g.title_generation.model = std::move(model);
  g.title_generation.input_chars = 3;
  return g;
}

// The summary span's begin as the recorder logs it.
const std::string kBegun = R"(begin 1 "summary" parent=none deps=)";

struct Traced {
  std::shared_ptr<test::FakeSpanRecorder> log = std::make_shared<test::FakeSpanRecorder>();
  GeneratedTranscriptTitle run(test::FakeTitleGenerator& gen, const std::vector<domain::SourcedTranscriptSegment>& segs) {
    return performance::Context::make(log).enter([&] { return usecase::generate_title_or_null(gen, 42, segs); });
  }
};

TEST(TitleGeneration, AcceptedRecordIsReturnedUnchangedUnderASummarySpan) {
  Traced t;
  const auto expected = answer(true, true, true, "gpt-6-luna");
  test::FakeTitleGenerator gen(expected, domain::Language::Ja);
  const auto got = t.run(gen, {seg("a"), seg("b")});
  EXPECT_EQ(got, expected);
  EXPECT_EQ(gen.seen_start, 42u);
  EXPECT_EQ(gen.seen_segments, 2u);
  EXPECT_EQ(gen.parent_during_call, std::optional<uint64_t>(1));  // generator spans nest under ours
  EXPECT_EQ(t.log->lines(),
            (std::vector<std::string>{kBegun, R"(meta 1 {"model":"gpt6_luna"})", "end 1 \"succeeded\""}));
}

TEST(TitleGeneration, EmptyTranscriptStillCallsGeneratorAndAcceptsEmptyOutline) {
  Traced t;
  test::FakeTitleGenerator gen(answer(true, true, false, std::nullopt), domain::Language::Ja);
  const auto got = t.run(gen, {});
  EXPECT_EQ(gen.calls, 1);
  EXPECT_EQ(got.title, std::optional<std::string>("Weekly sync"));
  EXPECT_EQ(t.log->lines(), (std::vector<std::string>{kBegun, "meta 1 {}", "end 1 \"succeeded\""}));
}

TEST(TitleGeneration, PartialRecordIsDroppedButSpanKeepsModelLabel) {
  struct Case {
    bool title, summary, outline;
  };
  for (const Case c : {Case{true, false, true}, Case{false, true, true}, Case{true, true, false}}) {
    Traced t;
    test::FakeTitleGenerator gen(answer(c.title, c.summary, c.outline, "apple-system-language-model"), domain::Language::Ja);
    const auto got = t.run(gen, {seg("ab"), seg("c")});
    EXPECT_FALSE(got.title.has_value());
    EXPECT_FALSE(got.summary.has_value());
    EXPECT_TRUE(got.outline.empty());
    EXPECT_EQ(got.title_generation.method, "failed");
    EXPECT_FALSE(got.title_generation.model.has_value());
    EXPECT_EQ(got.title_generation.language, domain::Language::Ja);
    EXPECT_EQ(got.title_generation.input_chars, 4u);
    EXPECT_EQ(got.title_generation.error_message,
              std::optional<std::string>("generator returned a partial title, summary or outline result"));
    EXPECT_EQ(t.log->lines(), (std::vector<std::string>{kBegun, R"(meta 1 {"model":"apple_language"})",
                                                      "end 1 \"failed\""}));
  }
}

TEST(TitleGeneration, GeneratorErrorsBecomeFailedRecordsWithoutModelKey) {
  struct Case {
    TranscriptTitleGeneratorError error;
    std::string method;
    std::string message;
  };
  const Case cases[] = {
      {TranscriptTitleGeneratorError::generation("timeout"), "failed",
       "failed to generate transcript title and summary: timeout"},
      {TranscriptTitleGeneratorError::parse("bad json"), "failed",
       "failed to parse generated transcript title and summary: bad json"},
      {TranscriptTitleGeneratorError::login_required(), "not_generated", "summary_login_required"},
      {TranscriptTitleGeneratorError::unavailable("no model here"), "not_generated",
       "local_summary_unavailable: no model here"},
  };
  for (const auto& c : cases) {
    Traced t;
    test::FakeTitleGenerator gen(fail(c.error), domain::Language::Ja);
    const auto got = t.run(gen, {seg("会議室"), seg("x")});
    EXPECT_EQ(got.title_generation.method, c.method);
    EXPECT_EQ(got.title_generation.error_message, std::optional<std::string>(c.message));
    EXPECT_EQ(got.title_generation.input_chars, 5u);  // 3 Japanese characters, a space, "x"
    EXPECT_EQ(t.log->lines(), (std::vector<std::string>{kBegun, "end 1 \"failed\""}));
  }
}

// A request ended by the run's stop is recorded as cancelled, not as the failed request it
// looks like; a stop after a successful generation changes nothing.
TEST(TitleGeneration, AFailureWhileTheRunStopsIsRecordedAsCancelled) {
  test::FakeTitleGenerator failed(fail(TranscriptTitleGeneratorError::generation("failed to send request: aborted")),
                                  domain::Language::En);
  const auto got = usecase::generate_title_or_null(failed, 0, {seg("x")}, [] { return true; });
  EXPECT_EQ(got.title_generation.method, "failed");
  EXPECT_EQ(got.title_generation.error_message, std::string(usecase::kCancelledSummaryMessage));

  test::FakeTitleGenerator answered(answer(true, true, true, std::nullopt), domain::Language::En);
  EXPECT_EQ(usecase::generate_title_or_null(answered, 0, {seg("x")}, [] { return true; }).title, "Weekly sync");
}

TEST(TitleGeneration, FailureOfEmptyTranscriptCountsNoCharacters) {
  test::FakeTitleGenerator gen(fail(TranscriptTitleGeneratorError::generation("x")), domain::Language::Ja);
  EXPECT_EQ(usecase::generate_title_or_null(gen, 0, {}).title_generation.input_chars, 0u);
}

TEST(TitleGeneration, MetadataJsonWritesOptionalKeysOnlyWhenPresent) {
  ports::TranscriptTitleGenerationMetadata m;
  m.method = "pending";
  EXPECT_EQ(json::to_compact(m), R"({"method":"pending","input_chars":0})");
  m = usecase::failed_generation({seg("ab")}, domain::Language::En, "boom").title_generation;
  m.model = "gpt-6-luna";
  const std::string text = json::to_compact(m);
  EXPECT_EQ(text, R"({"language":"en","method":"failed","model":"gpt-6-luna","input_chars":2,"error_message":"boom"})");
  auto back = json::from_text<ports::TranscriptTitleGenerationMetadata>(text);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, m);

  auto entry = json::from_text<ports::TranscriptOutlineEntry>(R"({"heading":"Intro","start_ms":5})");
  ASSERT_TRUE(entry.ok());
  EXPECT_EQ(json::to_compact(*entry), R"({"start_ms":5,"heading":"Intro"})");
}

}  // namespace
