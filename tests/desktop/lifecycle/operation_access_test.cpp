// Operation access over providers x operation x answers of the engine and the account: which
// engine queries run, in which order, and the answer or error. The engine is a stub; the
// account a fake that counts how often it was asked.

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "application/ports/performance.hpp"
#include "backend/readiness/readiness.hpp"
#include "backend/core/table.hpp"
#include "desktop/lifecycle/stub_engine.hpp"
#include "support/fake_processing_access.hpp"
#include "support/fake_span_recorder.hpp"

namespace {

using desktop::backend::Error;
using desktop::backend::Result;
using desktop::test::FakeAccess;

constexpr const char* kCloud =
    R"("transcription_provider":"cloud","summary_provider":"cloud","diarization_provider":"cloud")";
constexpr const char* kDevice =
    R"("transcription_provider":"apple","summary_provider":"apple","diarization_provider":"community")";
// Speech and summary on the device, diarization in the cloud.
constexpr const char* kDeviceCloudDiarization =
    R"("transcription_provider":"apple","summary_provider":"apple","diarization_provider":"cloud")";
constexpr const char* kReady =
    R"({"speech":{"state":"ready"},"summary":{"state":"ready"},"diarization":{"state":"ready"},"identification":{"state":"ready"}})";
// This computer: English speech only, no on-device language model.
constexpr const char* kNoSummaryHere =
    R"({"speech":{"state":"ready"},"summary":{"state":"unsupported","reason":"device"},"diarization":{"state":"ready"},"identification":{"state":"ready"}})";
constexpr const char* kJapaneseHere =
    R"({"speech":{"state":"unsupported","reason":"language"},"summary":{"state":"unsupported","reason":"device"},"diarization":{"state":"ready"},"identification":{"state":"ready"}})";
constexpr const char* kIdentificationMissing =
    R"({"speech":{"state":"ready"},"summary":{"state":"ready"},"diarization":{"state":"ready"},"identification":{"state":"missing"}})";

// The engine calls as short names: "show", "inspect", "models:<language>".
std::vector<std::string> call_names(const std::vector<std::string>& calls) {
  std::vector<std::string> names;
  for (const std::string& c : calls) {
    if (c.find("config show") != std::string::npos) names.push_back("show");
    else if (c.find("transcript inspect") != std::string::npos) names.push_back("inspect");
    else if (auto at = c.find("--language="); at != std::string::npos)
      names.push_back("models:" + c.substr(at + 11, c.find(' ', at) - at - 11));
    else names.push_back(c);
  }
  return names;
}

struct Case {
  const char* name;
  const char* providers;  // the engine settings' provider keys
  const char* operation;
  const char* inspect;    // the conversation's inspect answer; null: no id given
  const char* models;
  const char* account;
  bool managed;
  const char* expected;   // the compact answer, or "error: " and the display text
  std::vector<std::string> calls;
  int account_asked;
};

TEST(OperationAccess, DecidesWhereEachOperationRunsAndAsksOnlyWhatItNeeds) {
  const std::string fixed_sources =
      R"({"source_settings":[{"transcription_language":"ja","fixed_speaker":"s1"}],"has_echo_cancellation":false})";
  const std::string three_languages =
      R"({"source_settings":[{"transcription_language":"ja","fixed_speaker":null},{"transcription_language":"en","fixed_speaker":null},{"transcription_language":"ja","fixed_speaker":null}]})";
  const std::string stored_apple_summary =
      R"({"processing":{"transcription_provider":"cloud","summary_provider":"apple","diarization_provider":"cloud","processing_mode":"cloud"}})";
  const std::string echo =
      R"({"source_settings":[{"transcription_language":"ja","fixed_speaker":"s1"}],"has_echo_cancellation":true})";
  const Case cases[] = {
      {"name proposal is always cloud", kDevice, "name_proposal", nullptr, kReady, "ready", false,
       R"({"location":"cloud","state":"ready"})", {"show"}, 1},
      {"candidate needs a login", kDevice, "candidate", nullptr, kReady, "login_required", false,
       R"({"location":"cloud","state":"login_required"})", {"show"}, 1},
      {"term suggestions unavailable", kCloud, "term_suggestions", nullptr, kReady, "unavailable", false,
       R"({"location":"cloud","state":"unavailable"})", {"show"}, 1},
      {"relabel on the device never asks the account", kDevice, "relabel", nullptr, kReady, "login_required", false,
       R"({"location":"local","state":"ready"})", {"show", "models:ja"}, 0},
      {"relabel with a cloud summary is mixed", kCloud, "relabel", nullptr, kReady, "ready", false,
       R"({"location":"mixed","state":"ready"})", {"show", "models:ja"}, 1},
      {"relabel with identification unprepared", kDevice, "relabel", nullptr, kIdentificationMissing, "ready", false,
       R"({"location":"local","state":"local_preparation_required"})", {"show", "models:ja"}, 0},
      {"registered relabel with cloud diarization", kCloud, "relabel_registered", nullptr, kReady, "ready", false,
       R"({"location":"mixed","state":"ready"})", {"show", "models:ja"}, 1},
      {"fixed relabel in the cloud tests nothing locally", kCloud, "relabel_fixed", nullptr, kIdentificationMissing,
       "ready", false, R"({"location":"cloud","state":"ready"})", {"show"}, 1},
      {"summary follows the stored record, not today's settings", kCloud, "summary", stored_apple_summary.c_str(),
       kReady, "login_required", false,
       R"({"location":"local","route":{"audio":"local","text":"local"},"state":"ready"})",
       {"show", "inspect", "models:ja"}, 0},
      {"summary with own keys", R"("transcription_provider":"cloud","summary_provider":"cloud","diarization_provider":"cloud","processing_mode":"byok")",
       "summary", "{}", kReady, "ready", false,
       R"({"location":"cloud","route":{"audio":"local","text":"byok"},"state":"ready"})", {"show", "inspect"}, 1},
      {"retry with fixed speakers needs no diarization", kDeviceCloudDiarization, "retry", fixed_sources.c_str(),
       kReady, "login_required", false,
       R"({"location":"local","route":{"audio":"local","text":"local"},"state":"ready"})",
       {"show", "inspect", "models:ja"}, 0},
      {"retry with diarization in the cloud is mixed", kDeviceCloudDiarization, "retry", three_languages.c_str(),
       kReady, "ready", false,
       R"({"location":"mixed","route":{"audio":"cloud","text":"local"},"state":"ready"})",
       {"show", "inspect", "models:en", "models:ja"}, 1},
      {"retry stops at the first unprepared language", kDevice, "retry", three_languages.c_str(),
       kIdentificationMissing, "ready", false, R"({"location":"local","state":"local_preparation_required"})",
       {"show", "inspect", "models:en"}, 0},
      {"echo cancellation needs identification when managed", kCloud, "retry", echo.c_str(), kIdentificationMissing,
       "ready", true, R"({"location":"mixed","state":"local_preparation_required"})", {"show", "inspect", "models:ja"}, 0},
      {"echo cancellation is ignored when unmanaged", kCloud, "retry", echo.c_str(), kIdentificationMissing, "ready",
       false, R"({"location":"cloud","route":{"audio":"cloud","text":"cloud"},"state":"ready"})", {"show", "inspect"}, 1},
      {"relabel on the device goes on without an on-device summary", kDevice, "relabel", nullptr, kNoSummaryHere,
       "login_required", false, R"({"location":"local","state":"ready"})", {"show", "models:ja"}, 0},
      {"an on-device summary that cannot run here is not available", kCloud, "summary",
       stored_apple_summary.c_str(), kNoSummaryHere, "ready", false, R"({"location":"local","state":"local_unavailable"})",
       {"show", "inspect", "models:ja"}, 0},
      {"retry of Japanese speech on the device is not available", kDevice, "retry", fixed_sources.c_str(),
       kJapaneseHere, "ready", false, R"({"location":"local","state":"local_unavailable"})",
       {"show", "inspect", "models:ja"}, 0},
      {"summary without an id", kCloud, "summary", nullptr, kReady, "ready", false, "error: Missing transcript id",
       {"show"}, 0},
      {"unknown operation", kCloud, "translate", nullptr, kReady, "ready", false, "error: Unknown processing operation",
       {"show"}, 0},
      {"stored record without a provider key", kCloud, "summary",
       R"({"processing":{"transcription_provider":"cloud","summary_provider":"cloud"}})", kReady, "ready", false,
       "error: ", {"show", "inspect"}, 0},
      {"retry with local speech and no saved languages", kDevice, "retry", R"({"source_settings":[]})", kReady,
       "ready", false, "error: Saved transcription languages are missing", {"show", "inspect"}, 0},
  };
  for (const Case& c : cases) {
    desktop::test::StubEngine engine;
    auto ctx = engine.context({std::string("STUB_SETTINGS={") + c.providers + R"(,"transcription_language":"ja"})",
                               std::string("STUB_INSPECT=") + (c.inspect ? c.inspect : "{}"),
                               std::string("STUB_MODELS=") + c.models});
    auto access = std::make_shared<FakeAccess>(c.account);
    ctx.account = access;
    engine.connection.managed = c.managed;
    const std::optional<std::string> id = c.inspect ? std::optional<std::string>("run-1") : std::nullopt;
    auto answer = desktop::backend::operation_access(ctx, engine.connection, c.operation, id);
    const std::string expected = c.expected;
    if (expected.rfind("error: ", 0) == 0) {
      ASSERT_FALSE(answer.ok()) << c.name;
      EXPECT_EQ(answer.error().kind(), Error::Kind::Invalid) << c.name;
      if (expected.size() > 7) EXPECT_EQ(answer.error().display(), expected.substr(7)) << c.name;
      else EXPECT_FALSE(answer.error().display().empty()) << c.name;
    } else {
      ASSERT_TRUE(answer.ok()) << c.name << ": " << answer.error().display();
      EXPECT_EQ(answer->to_compact(), expected) << c.name;
    }
    EXPECT_EQ(call_names(engine.calls()), c.calls) << c.name;
    EXPECT_EQ(access->asked, c.account_asked) << c.name;
  }
}

// Runs the check inside a span of its own; answers the check and the reasons the span received.
std::pair<Result<void>, std::vector<std::pair<std::uint64_t, vd::performance::Reason>>> ensure_in_span(
    desktop::backend::Context& ctx, const desktop::backend::Connection& connection, const char* operation) {
  auto recorder = std::make_shared<vd::test::FakeSpanRecorder>();
  std::optional<Result<void>> go;
  vd::performance::Context::make(recorder).enter([&] {
    vd::performance::Span span = vd::performance::Span::begin(vd::performance::Stage::access_check);
    span.context().enter([&] { go = desktop::backend::ensure_operation_access(ctx, connection, operation, std::nullopt); });
    std::move(span).finish(vd::performance::Outcome::succeeded);
  });
  std::vector<std::pair<std::uint64_t, vd::performance::Reason>> reasons;
  for (const auto& [id, fields] : recorder->metadata_calls()) {
    if (fields.reason) reasons.emplace_back(id, *fields.reason);
  }
  return {std::move(*go), reasons};
}

TEST(OperationAccess, EnsureTurnsEachStateIntoItsCodeAndRecordsTheReason) {
  using R = vd::performance::Reason;
  const struct {
    const char* state;  // the account's answer; null: the engine's settings lack the providers
    const char* code;   // empty: go; null: any error
    R reason;
  } cases[] = {
      {"ready", "", R::ready},
      {"login_required", "processing_login_required", R::login_required},
      {"unavailable", "processing_unavailable", R::access_unavailable},
      {"something new", "processing_unavailable", R::access_unavailable},
      {nullptr, nullptr, R::access_unavailable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state ? c.state : "no providers");
    desktop::test::StubEngine engine;
    auto ctx = engine.context({std::string("STUB_SETTINGS={") + (c.state ? kCloud : "") + "}"});
    ctx.account = std::make_shared<FakeAccess>(c.state ? c.state : "ready");
    auto [go, reasons] = ensure_in_span(ctx, engine.connection, "candidate");
    if (c.code != nullptr && *c.code == '\0') {
      EXPECT_TRUE(go.ok());
    } else {
      ASSERT_FALSE(go.ok());
      if (c.code != nullptr) {
        EXPECT_EQ(go.error().display(), c.code);
      }
    }
    EXPECT_EQ(reasons, (std::vector<std::pair<std::uint64_t, R>>{{1, c.reason}}));
    // Without a span nothing is recorded and nothing fails differently.
    auto bare = desktop::backend::ensure_operation_access(ctx, engine.connection, "candidate", std::nullopt);
    EXPECT_EQ(bare.ok(), go.ok());
  }
  desktop::test::StubEngine engine;
  auto ctx = engine.context({std::string("STUB_SETTINGS={") + kDevice + "}", std::string("STUB_MODELS=") +
                                                                                 kIdentificationMissing});
  auto [go, reasons] = ensure_in_span(ctx, engine.connection, "relabel");
  ASSERT_FALSE(go.ok());
  EXPECT_EQ(go.error().display(), "local_preparation_required");
  EXPECT_EQ(reasons, (std::vector<std::pair<std::uint64_t, R>>{{1, R::local_preparation_required}}));

  // Work this computer cannot do has its own code; relabelling needs no speech and goes on.
  desktop::test::StubEngine japanese;
  auto japanese_ctx = japanese.context(
      {std::string("STUB_SETTINGS={") + kDevice + R"(,"transcription_language":"ja"})",
       R"(STUB_INSPECT={"source_settings":[{"transcription_language":"ja","fixed_speaker":"s1"}]})",
       std::string("STUB_MODELS=") + kJapaneseHere});
  go = desktop::backend::ensure_operation_access(japanese_ctx, japanese.connection, "relabel", std::nullopt);
  EXPECT_TRUE(go.ok()) << go.error().display();
  go = desktop::backend::ensure_operation_access(japanese_ctx, japanese.connection, "retry", "run-1");
  ASSERT_FALSE(go.ok());
  EXPECT_EQ(go.error().display(), "local_processing_unavailable");
}

TEST(OperationAccess, RetryLanguagesAreDistinctAndSorted) {
  auto languages = desktop::backend::retry_languages(*vd::json::parse(
      R"({"source_settings":[{"transcription_language":"ja"},{"transcription_language":"en"},{"transcription_language":"ja"}]})"));
  ASSERT_TRUE(languages.ok());
  EXPECT_EQ(*languages, (std::vector<std::string>{"en", "ja"}));
  auto blank = desktop::backend::retry_languages(
      *vd::json::parse(R"({"source_settings":[{"transcription_language":"ja"},{"transcription_language":""}]})"));
  ASSERT_FALSE(blank.ok());
  EXPECT_EQ(blank.error().display(), "Saved transcription language is missing");
}

}  // namespace

namespace {

TEST(TranscriptionReadiness, AnswersThePlannedLocationWithTheState) {
  struct Case {
    const char* providers;
    const char* location;
    const char* command;
    const char* expected;
  };
  const Case cases[] = {
      {kDevice, "default", "transcription_readiness", R"({"default_location":"local","location":"local","state":"ready"})"},
      {kDeviceCloudDiarization, "cloud", "transcription_readiness",
       R"({"default_location":"mixed","location":"cloud","state":"login_required"})"},
      {kCloud, "local", "transcription_processing", R"({"default_location":"cloud","location":"local"})"},
  };
  for (const Case& c : cases) {
    desktop::test::StubEngine engine;
    auto ctx = engine.context({std::string("STUB_SETTINGS={") + c.providers + "}", std::string("STUB_MODELS=") + kReady});
    ctx.account = std::make_shared<FakeAccess>("login_required");
    ctx.set_connection(engine.connection);
    const std::string args = std::string(R"({"settings":{"processing_location":")") + c.location +
                             R"(","pipeline":"default","keywords":[],"microphone":null,"applications":[]}})";
    auto answer = desktop::backend::dispatch(ctx, *desktop::backend::find_command(c.command), *vd::json::parse(args));
    ASSERT_TRUE(answer.ok()) << c.command << ": " << answer.error().display();
    EXPECT_EQ(answer->to_compact(), c.expected) << c.providers << " " << c.location;
  }
}

}  // namespace
