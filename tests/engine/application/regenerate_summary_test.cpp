#include "application/usecase/regenerate_summary.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "application/usecase/title.hpp"
#include "support/fake_regeneration_store.hpp"
#include "support/fake_title_generator.hpp"

namespace {
using namespace vd;
using ports::GeneratedTranscriptTitle;
using ports::SummaryRegenerationError;
using ports::TranscriptTitleGeneratorError;

// A run started at 777 whose transcript is one line, "hello there" from 1 s to 2 s.
test::FakeRegenerationStore one_line_run() {
  domain::SourcedTranscriptSegment s;
  s.source = domain::TranscriptSource::microphone();
  s.speaker_id = "UNKNOWN";
  s.start_ms = 1000;
  s.end_ms = 2000;
  s.text = "hello there";
  test::FakeRegenerationStore store;
  store.given = ports::SummaryRegenerationInput{777, {s}};
  return store;
}

GeneratedTranscriptTitle complete() {
  GeneratedTranscriptTitle g;
  g.title = "Weekly sync";
  g.summary = "We met.";
  g.outline.push_back({1000, "Start"});
  g.title_generation.method = "openai";
  g.title_generation.input_chars = 11;
  return g;
}

// A complete record whose metadata still reports a failed generation.
GeneratedTranscriptTitle with_method(std::string method, std::optional<std::string> message) {
  GeneratedTranscriptTitle g = complete();
  g.title_generation.method = std::move(method);
  g.title_generation.error_message = std::move(message);
  return g;
}

TEST(RegenerateSummary, SavesAGeneratedRecordAndRecordsNoFailure) {
  test::FakeRegenerationStore store = one_line_run();
  test::FakeTitleGenerator gen(complete(), domain::Language::Ja);
  auto got = usecase::regenerate_summary(store, gen);
  ASSERT_TRUE(got.ok()) << got.error().text();
  EXPECT_EQ(gen.seen_start, 777u);
  EXPECT_EQ(gen.seen_segments, 1u);
  EXPECT_EQ(store.saved, std::vector<GeneratedTranscriptTitle>{complete()});
  EXPECT_TRUE(store.failures.empty());
}

TEST(RegenerateSummary, FailedGenerationIsRecordedBeforeItIsReturned) {
  struct Case {
    std::string name;
    Result<GeneratedTranscriptTitle, TranscriptTitleGeneratorError> answer;
    std::string message;
  };
  std::vector<Case> cases;
  cases.push_back({"failed without message", with_method("failed", std::nullopt), ""});
  cases.push_back({"not generated", with_method("not_generated", std::string("model unavailable")),
                   "model unavailable"});
  cases.push_back({"login required", fail(TranscriptTitleGeneratorError::login_required()), "summary_login_required"});
  cases.push_back({"partial record", [] {
                     auto g = complete();
                     g.summary.reset();
                     return g;
                   }(),
                   std::string(usecase::kPartialTitleResultMessage)});
  cases.push_back({"generator error", fail(TranscriptTitleGeneratorError::generation("timeout")),
                   TranscriptTitleGeneratorError::generation("timeout").text()});
  for (const auto& c : cases) {
    test::FakeRegenerationStore store = one_line_run();
    test::FakeTitleGenerator gen(c.answer, domain::Language::Ja);
    auto got = usecase::regenerate_summary(store, gen);
    ASSERT_FALSE(got.ok()) << c.name;
    EXPECT_EQ(got.error(), SummaryRegenerationError::generation(c.message)) << c.name;
    EXPECT_EQ(got.error().text(), "Summary generation failed: " + c.message) << c.name;
    EXPECT_EQ(store.failures, std::vector<std::string>{c.message}) << c.name;
    EXPECT_TRUE(store.saved.empty()) << c.name;
  }
}

TEST(RegenerateSummary, StoreErrorsPassThroughUnchanged) {
  {
    test::FakeRegenerationStore store = one_line_run();
    store.input_failure = SummaryRegenerationError::busy();
    test::FakeTitleGenerator gen(complete(), domain::Language::Ja);
    auto got = usecase::regenerate_summary(store, gen);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().text(), "This transcript is being modified. Try again when it finishes.");
    EXPECT_EQ(gen.calls, 0);
    EXPECT_TRUE(store.saved.empty());
  }
  {
    test::FakeRegenerationStore store = one_line_run();
    store.record_failure_failure = SummaryRegenerationError::storage("metadata.json: read-only");
    test::FakeTitleGenerator gen(with_method("failed", std::string("x")), domain::Language::Ja);
    auto got = usecase::regenerate_summary(store, gen);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().text(), "summary storage error: metadata.json: read-only");
  }
  {
    test::FakeRegenerationStore store = one_line_run();
    store.save_failure = SummaryRegenerationError::summary_export("disk full");
    test::FakeTitleGenerator gen(complete(), domain::Language::Ja);
    auto got = usecase::regenerate_summary(store, gen);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().text(),
              "Summary saved, but summary.md refresh failed: disk full; retry transcript export-summary");
    EXPECT_EQ(store.saved.size(), 1u);
  }
}

TEST(SummaryRegenerationErrorText, FixedTexts) {
  EXPECT_EQ(SummaryRegenerationError::not_ready().text(), "The final transcript is not ready.");
}

}  // namespace
