// Queueing, pruning, clearing and the status report against real files in a temporary profile.

#include "diagnostics/queueing.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "diagnostics/endpoint.hpp"
#include "diagnostics/locks.hpp"
#include "engine/adapters/performance/profile.hpp"
#include "support/clock.hpp"

namespace vd::diagnostics {
namespace {

namespace fs = std::filesystem;
using performance::test::Profile;

Event event_at(uint64_t at, uint64_t generation, std::string id, std::string environment = "prd") {
  Event e;
  e.id = std::move(id);
  e.at = at;
  e.generation = generation;
  e.code = DiagnosticCode::CloudFailed;
  e.release = "zozovezor@1+0";
  e.environment = std::move(environment);
  e.os_version = "12";
  return e;
}

std::vector<Outcome> receipt_outcomes(const Queue& q) {
  std::vector<Outcome> out;
  for (const Receipt& r : q.receipts) out.push_back(r.outcome);
  return out;
}

void write_trace(const fs::path& root) {
  fs::create_directories(root / "performance");
  std::ofstream(root / "performance" / "trace-abc123.performance.jsonl") << performance::test::kIdentificationLine << "\n";
}

Execution summary() {
  Execution e = Execution::make();
  e.begin(1, std::nullopt, performance::Stage::job, {}, 0);
  return *e.end(1, performance::Outcome::succeeded, 1);
}

void enqueue_code(const fs::path& root, DiagnosticCode code, std::optional<Execution> execution = std::nullopt) {
  enqueue(root, code, std::nullopt, {}, false, 0, Correlation{}, std::move(execution));
}

TEST(Enqueue, WithoutSettingsOnlyTheLockFileAppears) {
  vd::test::TempDir dir;
  enqueue_code(dir.path(), DiagnosticCode::CloudFailed);
  EXPECT_TRUE(fs::exists(dir.path() / "diagnostics.lock"));
  EXPECT_FALSE(fs::exists(dir.path() / "diagnostics"));
}

TEST(Enqueue, ConsentOffWithdrawsQueueTracesAndBreadcrumbs) {
  Profile p(true, 4);
  enqueue_code(p.root(), DiagnosticCode::CloudFailed);
  write_trace(p.root());
  ASSERT_TRUE(fs::exists(queue_path(p.root())));
  {
    std::lock_guard guard(history_mutex());
    history().generation = 4;
    history().entries.push_back(Breadcrumb{vd::test::wall_clock_ms(), StateChange::RecordingActive});
  }
  p.set_consent(false, 4);
  enqueue_code(p.root(), DiagnosticCode::AudioReadFailed);
  EXPECT_FALSE(fs::exists(queue_path(p.root())));
  EXPECT_TRUE(fs::exists(acceptance_path(p.root())));
  EXPECT_TRUE(p.traces().empty());
  std::lock_guard guard(history_mutex());
  EXPECT_TRUE(history().entries.empty());
  EXPECT_EQ(history().generation, 0u);
}

TEST(Enqueue, QueuedEventCarriesGenerationReleaseAndSanitizedIds) {
  Profile p(true, 9);
  Correlation c;
  c.attempt_id = "attempt-1-2";
  c.scope_id = "not safe";
  enqueue(p.root(), DiagnosticCode::CloudAsrFailed, std::string("secret-token"), {Frame{"main", 3}}, false, 0, c,
          std::nullopt);
  Queue q = load(p.root());
  ASSERT_EQ(q.events.size(), 1u);
  const Event& e = q.events.front();
  EXPECT_EQ(e.generation, 9u);
  EXPECT_EQ(e.id.size(), 32u);
  EXPECT_FALSE(e.request_id.has_value());
  EXPECT_EQ(e.context.attempt_id, "attempt-1-2");
  EXPECT_FALSE(e.context.scope_id.has_value());
  EXPECT_EQ(e.environment, "prd");
  EXPECT_EQ(e.release, release());
  EXPECT_TRUE(e.release.starts_with("zozovezor@"));
  EXPECT_EQ(e.runtime_version, std::string(kRuntimeVersion));
  EXPECT_EQ(e.frames, (std::vector<Frame>{Frame{"main", 3}}));
}

TEST(Enqueue, SameCodeIsCountedUnlessItCarriesASummary) {
  Profile p;
  enqueue_code(p.root(), DiagnosticCode::CloudFailed);
  enqueue_code(p.root(), DiagnosticCode::CloudFailed);
  enqueue_code(p.root(), DiagnosticCode::CloudFailed, summary());
  enqueue_code(p.root(), DiagnosticCode::ExecutionSummary, summary());
  enqueue_code(p.root(), DiagnosticCode::ExecutionSummary, summary());
  Queue q = load(p.root());
  EXPECT_EQ(q.events.size(), 4u);
  ASSERT_EQ(q.counters.size(), 1u);
  EXPECT_EQ(q.counters[0].outcome, Outcome::SuppressedClass);
  for (const auto& [code, at] : q.recent) EXPECT_NE(code, DiagnosticCode::ExecutionSummary);
}

TEST(Enqueue, DailyLimitCountsTheTwentyFirstUntilTheOldestAgesOut) {
  Profile p;
  for (int i = 0; i < 21; ++i) enqueue_code(p.root(), DiagnosticCode::ExecutionSummary, summary());
  Queue q = load(p.root());
  EXPECT_EQ(q.events.size(), 20u);
  ASSERT_EQ(q.counters.size(), 1u);
  EXPECT_EQ(q.counters[0].outcome, Outcome::SuppressedDaily);

  auto times = *acceptance(p.root(), {});
  times.front() = vd::test::wall_clock_ms() - kDayMs;  // the oldest acceptance is now a day old
  ASSERT_TRUE(save_document(p.root(), times).ok());
  enqueue_code(p.root(), DiagnosticCode::ExecutionSummary, summary());
  EXPECT_EQ(load(p.root()).events.size(), 21u);
}

TEST(Enqueue, AnotherGenerationWritesNothing) {
  Profile p(true, 5);
  enqueue(p.root(), DiagnosticCode::CloudFailed, std::nullopt, {}, true, 4, Correlation{}, std::nullopt);
  EXPECT_FALSE(fs::exists(diagnostics_dir(p.root())));
}

TEST(Enqueue, BusyLockLosesTheEvent) {
  Profile p;
  auto held = lock(p.root(), kDiagnosticsLock);
  ASSERT_TRUE(held.has_value());
  enqueue_code(p.root(), DiagnosticCode::CloudFailed);
  EXPECT_FALSE(fs::exists(queue_path(p.root())));
}

TEST(Prune, AgesGenerationsAndEnvironment) {
  const uint64_t now = 1'000'000'000'000;
  Queue q;
  q.events = {event_at(now + 1, 1, "future"),         event_at(now - 604'800'000, 1, "exact"),
              event_at(now - 604'799'999, 1, "young"), event_at(now, 2, "other-generation"),
              event_at(now, 1, "staging", "stg")};
  prune(q, 1, now);
  ASSERT_EQ(q.events.size(), 1u);
  EXPECT_EQ(q.events[0].id, "young");
  EXPECT_EQ(receipt_outcomes(q), (std::vector<Outcome>{Outcome::Invalidated, Outcome::Expired, Outcome::Invalidated,
                                                        Outcome::Invalidated}));
}

TEST(Prune, CapacityByCountThenBySize) {
  const uint64_t now = 1'000'000'000'000;
  Queue q;
  for (int i = 0; i < 150; ++i) q.events.push_back(event_at(now, 1, "e" + std::to_string(i)));
  prune(q, 1, now);
  EXPECT_EQ(q.events.size(), 140u);
  EXPECT_EQ(q.events.front().id, "e10");
  EXPECT_EQ(q.receipts.size(), 10u);
  EXPECT_EQ(q.receipts.front().outcome, Outcome::Capacity);

  Queue big;
  for (int i = 0; i < 40; ++i) {
    Event e = event_at(now, 1, "b" + std::to_string(i));
    e.frames.assign(1, Frame{std::string(60'000, 'f'), std::nullopt});
    big.events.push_back(std::move(e));
  }
  prune(big, 1, now);
  EXPECT_LE(json::to_compact(big).size(), kMaxQueueBytes);
  EXPECT_EQ(big.events.back().id, "b39");  // the oldest go first
  EXPECT_LT(big.events.size(), 40u);
}

TEST(Prune, CountersReceiptsAndRecentAgeOut) {
  const uint64_t now = 100 * kDayMs + 5;
  Queue q;
  q.counters = {{now / kDayMs - 30, DiagnosticCode::CloudFailed, Outcome::Capacity, 1},
                {now / kDayMs - 29, DiagnosticCode::CloudFailed, Outcome::Capacity, 1}};
  q.receipts = {Receipt{.event_id = "old", .at = now - kReceiptMaxAgeMs},
                Receipt{.event_id = "kept", .at = now - kReceiptMaxAgeMs + 1}};
  q.recent = {{DiagnosticCode::CloudFailed, now - kDayMs}, {DiagnosticCode::AudioReadFailed, now - kDayMs + 1}};
  prune(q, 1, now);
  ASSERT_EQ(q.counters.size(), 1u);
  EXPECT_EQ(q.counters[0].day, now / kDayMs - 29);
  ASSERT_EQ(q.receipts.size(), 1u);
  EXPECT_EQ(q.receipts[0].event_id, "kept");
  ASSERT_EQ(q.recent.size(), 1u);
  EXPECT_EQ(q.recent[0].first, DiagnosticCode::AudioReadFailed);
}

TEST(Receipts, OnePerEventAndAtMostSixHundred) {
  Queue q;
  for (int i = 0; i < 601; ++i) receipt(q, event_at(1, 1, "r" + std::to_string(i)), Outcome::SendFailed, 10);
  EXPECT_EQ(q.receipts.size(), 600u);
  EXPECT_EQ(q.receipts.front().event_id, "r1");
  receipt(q, event_at(1, 1, "r5"), Outcome::IngestionAccepted, 11);
  EXPECT_EQ(q.receipts.size(), 600u);
  EXPECT_EQ(q.receipts.back().outcome, Outcome::IngestionAccepted);
  EXPECT_EQ(std::count_if(q.receipts.begin(), q.receipts.end(), [](const Receipt& r) { return r.event_id == "r5"; }), 1);
}

TEST(Counters, FullTableStillGrowsExistingCounters) {
  Queue q;
  for (uint64_t i = 0; i < kMaxCounters; ++i) q.counters.push_back({i, DiagnosticCode::CloudFailed, Outcome::Capacity, 1});
  count(q, DiagnosticCode::AudioReadFailed, Outcome::Capacity, 0);
  count(q, DiagnosticCode::CloudFailed, Outcome::Capacity, 0);
  EXPECT_EQ(q.counters.size(), kMaxCounters);
  EXPECT_EQ(q.counters[0].count, 2u);
  q.counters[0].count = UINT64_MAX;
  count(q, DiagnosticCode::CloudFailed, Outcome::Capacity, 0);
  EXPECT_EQ(q.counters[0].count, UINT64_MAX);
}

TEST(Status, ConsentOffReportsDisabledAndDeletesTheQueue) {
  Profile p(true, 1);
  enqueue_code(p.root(), DiagnosticCode::CloudFailed);
  p.set_consent(false, 1);
  auto s = diagnostics::status(p.root());
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(s->to_compact(), R"({"counters":[],"enabled":false,"pending":[],"receipts":[]})");
  EXPECT_FALSE(fs::exists(queue_path(p.root())));
}

TEST(Status, ConsentOnListsPendingEventsReceiptsAndCounters) {
  Profile p(true, 1);
  enqueue_code(p.root(), DiagnosticCode::CloudFailed);
  enqueue_code(p.root(), DiagnosticCode::CloudFailed);
  auto s = diagnostics::status(p.root());
  ASSERT_TRUE(s.ok());
  const Event e = load(p.root()).events.front();
  const std::string expected =
      R"({"counters":[{"code":"cloud_failed","count":1,"day":)" + std::to_string(vd::test::wall_clock_ms() / kDayMs) +
      R"(,"outcome":"suppressed_class"}],"enabled":true,"pending":[{"at":)" + std::to_string(e.at) +
      R"(,"code":"cloud_failed","correlation":{"attempt_id":null,"invocation_id":null,"previous_request_id":null,"scope_id":null},"event_id":")" +
      e.id + R"(","operation_hash":null,"request_id":null,"run_hash":null}],"receipts":[],"transport_configured":)" +
      (endpoint_configured() ? "true" : "false") + "}";
  EXPECT_EQ(s->to_compact(), expected);
}

TEST(Status, BusyLockFailsAtOnce) {
  Profile p;
  auto held = lock(p.root(), kDiagnosticsLock);
  auto s = diagnostics::status(p.root());
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message, "Diagnostics are busy");
}

TEST(OsVersion, DigitsAndDotsOnly) {
  EXPECT_EQ(os_version_from(std::string("12.4\n")), "12.4");
  EXPECT_EQ(os_version_from(std::string("")), "");
  EXPECT_EQ(os_version_from(std::string(30, '1')), "macos");
  EXPECT_EQ(os_version_from(std::string("12a")), "macos");
  EXPECT_EQ(os_version_from(std::nullopt), "macos");
}

}  // namespace
}  // namespace vd::diagnostics
