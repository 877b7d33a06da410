// Attempts, cloud attempts, breadcrumbs and report for the process's diagnostics root.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

#include "diagnostics/queueing.hpp"
#include "diagnostics/report.hpp"
#include "engine/adapters/performance/profile.hpp"

namespace vd::diagnostics {
namespace {

namespace fs = std::filesystem;
using performance::test::Profile;

// The process's root is set once; every test here shares it and starts from an empty queue.
Profile& shared_profile() {
  static Profile* p = [] {
    auto* profile = new Profile(true, 7);
    set_root(profile->root());
    return profile;
  }();
  return *p;
}

class Attempts : public ::testing::Test {
 protected:
  void SetUp() override {
    ::unsetenv("ZOZOVEZOR_OPERATION_GENERATION");
    shared_profile().set_consent(true, 7);
    fs::remove_all(diagnostics_dir(root()));
  }
  void TearDown() override { ::unsetenv("ZOZOVEZOR_OPERATION_GENERATION"); }
  const fs::path& root() { return shared_profile().root(); }
};

TEST_F(Attempts, ActiveAttemptHasAUuidShapedId) {
  auto a = DiagnosticAttempt::make();
  ASSERT_TRUE(a.active());
  ASSERT_TRUE(a.correlation().attempt_id.has_value());
  const std::string& id = *a.correlation().attempt_id;
  ASSERT_EQ(id.size(), 36u);
  for (std::size_t i = 0; i < id.size(); ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) EXPECT_EQ(id[i], '-');
    else EXPECT_TRUE((id[i] >= '0' && id[i] <= '9') || (id[i] >= 'a' && id[i] <= 'f')) << id;
  }
  EXPECT_TRUE(safe_request_id(id));
}

TEST_F(Attempts, OperationGenerationMustNameTheCurrentConsent) {
  const std::pair<const char*, bool> cases[] = {{"7", true},   {"+7", true}, {"7 ", false}, {"-7", false},
                                                {"", false},   {"8", false}, {"99999999999999999999", false}};
  for (const auto& [value, active] : cases) {
    ::setenv("ZOZOVEZOR_OPERATION_GENERATION", value, 1);
    EXPECT_EQ(DiagnosticAttempt::make().active(), active) << "'" << value << "'";
  }
}

TEST_F(Attempts, FailedQueuesUnderTheAttemptsGenerationOnly) {
  auto a = DiagnosticAttempt::make();
  a.failed(DiagnosticCode::ResultSaveFailed);
  Queue q = load(root());
  ASSERT_EQ(q.events.size(), 1u);
  EXPECT_EQ(q.events[0].context.attempt_id, a.correlation().attempt_id);

  shared_profile().set_consent(true, 8);
  a.failed(DiagnosticCode::AudioReadFailed);  // started under generation 7: records nothing now
  EXPECT_EQ(load(root()).events.size(), 1u);
}

TEST_F(Attempts, InactiveAttemptDoesNotEvenLock) {
  shared_profile().set_consent(false, 7);
  fs::remove(root() / "diagnostics.lock");
  DiagnosticAttempt::make().failed(DiagnosticCode::CloudFailed);
  EXPECT_FALSE(fs::exists(root() / "diagnostics.lock"));
}

TEST_F(Attempts, CaptureTakesOnlySafeScopeIds) {
  vd::test::TempDir requests;
  auto a = DiagnosticAttempt::make();
  EXPECT_EQ(a.capture(requests.path()).correlation(), a.correlation());
  std::ofstream(requests.path() / "recovery-scope.json") << R"({"scope_id":"12-34","previous_request_id":5,"x":1})";
  auto c = a.capture(requests.path());
  EXPECT_EQ(c.correlation().scope_id, "12-34");
  EXPECT_FALSE(c.correlation().previous_request_id.has_value());
  EXPECT_EQ(c.correlation().attempt_id, a.correlation().attempt_id);
  EXPECT_FALSE(a.correlation().scope_id.has_value());
}

TEST_F(Attempts, PendingCloudAttemptRecordsItsFailureOnRelease) {
  { CloudAttempt pending(DiagnosticCode::CloudAsrFailed, ""); }
  {
    CloudAttempt cleared(DiagnosticCode::CloudSummaryFailed, "1-2");
    cleared.pending = false;
  }
  Queue q = load(root());
  ASSERT_EQ(q.events.size(), 1u);
  EXPECT_EQ(q.events[0].code, DiagnosticCode::CloudAsrFailed);
  EXPECT_FALSE(q.events[0].request_id.has_value());
  ASSERT_FALSE(q.events[0].breadcrumbs.empty());
  EXPECT_EQ(q.events[0].breadcrumbs.back().state, StateChange::ProcessingStarted);
}

TEST_F(Attempts, HistoryKeepsTheLastTwentyStates) {
  for (int i = 0; i < 21; ++i) state(i == 20 ? StateChange::RecordingPaused : StateChange::RecordingActive);
  std::lock_guard guard(history_mutex());
  EXPECT_EQ(history().entries.size(), 20u);
  EXPECT_EQ(history().entries.back().state, StateChange::RecordingPaused);
  EXPECT_EQ(history().generation, 7u);
}

TEST_F(Attempts, ReportQueuesFramesForTheRoot) {
  report(DiagnosticCode::EnginePanic, std::nullopt, {Frame{"main", std::nullopt}});
  Queue q = load(root());
  ASSERT_EQ(q.events.size(), 1u);
  EXPECT_EQ(q.events[0].code, DiagnosticCode::EnginePanic);
  EXPECT_EQ(q.events[0].frames.size(), 1u);
}

}  // namespace
}  // namespace vd::diagnostics
