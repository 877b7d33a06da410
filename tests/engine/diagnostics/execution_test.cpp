// Execution summaries: which spans a summary keeps, which fields survive, when a summary is
// given, and how it is cut to size.

#include "diagnostics/execution.hpp"

#include <gtest/gtest.h>

namespace vd::diagnostics {
namespace {

using performance::Fields;
using performance::Outcome;
using performance::Stage;

const std::string kHash(64, 'a');

std::vector<uint64_t> ids_of(const Execution& e) {
  std::vector<uint64_t> ids;
  for (const Step& s : e.spans) ids.push_back(s.id);
  return ids;
}

TEST(Execution, KeepsTheFirstSpanAndTheLatestWhenFull) {
  Execution e = Execution::make();
  for (uint64_t id = 1; id <= 70; ++id) e.begin(id, id == 1 ? std::nullopt : std::optional<uint64_t>(1), Stage::turn, {}, id);
  ASSERT_EQ(e.spans.size(), 64u);
  EXPECT_EQ(e.omitted_spans, 6u);
  EXPECT_EQ(e.spans.front().id, 1u);
  EXPECT_EQ(e.spans[1].id, 8u);
  EXPECT_EQ(e.spans.back().id, 70u);
}

TEST(Execution, ProjectionKeepsOnlyNonIdentifyingFieldsAndWellFormedHashes) {
  Fields f;
  f.audio_ms = 5;
  f.model = performance::Model::precision3;
  f.run_hash = kHash;
  f.job_hash = std::string(63, 'b');
  f.request_hash = std::string(64, 'g');
  f.http_status = 503;
  f.operation = performance::Operation::retry;
  const json::Object kept = project(f);
  EXPECT_EQ(json::Value(kept).to_compact(), R"({"http_status":503,"operation":"retry","run_hash":")" + kHash + R"("})");
}

struct EndCase {
  const char* name;
  std::optional<performance::Operation> operation;
  Outcome child_outcome;
  uint64_t ended;
  bool summary;
};

TEST(Execution, SummaryOnlyWhenTheRootJobEnds) {
  const EndCase cases[] = {
      {"plain job", std::nullopt, Outcome::succeeded, 1, true},
      {"transcribe all succeeded", performance::Operation::transcribe, Outcome::succeeded, 1, false},
      {"transcribe with a failure", performance::Operation::transcribe, Outcome::failed, 1, true},
      {"transcribe interrupted", performance::Operation::transcribe, Outcome::interrupted, 1, true},
      {"a child span ends", std::nullopt, Outcome::succeeded, 2, false},
  };
  for (const EndCase& c : cases) {
    Execution e = Execution::make();
    Fields root;
    root.operation = c.operation;
    e.begin(1, std::nullopt, Stage::job, root, 0);
    e.begin(2, 1, Stage::asr, {}, 1);
    if (c.ended == 1) e.end(2, c.child_outcome, 2);
    auto summary = e.end(c.ended, Outcome::succeeded, 3);
    EXPECT_EQ(summary.has_value(), c.summary) << c.name;
  }
}

TEST(Execution, FailureOfADroppedSpanStillCounts) {
  Execution e = Execution::make();
  Fields root;
  root.operation = performance::Operation::transcribe;
  e.begin(1, std::nullopt, Stage::job, root, 0);
  for (uint64_t id = 2; id <= 80; ++id) e.begin(id, 1, Stage::turn, {}, id);
  e.end(2, Outcome::failed, 90);  // long since dropped from the record
  EXPECT_TRUE(e.end(1, Outcome::succeeded, 100).has_value());
}

TEST(Execution, NonJobFirstSpanGivesNoSummary) {
  Execution e = Execution::make();
  e.begin(1, std::nullopt, Stage::asr, {}, 0);
  EXPECT_FALSE(e.end(1, Outcome::failed, 1).has_value());
}

TEST(Execution, OversizedSummaryLosesSpansFromPositionTwo) {
  Execution e = Execution::make();
  Fields hashed;
  hashed.run_hash = kHash;
  hashed.request_hash = kHash;
  hashed.scope_hash = kHash;
  for (uint64_t id = 1; id <= 60; ++id)
    e.begin(id, id == 1 ? std::nullopt : std::optional<uint64_t>(1), id == 1 ? Stage::job : Stage::cloud_request,
            hashed, id);
  auto summary = e.end(1, Outcome::succeeded, 99);
  ASSERT_TRUE(summary.has_value());
  EXPECT_LE(json::to_compact(*summary).size(), kExecutionByteLimit);
  EXPECT_GT(summary->omitted_spans, 0u);
  EXPECT_EQ(summary->spans.front().id, 1u);
  EXPECT_EQ(summary->spans.back().id, 60u);  // the latest spans stay
  EXPECT_EQ(summary->spans.size() + summary->omitted_spans, 60u);
  EXPECT_EQ(e.spans.size(), 60u);  // the live record is untouched
}

TEST(Execution, StepReaderFillsOpenSpansAndProjectsFields) {
  auto step = json::from_text<Step>(
      R"({"id":3,"stage":"asr","started_ms":4,"fields":{"audio_ms":9,"run_hash":"0123456789","http_status":200}})");
  ASSERT_TRUE(step.ok());
  EXPECT_FALSE(step->outcome.has_value());
  EXPECT_FALSE(step->ended_ms.has_value());
  EXPECT_EQ(json::Value(step->fields).to_compact(), R"({"http_status":200})");
  EXPECT_FALSE(json::from_text<Step>(R"({"id":3,"stage":"asr","started_ms":4,"fields":{},"extra":1})").ok());
  auto from_array = json::from_text<Execution>(R"([1,5,0,false,[[1,null,"job",0,null,null,{}]]])");
  ASSERT_TRUE(from_array.ok());
  EXPECT_EQ(ids_of(*from_array), std::vector<uint64_t>{1});
}

}  // namespace
}  // namespace vd::diagnostics
