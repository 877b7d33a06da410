// Recorder control lines and status records; recording ranges and their coverage.

#include "domain/recording.hpp"
#include "support/json_expect.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using vd::test::text_error;
using vd::test::value_error;
using namespace vd::domain;
namespace json = vd::json;

using vd::test::TextErrorCase;

// ---- recorder control -------------------------------------------------------------------

TEST(RecorderControlCommand, EveryCommandIsOneCompactLineWithItsDebugName) {
  const struct {
    RecorderControlCommand command;
    const char* line;
    const char* debug;
  } cases[] = {
      {RecorderControlCommand::Status, R"({"command":"status"})", "Status"},
      {RecorderControlCommand::ApplySources, R"({"command":"apply_sources"})", "ApplySources"},
      {RecorderControlCommand::RequestPermission, R"({"command":"request_permission"})", "RequestPermission"},
      {RecorderControlCommand::Pause, R"({"command":"pause"})", "Pause"},
      {RecorderControlCommand::Resume, R"({"command":"resume"})", "Resume"},
      {RecorderControlCommand::Rotate, R"({"command":"rotate"})", "Rotate"},
      {RecorderControlCommand::Shutdown, R"({"command":"shutdown"})", "Shutdown"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json::to_compact(c.command), c.line);
    EXPECT_EQ(json::to_debug(c.command), c.debug);
    auto back = json::from_text<RecorderControlCommand>(c.line);
    ASSERT_TRUE(back.ok()) << c.line;
    EXPECT_EQ(*back, c.command);
    auto from_value = json::from_value<RecorderControlCommand>(json::to_value(c.command));
    ASSERT_TRUE(from_value.ok());
    EXPECT_EQ(*from_value, c.command);
  }
  EXPECT_EQ(json::to_pretty(RecorderControlCommand::Pause), "{\n  \"command\": \"pause\"\n}");
}

TEST(RecorderControlCommand, ReaderMessages) {
  const TextErrorCase cases[] = {
      {R"({"command":"status","owner":"me"})", "<ok>"},
      {R"({"owner":{"x":[1]},"command":"rotate"})", "<ok>"},
      {R"(["pause"])", "<ok>"},
      {R"(["pause",1])", "invalid length 1, expected 0 elements in sequence"},
      {R"("status")",
       "invalid type: string \"status\", expected internally tagged enum RecorderControlCommand at line 1 column 8"},
      {"null", "invalid type: null, expected internally tagged enum RecorderControlCommand at line 1 column 4"},
      {"3", "invalid type: integer `3`, expected internally tagged enum RecorderControlCommand at line 1 column 1"},
      {R"({"command":"Status"})",
       "unknown variant `Status`, expected one of `status`, `apply_sources`, `request_permission`, `pause`, "
       "`resume`, `rotate`, `shutdown` at line 1 column 19"},
      {"{}", "missing field `command` at line 1 column 2"},
      {"[]", "missing field `command` at line 1 column 2"},
      {R"({"command":"pause","command":"pause"})", "duplicate field `command` at line 1 column 28"},
      {R"({"command":0})", "invalid type: integer `0`, expected variant identifier at line 1 column 12"},
      {"{\"command\":\"pause\"}\n", "<ok>"},
      {R"({"command":"pause"} x)", "trailing characters at line 1 column 21"},
  };
  for (const auto& c : cases) EXPECT_EQ(text_error<RecorderControlCommand>(c.input), c.message) << c.input;
  EXPECT_EQ(value_error<RecorderControlCommand>(R"("status")"),
            "invalid type: string \"status\", expected internally tagged enum RecorderControlCommand");
}

RecorderStatus sample_status() {
  RecorderStatus s;
  s.owner = "501";
  s.configuration = {3, 2, 1700000000000, std::string("sources.json: bad")};
  s.process_id = 4242;
  s.started_at_unix_ms = 1699999999000;
  s.state = RecorderRunState::Degraded;
  s.recording_root = "/home/u/rec";
  s.retention_hours = 24;
  s.disk_usage_bytes = 5;
  s.max_bytes = 10;
  s.sources = {
      {RecordingSource::microphone(), {RecorderSourceState::Active{}}, 1700000001000},
      {RecordingSource::application("com.example.App"),
       {RecorderSourceState::Unavailable{"target application is not running; waiting for launch"}},
       std::nullopt},
  };
  return s;
}

TEST(RecorderControlResponse, RepliesAreSingleCompactLines) {
  const RecorderControlResponse accepted{RecorderControlResponse::Accepted{RecorderControlCommand::Pause}};
  EXPECT_EQ(json::to_compact(accepted), R"({"result":"accepted","command":{"command":"pause"}})");
  const RecorderControlResponse error{RecorderControlResponse::Error{"not running"}};
  EXPECT_EQ(json::to_compact(error), R"({"result":"error","message":"not running"})");
  const RecorderControlResponse status{RecorderControlResponse::Status{sample_status()}};
  const std::string line = json::to_compact(status);
  EXPECT_EQ(line,
            R"({"result":"status","status":{"owner":"501","configuration":{"saved_revision":3,"applied_revision":2,)"
            R"("applied_at_unix_ms":1700000000000,"error":"sources.json: bad"},"process_id":4242,)"
            R"("started_at_unix_ms":1699999999000,"state":"degraded","recording_root":"/home/u/rec",)"
            R"("retention_hours":24,"disk_usage_bytes":5,"max_bytes":10,"sources":[)"
            R"({"source":{"source":"microphone"},"state":{"kind":"active"},"latest_finalized_unix_ms":1700000001000},)"
            R"({"source":{"source":"application","bundle_id":"com.example.App"},)"
            R"("state":{"kind":"unavailable","detail":"target application is not running; waiting for launch"},)"
            R"("latest_finalized_unix_ms":null}]}})");
  EXPECT_EQ(line.find('\n'), std::string::npos);
  for (const auto* r : {&accepted, &error, &status}) {
    auto back = json::from_text<RecorderControlResponse>(json::to_compact(*r));
    ASSERT_TRUE(back.ok()) << back.error().message;
    EXPECT_EQ(*back, *r);
    auto pretty_back = json::from_text<RecorderControlResponse>(json::to_pretty(*r));
    ASSERT_TRUE(pretty_back.ok());
    EXPECT_EQ(*pretty_back, *r);
    auto tree_back = json::from_value<RecorderControlResponse>(json::to_value(*r));
    ASSERT_TRUE(tree_back.ok());
    EXPECT_EQ(*tree_back, *r);
  }
  EXPECT_EQ(json::to_pretty(accepted),
            "{\n  \"result\": \"accepted\",\n  \"command\": {\n    \"command\": \"pause\"\n  }\n}");
}

TEST(RecorderControlResponse, EmptyStatusWritesNullOwnerAndEmptySources) {
  const RecorderStatus empty;
  EXPECT_EQ(json::to_compact(empty),
            R"({"owner":null,"configuration":{"saved_revision":0,"applied_revision":0,"applied_at_unix_ms":0,)"
            R"("error":null},"process_id":0,"started_at_unix_ms":0,"state":"starting","recording_root":"",)"
            R"("retention_hours":0,"disk_usage_bytes":0,"max_bytes":0,"sources":[]})");
  EXPECT_EQ(json::to_value(empty).to_compact(),
            R"({"configuration":{"applied_at_unix_ms":0,"applied_revision":0,"error":null,"saved_revision":0},)"
            R"("disk_usage_bytes":0,"max_bytes":0,"owner":null,"process_id":0,"recording_root":"",)"
            R"("retention_hours":0,"sources":[],"started_at_unix_ms":0,"state":"starting"})");
  auto back = json::from_text<RecorderControlResponse>(
      json::to_compact(RecorderControlResponse{RecorderControlResponse::Status{empty}}));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(std::get<RecorderControlResponse::Status>(back->value).status, empty);
}

TEST(RecorderControlResponse, DebugText) {
  EXPECT_EQ(json::to_debug(RecorderControlResponse{RecorderControlResponse::Accepted{RecorderControlCommand::Rotate}}),
            "Accepted { command: Rotate }");
  EXPECT_EQ(json::to_debug(RecorderControlResponse{RecorderControlResponse::Error{"no \"x\""}}),
            R"(Error { message: "no \"x\"" })");
  EXPECT_EQ(json::to_debug(RecorderRunState::ShuttingDown), "ShuttingDown");
  EXPECT_EQ(json::to_compact(RecorderRunState::ShuttingDown), R"("shutting_down")");
  EXPECT_EQ(json::to_debug(RecorderControlResponse{RecorderControlResponse::Status{sample_status()}}),
            R"(Status { status: RecorderStatus { owner: Some("501"), configuration: RecorderConfigurationStatus { )"
            R"(saved_revision: 3, applied_revision: 2, applied_at_unix_ms: 1700000000000, error: Some("sources.json: bad") }, )"
            R"(process_id: 4242, started_at_unix_ms: 1699999999000, state: Degraded, recording_root: "/home/u/rec", )"
            R"(retention_hours: 24, disk_usage_bytes: 5, max_bytes: 10, sources: [)"
            R"(RecorderSourceStatus { source: Microphone, state: Active, latest_finalized_unix_ms: Some(1700000001000) }, )"
            R"(RecorderSourceStatus { source: Application { bundle_id: "com.example.App" }, )"
            R"(state: Unavailable { detail: "target application is not running; waiting for launch" }, )"
            R"(latest_finalized_unix_ms: None }] } })");
  EXPECT_EQ(json::to_debug(RecorderSourceState{RecorderSourceState::PermissionRequired{"microphone"}}),
            R"(PermissionRequired { detail: "microphone" })");
  EXPECT_EQ(json::to_debug(RecorderSourceState{RecorderSourceState::Stopped{}}), "Stopped");
}

TEST(RecorderControlResponse, ReaderMessages) {
  const TextErrorCase cases[] = {
      {R"({"result":"error","message":""})", "<ok>"},
      {R"({"message":"m","result":"error","extra":1})", "<ok>"},
      {R"(["error","m"])", "<ok>"},
      {R"(["accepted",["rotate"]])", "<ok>"},
      {R"({"result":"accepted","command":{"command":"pause"}})", "<ok>"},
      {R"("error")",
       "invalid type: string \"error\", expected internally tagged enum RecorderControlResponse at line 1 column 7"},
      {R"({"result":"ok"})", "unknown variant `ok`, expected one of `status`, `accepted`, `error` at line 1 column 14"},
      {R"({"message":"m"})", "missing field `result` at line 1 column 15"},
      {R"({"result":"error"})", "missing field `message`"},
      {R"({"result":"accepted"})", "missing field `command`"},
      {R"({"result":"status"})", "missing field `status`"},
      {R"({"result":"error","message":"a","message":"b"})", "duplicate field `message`"},
      {R"(["status"])", "invalid length 0, expected struct variant RecorderControlResponse::Status with 1 element"},
      {R"(["accepted"])",
       "invalid length 0, expected struct variant RecorderControlResponse::Accepted with 1 element"},
      {R"(["error"])", "invalid length 0, expected struct variant RecorderControlResponse::Error with 1 element"},
      {R"(["error","a","b"])", "invalid length 2, expected 1 element in sequence"},
      {R"({"result":"accepted","command":"pause"})",
       "invalid type: string \"pause\", expected internally tagged enum RecorderControlCommand"},
      {R"({"result":"accepted","command":{"command":"Pause"}})",
       "unknown variant `Pause`, expected one of `status`, `apply_sources`, `request_permission`, `pause`, "
       "`resume`, `rotate`, `shutdown`"},
      // Inside buffered content a variant index selects the variant.
      {R"({"result":"accepted","command":{"command":5}})", "<ok>"},
      {R"({"result":"accepted","command":{"command":7}})",
       "invalid value: integer `7`, expected variant index 0 <= i < 7"},
      {R"({"result":"error","message":null})", "invalid type: null, expected a string"},
  };
  for (const auto& c : cases) EXPECT_EQ(text_error<RecorderControlResponse>(c.input), c.message) << c.input;
  auto rotate = json::from_text<RecorderControlResponse>(R"({"result":"accepted","command":{"command":5}})");
  EXPECT_EQ(std::get<RecorderControlResponse::Accepted>(rotate->value).command, RecorderControlCommand::Rotate);
}

// A status reply around the given status body.
std::string status_reply(const std::string& status) { return R"({"result":"status","status":)" + status + "}"; }

constexpr const char* kConfig = R"({"saved_revision":1,"applied_revision":1,"applied_at_unix_ms":0,"error":null})";

std::string status_body(const std::string& owner_part, const std::string& state_part, const std::string& sources) {
  return "{" + owner_part + R"("configuration":)" + kConfig +
         R"(,"process_id":7,"started_at_unix_ms":1,)" + state_part +
         R"("recording_root":"/r","retention_hours":1,"disk_usage_bytes":2,"max_bytes":3,"sources":)" + sources + "}";
}

TEST(RecorderStatus, ReaderMessages) {
  const std::string ok_state = R"("state":"active",)";
  struct StatusCase {
    std::string status;
    std::string message;
  };
  const StatusCase status_cases[] = {
      {status_body("", ok_state, "[]"), "<ok>"},
      {status_body(R"("owner":null,)", ok_state, "[]"), "<ok>"},
      {status_body(R"("owner":"u",)", "", "[]"), "missing field `state`"},
      {status_body("", R"("state":"Active",)", "[]"),
       "unknown variant `Active`, expected one of `starting`, `active`, `paused`, `degraded`, `shutting_down`"},
      {status_body("", R"("state":{"paused":null},)", "[]"), "<ok>"},
      {status_body("", R"("state":5,)", "[]"), "invalid type: integer `5`, expected string or map"},
      {status_body("", ok_state, "[]").replace(status_body("", ok_state, "[]").find("\"process_id\":7"), 14,
                                                R"("process_id":4294967296)"),
       "invalid value: integer `4294967296`, expected u32"},
      {status_body("", ok_state, "[]").replace(status_body("", ok_state, "[]").find("\"max_bytes\":3"), 13,
                                                R"("max_bytes":-3)"),
       "invalid value: integer `-3`, expected u64"},
      {R"(["u",[1,1,0,null],7,1,"active","/r",1,2,3,[]])", "<ok>"},
      {R"(["u",[1,1,0,null],7,1,"active","/r",1,2,3])", "invalid length 9, expected struct RecorderStatus with 10 elements"},
      {R"(["u",[1,1,0],7,1,"active","/r",1,2,3,[]])",
       "invalid length 3, expected struct RecorderConfigurationStatus with 4 elements"},
      {R"(["u",[1,1,0,null,9],7,1,"active","/r",1,2,3,[]])", "invalid length 5, expected 4 elements in sequence"},
      {"5", "invalid type: integer `5`, expected struct RecorderStatus"},
      {R"({"configuration":{"applied_revision":1}})", "missing field `saved_revision`"},
      {R"({"owner":"u"})", "missing field `configuration`"},
      {status_body("", ok_state, R"([{"source":{"source":"microphone"},"state":{"kind":"active","detail":"x"}}])"),
       "<ok>"},
      {status_body("", ok_state,
                   R"([{"source":{"source":"microphone"},"state":{"kind":"active"},"latest_finalized_unix_ms":null}])"),
       "<ok>"},
      {status_body("", ok_state, R"([[{"source":"microphone"},["stopped"],12]])"), "<ok>"},
      {status_body("", ok_state, R"([[{"source":"microphone"},["stopped"]]])"),
       "invalid length 2, expected struct RecorderSourceStatus with 3 elements"},
      {status_body("", ok_state, R"([{"source":{"source":"microphone"},"state":{"kind":"unavailable"}}])"),
       "missing field `detail`"},
      {status_body("", ok_state,
                   R"([{"source":{"source":"microphone"},"state":{"kind":"error","detail":"a","detail":"b"}}])"),
       "duplicate field `detail`"},
      {status_body("", ok_state, R"([{"source":{"source":"microphone"},"state":{"kind":"gone"}}])"),
       "unknown variant `gone`, expected one of `starting`, `active`, `paused`, `unavailable`, "
       "`permission_required`, `error`, `stopped`"},
      {status_body("", ok_state, R"([{"source":{"source":"microphone"},"state":"active"}])"),
       "invalid type: string \"active\", expected internally tagged enum RecorderSourceState"},
      {status_body("", ok_state, R"([{"source":{"source":"microphone"},"state":["unavailable"]}])"),
       "invalid length 0, expected struct variant RecorderSourceState::Unavailable with 1 element"},
      {status_body("", ok_state, R"([{"source":{"source":"microphone"},"state":["permission_required"]}])"),
       "invalid length 0, expected struct variant RecorderSourceState::PermissionRequired with 1 element"},
      {status_body("", ok_state, R"([{"source":{"source":"microphone"},"state":["error"]}])"),
       "invalid length 0, expected struct variant RecorderSourceState::Error with 1 element"},
      {status_body("", ok_state, R"([{"source":{"source":"microphone"},"state":["active","x"]}])"),
       "invalid length 1, expected 0 elements in sequence"},
      {status_body("", ok_state, R"([{"source":"microphone","state":{"kind":"active"}}])"),
       "invalid type: string \"microphone\", expected internally tagged enum Input"},
      {status_body("", ok_state, R"([{"source":{"source":"application","bundle_id":""},"state":{"kind":"active"}}])"),
       "source must be microphone, file, or application:<bundle ID>"},
      {status_body("", ok_state, R"([{"state":{"kind":"active"}}])"), "missing field `source`"},
      // Inside the buffered reply a variant index selects the state's variant.
      {status_body("", ok_state, R"([{"source":{"source":"microphone"},"state":{"kind":3,"detail":"d"}}])"), "<ok>"},
      {status_body("", ok_state, R"([{"source":{"source":"microphone"},"state":{"kind":7}}])"),
       "invalid value: integer `7`, expected variant index 0 <= i < 7"},
  };
  for (const auto& c : status_cases) {
    const std::string reply = status_reply(c.status);
    EXPECT_EQ(text_error<RecorderControlResponse>(reply), c.message) << reply;
  }
}

TEST(RecorderStatus, AbsentOptionalsReadAsAbsent) {
  auto r = json::from_text<RecorderControlResponse>(status_reply(status_body(
      "", R"("state":"paused",)",
      R"([{"source":{"source":"application","bundle_id":"a.B"},"state":{"kind":"permission_required","detail":"d"}}])")));
  ASSERT_TRUE(r.ok()) << r.error().message;
  const RecorderStatus& s = std::get<RecorderControlResponse::Status>(r->value).status;
  EXPECT_FALSE(s.owner.has_value());
  EXPECT_FALSE(s.configuration.error.has_value());
  EXPECT_EQ(s.state, RecorderRunState::Paused);
  ASSERT_EQ(s.sources.size(), 1u);
  EXPECT_EQ(s.sources[0].source, RecordingSource::application("a.B"));
  EXPECT_EQ(s.sources[0].state, RecorderSourceState{RecorderSourceState::PermissionRequired{"d"}});
  EXPECT_FALSE(s.sources[0].latest_finalized_unix_ms.has_value());
}

// ---- ranges and coverage ----------------------------------------------------------------

TEST(RecordingRange, BuildingRefusesEqualOrReversedInstants) {
  auto ok = RecordingRange::make(1000, 1001);
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(*ok, (RecordingRange{1000, 1001}));
  auto equal = RecordingRange::make(1000, 1000);
  ASSERT_FALSE(equal.ok());
  EXPECT_EQ(equal.error().text(), "recording range start must be before end: start_unix_ms=1000 end_unix_ms=1000");
  auto reversed = RecordingRange::make(2000, 1000);
  ASSERT_FALSE(reversed.ok());
  EXPECT_EQ(reversed.error().text(), "recording range start must be before end: start_unix_ms=2000 end_unix_ms=1000");
  EXPECT_EQ(reversed.error().debug_text(), "RecordingRangeError { start_unix_ms: 2000, end_unix_ms: 1000 }");
}

TEST(RecordingRange, ReaderMessages) {
  const TextErrorCase cases[] = {
      {R"({"start_unix_ms":5,"end_unix_ms":9})", "<ok>"},
      {"[5,9]", "<ok>"},
      {R"({"start_unix_ms":9,"end_unix_ms":5})", "<ok>"},  // order is not checked on reading
      {R"({"start_unix_ms":0,"end_unix_ms":18446744073709551615})", "<ok>"},
      {"[5]", "invalid length 1, expected struct RecordingRange with 2 elements at line 1 column 3"},
      {R"("x")", "invalid type: string \"x\", expected struct RecordingRange at line 1 column 3"},
      {R"({"start_unix_ms":5,"end_unix_ms":-1})", "invalid value: integer `-1`, expected u64 at line 1 column 35"},
      {R"({"start_unix_ms":5,"end_unix_ms":1.0})", "invalid type: floating point `1.0`, expected u64 at line 1 column 36"},
      {R"({"start_unix_ms":5,"end_unix_ms":1e3})", "invalid type: floating point `1000.0`, expected u64 at line 1 column 36"},
      {R"({"start_unix_ms":5,"end_unix_ms":"9"})", "invalid type: string \"9\", expected u64 at line 1 column 36"},
      {R"({"start_unix_ms":5,"end_unix_ms":18446744073709551616})",
       "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 53"},
      {R"({"start_unix_ms":5})", "missing field `end_unix_ms` at line 1 column 19"},
  };
  for (const auto& c : cases) EXPECT_EQ(text_error<RecordingRange>(c.input), c.message) << c.input;
}

RecordingCoverageInterval covered(uint64_t s, uint64_t e) { return {{s, e}, {RecordingCoverageState::Covered{}}}; }
RecordingCoverageInterval gap(uint64_t s, uint64_t e, RecordingGapReason r) {
  return {{s, e}, {RecordingCoverageState::Gap{r, ""}}};
}

TEST(RecordingCoverage, Completeness) {
  const auto mic = RecordingSource::microphone();
  const auto app = RecordingSource::application("a.B");
  const RecordingSourceCoverage whole{mic, {covered(0, 1000), covered(1000, 3000)}};
  const RecordingSourceCoverage with_hole{mic, {covered(0, 1000), covered(2000, 3000)}};
  const RecordingSourceCoverage missing{app, {covered(0, 1000), gap(1000, 3000, RecordingGapReason::Missing)}};
  const RecordingSourceCoverage empty{app, {}};
  EXPECT_TRUE(whole.is_complete());
  EXPECT_TRUE(with_hole.is_complete());  // bounds are not examined
  EXPECT_FALSE(missing.is_complete());
  EXPECT_FALSE(empty.is_complete());
  for (int r = 0; r <= static_cast<int>(RecordingGapReason::SilenceCleanup); ++r)
    EXPECT_FALSE((RecordingSourceCoverage{mic, {gap(0, 1, static_cast<RecordingGapReason>(r))}}.is_complete()));

  const RecordingRange range{0, 3000};
  EXPECT_FALSE((RecordingCoverageReport{range, {}}.is_complete()));
  EXPECT_FALSE((RecordingCoverageReport{range, {empty}}.is_complete()));
  EXPECT_FALSE((RecordingCoverageReport{range, {whole, missing}}.is_complete()));
  EXPECT_TRUE((RecordingCoverageReport{range, {whole, with_hole}}.is_complete()));
}

TEST(RecordingGapReason, StoredNamesAreByteExact) {
  const std::pair<RecordingGapReason, const char*> table[] = {
      {RecordingGapReason::SourceUnavailable, "source_unavailable"},
      {RecordingGapReason::Paused, "paused"},
      {RecordingGapReason::Sleep, "sleep"},
      {RecordingGapReason::Error, "error"},
      {RecordingGapReason::Expired, "expired"},
      {RecordingGapReason::Quota, "quota"},
      {RecordingGapReason::Missing, "missing"},
      {RecordingGapReason::Unfinalized, "unfinalized"},
      {RecordingGapReason::SilenceCleanup, "silence_cleanup"},
  };
  for (const auto& [reason, name] : table) {
    EXPECT_EQ(storage_value(reason), name);
    EXPECT_EQ(gap_reason_from_storage_value(name), reason);
    EXPECT_EQ(json::to_compact(reason), std::string("\"") + name + "\"");
  }
  for (const char* bad : {"Sleep", " sleep", "sleep ", "", "silence-cleanup"})
    EXPECT_FALSE(gap_reason_from_storage_value(bad).has_value()) << bad;
  EXPECT_EQ(text_error<RecordingGapReason>(R"("Sleep")"),
            "unknown variant `Sleep`, expected one of `source_unavailable`, `paused`, `sleep`, `error`, `expired`, "
            "`quota`, `missing`, `unfinalized`, `silence_cleanup` at line 1 column 7");
}

TEST(RecordingCoverage, IntervalWrittenFormAndKeyOrders) {
  const RecordingCoverageInterval c = covered(0, 1000);
  EXPECT_EQ(json::to_compact(c), R"({"start_unix_ms":0,"end_unix_ms":1000,"state":{"kind":"covered"}})");
  const RecordingCoverageInterval g{{1000, 2000}, {RecordingCoverageState::Gap{RecordingGapReason::Error, "boom"}}};
  EXPECT_EQ(json::to_compact(g),
            R"({"start_unix_ms":1000,"end_unix_ms":2000,"state":{"kind":"gap","reason":"error","detail":"boom"}})");
  EXPECT_EQ(json::to_value(g).to_compact(),
            R"({"end_unix_ms":2000,"start_unix_ms":1000,"state":{"detail":"boom","kind":"gap","reason":"error"}})");
  const RecordingCoverageReport report{{0, 2000}, {{RecordingSource::application("a.B"), {c, g}}}};
  const std::string text = json::to_compact(report);
  EXPECT_EQ(text,
            R"({"requested_range":{"start_unix_ms":0,"end_unix_ms":2000},"sources":[{"source":{"source":"application",)"
            R"("bundle_id":"a.B"},"intervals":[{"start_unix_ms":0,"end_unix_ms":1000,"state":{"kind":"covered"}},)"
            R"({"start_unix_ms":1000,"end_unix_ms":2000,"state":{"kind":"gap","reason":"error","detail":"boom"}}]}]})");
  for (const std::string& form : {text, json::to_pretty(report)}) {
    auto back = json::from_text<RecordingCoverageReport>(form);
    ASSERT_TRUE(back.ok()) << back.error().message;
    EXPECT_EQ(*back, report);
  }
  auto tree_back = json::from_value<RecordingCoverageReport>(json::to_value(report));
  ASSERT_TRUE(tree_back.ok()) << tree_back.error().message;
  EXPECT_EQ(*tree_back, report);
}

TEST(RecordingCoverage, IntervalReaderMessages) {
  const TextErrorCase cases[] = {
      {R"({"state":{"kind":"covered"},"start_unix_ms":1,"end_unix_ms":2})", "<ok>"},
      {R"({"start_unix_ms":1,"end_unix_ms":2,"state":{"kind":"covered","reason":"x"},"other":true})", "<ok>"},
      {R"({"start_unix_ms":1,"end_unix_ms":2,"state":["gap","quota",""]})", "<ok>"},
      {R"({"start_unix_ms":1,"end_unix_ms":2})", "missing field `state` at line 1 column 35"},
      {R"({"state":{"kind":"covered"},"start_unix_ms":1})", "missing field `end_unix_ms` at line 1 column 46"},
      {R"({"state":{"kind":"covered"},"start_unix_ms":1,"start_unix_ms":1,"end_unix_ms":2})",
       "duplicate field `start_unix_ms` at line 1 column 80"},
      {R"({"state":{"kind":"covered"},"state":{"kind":"covered"},"start_unix_ms":1,"end_unix_ms":2})",
       "duplicate field `state` at line 1 column 35"},
      {R"({"state":{"kind":"covered"},"start_unix_ms":-1,"end_unix_ms":2})",
       "invalid value: integer `-1`, expected u64 at line 1 column 63"},
      {R"([1,2,{"kind":"covered"}])",
       "invalid type: sequence, expected struct RecordingCoverageInterval at line 1 column 0"},
      {R"({"start_unix_ms":1,"end_unix_ms":2,"state":{"kind":0}})",
       "invalid type: integer `0`, expected variant identifier at line 1 column 52"},
      {R"({"start_unix_ms":1,"end_unix_ms":2,"state":{"kind":null}})",
       "invalid type: null, expected variant identifier at line 1 column 55"},
      {R"({"start_unix_ms":1,"end_unix_ms":2,"state":{"kind":"hole"}})",
       "unknown variant `hole`, expected `covered` or `gap` at line 1 column 57"},
      {R"({"start_unix_ms":1,"end_unix_ms":2,"state":"covered"})",
       "invalid type: string \"covered\", expected internally tagged enum RecordingCoverageState at line 1 column 52"},
      {R"({"start_unix_ms":1,"end_unix_ms":2,"state":{"kind":"gap"}})", "missing field `reason` at line 1 column 58"},
      {R"({"start_unix_ms":1,"end_unix_ms":2,"state":{"kind":"gap","reason":"quota"}})",
       "missing field `detail` at line 1 column 75"},
      {R"({"start_unix_ms":1,"end_unix_ms":2,"state":{"kind":"gap","reason":"quota","detail":null}})",
       "invalid type: null, expected a string at line 1 column 89"},
      {R"({"start_unix_ms":1,"end_unix_ms":2,"state":{"kind":"gap","reason":"Quota","detail":""}})",
       "unknown variant `Quota`, expected one of `source_unavailable`, `paused`, `sleep`, `error`, `expired`, "
       "`quota`, `missing`, `unfinalized`, `silence_cleanup` at line 1 column 87"},
      {R"({"start_unix_ms":1,"end_unix_ms":2,"state":["gap","quota"]})",
       "invalid length 1, expected struct variant RecordingCoverageState::Gap with 2 elements at line 1 column 59"},
  };
  for (const auto& c : cases) EXPECT_EQ(text_error<RecordingCoverageInterval>(c.input), c.message) << c.input;
  EXPECT_EQ(value_error<RecordingCoverageInterval>(R"({"end_unix_ms":2,"start_unix_ms":1})"), "missing field `state`");
  EXPECT_EQ(value_error<RecordingCoverageInterval>(R"({"end_unix_ms":2,"start_unix_ms":1,"state":{"kind":0}})"),
            "invalid type: integer `0`, expected variant identifier");
}

// The interval's own key is reported missing before the keys of its range.
// Enable once the JSON core completes an embedding record's own fields before the embedded
// record's; today it reports `start_unix_ms` for these inputs.
TEST(RecordingCoverage, MissingStateComesBeforeMissingRangeKeys) {
  EXPECT_EQ(text_error<RecordingCoverageInterval>("{}"), "missing field `state` at line 1 column 2");
  EXPECT_EQ(text_error<RecordingCoverageInterval>(R"({"other":1})"), "missing field `state` at line 1 column 11");
  EXPECT_EQ(value_error<RecordingCoverageInterval>(R"({"start_unix_ms":1})"), "missing field `state`");
}

TEST(RecordingCoverage, ReportAndSourceArrayForms) {
  const TextErrorCase cases[] = {
      {R"([[0,1],[[{"source":"microphone"},[]]]])", "<ok>"},
      {R"([[0,1]])", "invalid length 1, expected struct RecordingCoverageReport with 2 elements at line 1 column 7"},
      {R"([[0,1],[[{"source":"microphone"}]]])",
       "invalid length 1, expected struct RecordingSourceCoverage with 2 elements at line 1 column 33"},
      {"true", "invalid type: boolean `true`, expected struct RecordingCoverageReport at line 1 column 4"},
      {R"({"requested_range":{"start_unix_ms":0,"end_unix_ms":1}})", "missing field `sources` at line 1 column 55"},
      {R"({"requested_range":{"start_unix_ms":0,"end_unix_ms":1},"sources":[5]})",
       "invalid type: integer `5`, expected struct RecordingSourceCoverage at line 1 column 67"},
  };
  for (const auto& c : cases) EXPECT_EQ(text_error<RecordingCoverageReport>(c.input), c.message) << c.input;
}

TEST(RecordingRangeSuggestion, ActivityRangeIsLeftOutWhenAbsent) {
  RecordingRangeSuggestionReport report{
      {0, 10000},
      {{RecordingSource::microphone(), 100, 900, RecordingSuggestionKind::MicrophoneVoiceActivity, std::nullopt},
       {RecordingSource::application("a.B"), 1000, 5000, RecordingSuggestionKind::ApplicationAudioActivity,
        RecordingRange{2000, 4000}}}};
  EXPECT_EQ(json::to_compact(report),
            R"({"analyzed_range":{"start_unix_ms":0,"end_unix_ms":10000},"candidates":[)"
            R"({"source":{"source":"microphone"},"start_unix_ms":100,"end_unix_ms":900,)"
            R"("kind":"microphone_voice_activity"},)"
            R"({"source":{"source":"application","bundle_id":"a.B"},"start_unix_ms":1000,"end_unix_ms":5000,)"
            R"("kind":"application_audio_activity","activity_range":{"start_unix_ms":2000,"end_unix_ms":4000}}]})");
  EXPECT_EQ(json::to_value(report.candidates[0]).to_compact(),
            R"({"end_unix_ms":900,"kind":"microphone_voice_activity","source":{"source":"microphone"},)"
            R"("start_unix_ms":100})");
  auto back = json::from_text<RecordingRangeSuggestionReport>(json::to_pretty(report));
  ASSERT_TRUE(back.ok()) << back.error().message;
  EXPECT_EQ(*back, report);
  const TextErrorCase cases[] = {
      {R"({"source":{"source":"microphone"},"start_unix_ms":1,"end_unix_ms":2,"kind":"microphone_voice_activity",)"
       R"("activity_range":null})",
       "<ok>"},
      {R"({"source":{"source":"microphone"},"start_unix_ms":1,"end_unix_ms":2})", "missing field `kind` at line 1 column 68"},
      {R"({"source":{"source":"microphone"},"start_unix_ms":1,"end_unix_ms":2,"kind":"voice"})",
       "unknown variant `voice`, expected `application_audio_activity` or `microphone_voice_activity` at line 1 "
       "column 82"},
  };
  for (const auto& c : cases) EXPECT_EQ(text_error<RecordingRangeSuggestion>(c.input), c.message) << c.input;
}

}  // namespace
