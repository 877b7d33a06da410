#include "diagnostics/diagnostic_event.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vd::diagnostics {
namespace {

template <typename T>
T read_ok(const std::string& text) {
  auto r = json::from_text<T>(text);
  EXPECT_TRUE(r.ok()) << text << " -> " << (r.ok() ? "" : r.error().message);
  return r.ok() ? *r : T{};
}

template <typename T>
std::string read_error(const std::string& text) {
  auto r = json::from_text<T>(text);
  return r.ok() ? std::string("<accepted>") : r.error().message;
}

TEST(DiagnosticCode, NamesFollowTheirIndex) {
  const std::vector<std::string> expected = {
      "ui_exception",          "ui_rejection",           "engine_panic",
      "runtime_exit",          "recording_start_failed", "recording_stalled",
      "recorder_exit",         "recording_failed",       "recording_permission_denied",
      "recording_storage_failed", "cloud_failed",        "cloud_asr_failed",
      "cloud_diarization_failed", "cloud_summary_failed", "audio_read_failed",
      "recovery_preparation_failed", "result_save_failed", "execution_summary",
  };
  ASSERT_EQ(expected.size(), kDiagnosticCodeCount);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const auto code = static_cast<DiagnosticCode>(i);
    EXPECT_EQ(name(code), expected[i]) << i;
    // The JSON form is the same name, and reads back to the same code.
    EXPECT_EQ(json::to_compact(code), "\"" + expected[i] + "\"");
    EXPECT_EQ(read_ok<DiagnosticCode>("\"" + expected[i] + "\""), code);
  }
}

TEST(DiagnosticEnums, EveryValueRoundTrips) {
  const std::vector<std::string> states = {"recording_starting", "recording_active", "recording_paused",
                                           "recording_stopping", "processing_started"};
  for (std::size_t i = 0; i < states.size(); ++i) {
    const auto s = static_cast<StateChange>(i);
    EXPECT_EQ(json::to_compact(s), "\"" + states[i] + "\"");
    EXPECT_EQ(read_ok<StateChange>(json::to_compact(s)), s);
  }
  const std::vector<std::string> outcomes = {"suppressed_class", "suppressed_daily", "ingestion_accepted",
                                             "send_failed",      "expired",          "capacity",
                                             "invalidated"};
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    const auto o = static_cast<Outcome>(i);
    EXPECT_EQ(json::to_compact(o), "\"" + outcomes[i] + "\"");
    EXPECT_EQ(read_ok<Outcome>(json::to_compact(o)), o);
  }
}

TEST(DiagnosticEnums, NamesOutsideTheSetAreRejected) {
  for (const char* text : {"\"engine_crash\"", "\"UI_EXCEPTION\"", "\"\"", "2"}) {
    EXPECT_NE(read_error<DiagnosticCode>(text), "<accepted>") << text;
  }
  EXPECT_EQ(read_error<DiagnosticCode>("\"engine_crash\"").find("unknown variant `engine_crash`"), 0u)
      << read_error<DiagnosticCode>("\"engine_crash\"");
  EXPECT_NE(read_error<StateChange>("\"recording_resumed\""), "<accepted>");
  EXPECT_NE(read_error<Outcome>("\"accepted\""), "<accepted>");
}

TEST(SafeRequestId, Table) {
  const std::string g40(40, '7');
  const std::string g41(41, '7');
  const std::string uuid_lower = "3f2b8c1e-9a4d-4e6f-8b7a-0c1d2e3f4a5b";
  const std::string uuid_upper = "3F2B8C1E-9A4D-4E6F-8B7A-0C1D2E3F4A5B";
  struct Case {
    std::string id;
    bool safe;
  };
  const std::vector<Case> cases = {
      {"", false},
      {"12-34", true},
      {"1-2-3", true},
      {"attempt-1-2-3", true},
      {"attempt-1-2-3-4", false},
      {"audio-7", false},
      {"audio-7-8", true},
      {"capture-attempt-", false},
      {"capture-attempt-5-6", true},
      {"attempt-", false},
      {"1--2", false},
      {"-1-2", false},
      {"1-2-", false},
      {"12", false},
      {"1-" + g41, false},
      {"1-" + g40, true},
      {"capture-12-34", false},
      {"Attempt-1-2", false},
      {"attempt-attempt-1-2", false},  // only one prefix is removed
      {"1-2a", false},
      {"１-2", false},                  // full-width digit is not ASCII
      // Length limit counts the whole id, prefix included.
      {"attempt-" + g40 + "-" + g40, true},           // 89 bytes
      {"capture-attempt-" + g40 + "-" + g40, false},  // 97 bytes
      {g40 + "-" + g40 + "-" + std::string(8, '1'), true},    // 90 bytes
      {g40 + "-" + g40 + "-" + std::string(9, '1'), false},   // 91 bytes
      // UUID form: either case, any version digit, no prefix, braces or missing hyphens.
      {uuid_lower, true},
      {uuid_upper, true},
      {"3f2b8c1e-9a4d-0e6f-fb7a-0c1d2e3f4a5b", true},
      {"3f2b8c1e9a4d4e6f8b7a0c1d2e3f4a5b", false},
      {"{" + uuid_lower + "}", false},
      {"attempt-" + uuid_lower, false},
      {"3f2b8c1e-9a4d-4e6f-8b7a-0c1d2e3f4a5g", false},
      {"3f2b8c1e-9a4d4-e6f-8b7a-0c1d2e3f4a5b", false},
      {uuid_lower + "0", false},
  };
  for (const auto& c : cases) EXPECT_EQ(safe_request_id(c.id), c.safe) << "'" << c.id << "' (" << c.id.size() << ")";
}

TEST(Correlation, SanitizedDropsOnlyUnsafeIds) {
  const Correlation given{.attempt_id = "attempt-1-2",
                          .scope_id = "user@example.com",
                          .previous_request_id = std::nullopt,
                          .invocation_id = "3f2b8c1e-9a4d-4e6f-8b7a-0c1d2e3f4a5b"};
  const Correlation copy = given;  // independent of the original
  const Correlation clean = given.sanitized();
  EXPECT_EQ(clean, (Correlation{.attempt_id = "attempt-1-2",
                                .scope_id = std::nullopt,
                                .previous_request_id = std::nullopt,
                                .invocation_id = "3f2b8c1e-9a4d-4e6f-8b7a-0c1d2e3f4a5b"}));
  EXPECT_EQ(given, copy);
  EXPECT_EQ(Correlation{}.sanitized(), Correlation{});
  const Correlation all_bad{.attempt_id = "", .scope_id = "x", .previous_request_id = "1", .invocation_id = "a-b"};
  EXPECT_EQ(all_bad.sanitized(), Correlation{});
}

TEST(CorrelationJson, WritesAllKeysAndRejectsUnknown) {
  EXPECT_EQ(json::to_compact(Correlation{.scope_id = "1-2"}),
            R"({"attempt_id":null,"scope_id":"1-2","previous_request_id":null,"invocation_id":null})");
  EXPECT_EQ(read_ok<Correlation>("{}"), Correlation{});
  EXPECT_EQ(read_ok<Correlation>(R"({"invocation_id":"1-2"})"), Correlation{.invocation_id = "1-2"});
  EXPECT_NE(read_error<Correlation>(R"({"attempt_id":null,"trace_id":"1-2"})"), "<accepted>");
  EXPECT_NE(read_error<Correlation>(R"({"scope_id":"1-2","scope_id":"3-4"})"), "<accepted>");
  EXPECT_NE(read_error<Correlation>(R"({"scope_id":5})"), "<accepted>");
}

TEST(FrameAndBreadcrumbJson, FormsAndFailures) {
  EXPECT_EQ(json::to_compact(Frame{.function = "vd::run", .lineno = 42}), R"({"function":"vd::run","lineno":42})");
  EXPECT_EQ(json::to_compact(Frame{.function = "f"}), R"({"function":"f","lineno":null})");
  EXPECT_EQ(read_ok<Frame>(R"({"function":"f"})"), Frame{.function = "f"});
  EXPECT_EQ(read_ok<Frame>(R"({"function":"f","lineno":4294967295})"), (Frame{.function = "f", .lineno = 4294967295u}));
  EXPECT_EQ(json::to_compact(Breadcrumb{.at = 1700000000000, .state = StateChange::RecordingPaused}),
            R"({"at":1700000000000,"state":"recording_paused"})");

  const std::vector<std::string> bad_frames = {
      R"({"lineno":1})",
      R"({"function":"f","lineno":4294967296})",
      R"({"function":"f","lineno":-1})",
      R"({"function":"f","lineno":1.5})",
      R"({"function":"f","file":"a.cpp"})",
      R"({"function":"f","function":"g"})",
  };
  for (const auto& t : bad_frames) EXPECT_NE(read_error<Frame>(t), "<accepted>") << t;
  const std::vector<std::string> bad_crumbs = {
      R"({"state":"recording_active"})",
      R"({"at":1})",
      R"({"at":-5,"state":"recording_active"})",
      R"({"at":1,"state":"recording_active","note":""})",
  };
  for (const auto& t : bad_crumbs) EXPECT_NE(read_error<Breadcrumb>(t), "<accepted>") << t;
}

Event full_event() {
  Event e;
  e.id = "0123456789abcdef0123456789abcdef";
  e.at = 1700000000123;
  e.generation = 18446744073709551615ull;
  e.code = DiagnosticCode::CloudAsrFailed;
  e.request_id = "attempt-1-2";
  e.context = Correlation{.attempt_id = "attempt-1-2", .invocation_id = "9-9"};
  e.frames = {Frame{.function = "outer", .lineno = 10}, Frame{.function = "inner"}};
  e.breadcrumbs = {Breadcrumb{.at = 1700000000000, .state = StateChange::ProcessingStarted}};
  e.release = "zozovezor@0.6.0+0123456789012345678901234567890123456789";
  e.build_info.emplace();
  e.build_info->version = "0.6.0";
  e.build_info->build = "7";
  e.build_info->revision = "abc";
  e.environment = "prd";
  e.os_version = "Debian GNU/Linux 12";
  e.runtime_version = std::string(kRuntimeVersion);
  return e;
}

constexpr const char* kFullEventLine =
    R"({"id":"0123456789abcdef0123456789abcdef","at":1700000000123,"generation":18446744073709551615,)"
    R"("code":"cloud_asr_failed","request_id":"attempt-1-2",)"
    R"("context":{"attempt_id":"attempt-1-2","scope_id":null,"previous_request_id":null,"invocation_id":"9-9"},)"
    R"("frames":[{"function":"outer","lineno":10},{"function":"inner","lineno":null}],)"
    R"("breadcrumbs":[{"at":1700000000000,"state":"processing_started"}],)"
    R"("release":"zozovezor@0.6.0+0123456789012345678901234567890123456789",)"
    R"("build_info":{"version":"0.6.0","build":"7","revision":"abc"},)"
    R"("environment":"prd","os_version":"Debian GNU/Linux 12","runtime_version":"5a3c9e07d41b862f"})";

TEST(EventJson, GoldenLineAndRoundTrip) {
  const Event e = full_event();
  EXPECT_EQ(json::to_compact(e), kFullEventLine);
  EXPECT_EQ(read_ok<Event>(kFullEventLine), e);
  EXPECT_EQ(json::to_compact(read_ok<Event>(kFullEventLine)), kFullEventLine);
}

TEST(EventJson, AbsentValuesAreWrittenAsNullOrLeftOut) {
  Event e = full_event();
  e.request_id.reset();
  e.build_info.reset();
  e.frames.clear();
  e.breadcrumbs.clear();
  const std::string line = json::to_compact(e);
  EXPECT_EQ(line.find("\"execution\""), std::string::npos);
  EXPECT_NE(line.find(R"("request_id":null)"), std::string::npos) << line;
  EXPECT_NE(line.find(R"("build_info":null)"), std::string::npos) << line;
  EXPECT_NE(line.find(R"("frames":[],"breadcrumbs":[])"), std::string::npos) << line;
  EXPECT_EQ(read_ok<Event>(line), e);
}

TEST(EventJson, ExecutionIsWrittenAfterContext) {
  Event e = full_event();
  e.execution = read_ok<Execution>(R"({"schema_version":1,"started_at":7,"omitted_spans":0,"observed_failure":false,"spans":[]})");
  const std::string line = json::to_compact(e);
  EXPECT_NE(line.find(R"("invocation_id":"9-9"},"execution":{"schema_version":1,"started_at":7,"omitted_spans":0,"observed_failure":false,"spans":[]},"frames":)"), std::string::npos) << line;
  EXPECT_EQ(read_ok<Event>(line), e);
}

TEST(EventJson, MinimalEventReadsWithDefaults) {
  const Event e = read_ok<Event>(
      R"({"id":"ab","at":5,"generation":2,"code":"engine_panic","frames":[],"breadcrumbs":[],)"
      R"("release":"zozovezor@1+x","os_version":"12"})");
  EXPECT_EQ(e.code, DiagnosticCode::EnginePanic);
  EXPECT_EQ(e.environment, "");
  EXPECT_EQ(e.runtime_version, "");
  EXPECT_EQ(e.context, Correlation{});
  EXPECT_FALSE(e.request_id.has_value());
  EXPECT_FALSE(e.build_info.has_value());
  EXPECT_FALSE(e.execution.has_value());
}

TEST(EventJson, ReadFailures) {
  // Each case alters one key of the golden line; every one spoils the whole event.
  const std::string golden = kFullEventLine;
  auto replace = [&](const std::string& from, const std::string& to) {
    std::string s = golden;
    const auto pos = s.find(from);
    EXPECT_NE(pos, std::string::npos) << from;
    if (pos != std::string::npos) s.replace(pos, from.size(), to);
    return s;
  };
  const std::vector<std::string> bad = {
      replace(R"(,"os_version":"Debian GNU/Linux 12")", ""),
      replace(R"("id":"0123456789abcdef0123456789abcdef",)", ""),
      replace(R"(,"frames":[{"function":"outer","lineno":10},{"function":"inner","lineno":null}])", ""),
      replace(R"(,"breadcrumbs":[{"at":1700000000000,"state":"processing_started"}])", ""),
      replace(R"(,"release":"zozovezor@0.6.0+0123456789012345678901234567890123456789")", ""),
      replace(R"("code":"cloud_asr_failed")", R"("code":"cloud_tts_failed")"),
      replace(R"("at":1700000000123)", R"("at":-1)"),
      replace(R"("generation":18446744073709551615)", R"("generation":18446744073709551616)"),
      replace(R"("runtime_version")", R"("extra":1,"runtime_version")"),
      replace(R"("environment":"prd")", R"("environment":"prd","environment":"dev")"),
      replace(R"("scope_id":null)", R"("scope_id":null,"span_id":null)"),
      replace(R"("state":"processing_started")", R"("state":"processing_done")"),
  };
  for (const auto& t : bad) EXPECT_NE(read_error<Event>(t), "<accepted>") << t;
}

TEST(ReceiptJson, GoldenLinesAndLenientReading) {
  Receipt r{.event_id = "0123456789abcdef0123456789abcdef",
            .request_id = std::nullopt,
            .correlation = Correlation{.scope_id = "1-2"},
            .occurred_at = 100,
            .code = DiagnosticCode::ExecutionSummary,
            .at = 200,
            .outcome = Outcome::IngestionAccepted};
  const std::string without_hashes =
      R"({"event_id":"0123456789abcdef0123456789abcdef","request_id":null,)"
      R"("correlation":{"attempt_id":null,"scope_id":"1-2","previous_request_id":null,"invocation_id":null},)"
      R"("occurred_at":100,"code":"execution_summary","at":200,"outcome":"ingestion_accepted"})";
  EXPECT_EQ(json::to_compact(r), without_hashes);
  EXPECT_EQ(read_ok<Receipt>(without_hashes), r);

  r.operation_hash = std::string(64, 'a');
  r.run_hash = std::string(64, 'b');
  const std::string with_hashes = json::to_compact(r);
  EXPECT_NE(with_hashes.find(R"("occurred_at":100,"operation_hash":")" + std::string(64, 'a') + R"(","run_hash":")" +
                             std::string(64, 'b') + R"(","code":)"),
            std::string::npos)
      << with_hashes;
  EXPECT_EQ(read_ok<Receipt>(with_hashes), r);

  // Missing occurred_at and correlation take 0 and all-null; extra keys are skipped.
  const Receipt lenient = read_ok<Receipt>(
      R"({"event_id":"e","code":"cloud_failed","at":3,"outcome":"capacity","future":{"x":[1]}})");
  EXPECT_EQ(lenient, (Receipt{.event_id = "e", .code = DiagnosticCode::CloudFailed, .at = 3,
                              .outcome = Outcome::Capacity}));

  const std::vector<std::string> bad = {
      R"({"code":"cloud_failed","at":3,"outcome":"capacity"})",
      R"({"event_id":"e","at":3,"outcome":"capacity"})",
      R"({"event_id":"e","code":"cloud_failed","outcome":"capacity"})",
      R"({"event_id":"e","code":"cloud_failed","at":3})",
      R"({"event_id":"e","code":"cloud_failed","at":3,"outcome":"lost"})",
      R"({"event_id":"e","code":"cloud_failed","at":3,"outcome":"capacity","at":4})",
      R"({"event_id":"e","code":"cloud_failed","at":3,"outcome":"capacity","occurred_at":-1})",
      R"({"event_id":"e","code":"cloud_failed","at":3,"outcome":"capacity","correlation":{"bad":1}})",
  };
  for (const auto& t : bad) EXPECT_NE(read_error<Receipt>(t), "<accepted>") << t;
}

TEST(CounterJson, GoldenLineAndLenientReading) {
  const Counter c{.day = 19675, .code = DiagnosticCode::RecorderExit, .outcome = Outcome::SuppressedDaily,
                  .count = 18446744073709551615ull};
  const std::string line =
      R"({"day":19675,"code":"recorder_exit","outcome":"suppressed_daily","count":18446744073709551615})";
  EXPECT_EQ(json::to_compact(c), line);
  EXPECT_EQ(read_ok<Counter>(line), c);
  EXPECT_EQ(read_ok<Counter>(R"({"day":19675,"extra":true,"code":"recorder_exit","outcome":"suppressed_daily",)"
                             R"("count":18446744073709551615})"),
            c);
  const std::vector<std::string> bad = {
      R"({"code":"recorder_exit","outcome":"expired","count":1})",
      R"({"day":1,"outcome":"expired","count":1})",
      R"({"day":1,"code":"recorder_exit","count":1})",
      R"({"day":1,"code":"recorder_exit","outcome":"expired"})",
      R"({"day":1,"code":"recorder_exit","outcome":"expired","count":1.0})",
      R"({"day":1,"code":"recorder_exit","outcome":"expired","count":1,"count":2})",
  };
  for (const auto& t : bad) EXPECT_NE(read_error<Counter>(t), "<accepted>") << t;
}

TEST(DiagnosticRecords, ValueTreeHasSameKeysInByteOrder) {
  const Counter c{.day = 1, .code = DiagnosticCode::UiRejection, .outcome = Outcome::Expired, .count = 2};
  EXPECT_EQ(json::to_value(c).to_compact(), R"({"code":"ui_rejection","count":2,"day":1,"outcome":"expired"})");
  const Event e = full_event();
  auto reparsed = json::parse(json::to_compact(e));
  ASSERT_TRUE(reparsed.ok());
  EXPECT_EQ(json::to_value(e), *reparsed);
}

}  // namespace
}  // namespace vd::diagnostics
