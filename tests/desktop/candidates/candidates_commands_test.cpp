// The suggestion, candidate and draft commands through the command table, against a stub
// engine that answers from files beside it and records every command line and its stdin.

#include <gtest/gtest.h>

#include <fstream>

#include "backend/calendar/candidates.hpp"
#include "backend/jobs/jobs.hpp"
#include "backend/readiness/readiness.hpp"
#include "backend/core/table.hpp"
#include "desktop/stub_commands.hpp"

namespace {

namespace fs = std::filesystem;
namespace json = vd::json;
using namespace desktop::backend;

// Answers by command from files beside it.
constexpr const char* kAnswers = R"SH(case "$*" in
  *"config show"*) cat "$D/config.json" ;;
  *suggestions*) cat "$D/suggestions.json" ;;
  *"sources location"*) printf '{"recording_root":"%s/rec"}' "$D" ;;
  *"sources recorded"*) cat "$D/recorded.json" ;;
  *candidate-settings*)
    [ -f "$D/noisy" ] && head -c 1000000 /dev/zero >&2
    cat > "$D/stdin"
    [ -f "$D/slow" ] && sleep 2
    cat "$D/out"
    exit "$(cat "$D/exit" 2>/dev/null || echo 0)" ;;
  *draft*)
    cat "$D/out" 2>/dev/null
    [ -f "$D/err" ] && cat "$D/err" >&2
    exit "$(cat "$D/exit" 2>/dev/null || echo 0)" ;;
esac
)SH";

class Commands : public desktop::test::StubCommands {
 protected:
  Commands() : StubCommands(kAnswers) {
    put("config.json", R"({"recording_retention_hours":24,"transcription_provider":"cloud","summary_provider":"cloud",)"
                       R"("diarization_provider":"cloud"})");
    connect(true);
  }

  fs::path state() const { return dir_.path() / "state"; }

  void connect(bool managed, std::optional<std::string> reference_root = std::nullopt) {
    Connection c = connection(managed);
    c.recording_reference_root = std::move(reference_root);
    ctx_.set_connection(c);
  }

  json::Value ok(std::string_view name, const std::string& args = "{}") {
    auto r = call(name, args);
    EXPECT_TRUE(r.ok()) << name << ": " << (r.ok() ? "" : r.error().display());
    if (!r.ok()) return {};
    auto v = json::parse(r->to_compact());
    return v.ok() ? *v : json::Value();
  }
  std::string failure(std::string_view name, const std::string& args = "{}") {
    auto r = call(name, args);
    EXPECT_FALSE(r.ok()) << name << " " << args;
    return r.ok() ? "" : r.error().display();
  }

  static std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  // The recorded command lines, oldest first; cleared.
  std::vector<std::vector<std::string>> calls() {
    auto out = recorded();
    fs::remove(engine_dir() / "args");
    return out;
  }
  bool ran(std::string_view word) {
    for (const auto& line : calls()) {
      if (std::find(line.begin(), line.end(), word) != line.end()) return true;
    }
    return false;
  }

  static std::uint64_t wall_now() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
  }

};

// ---- recording suggestions --------------------------------------------------------------

TEST_F(Commands, SuggestionWindowFollowsTheRetention) {
  connect(false);
  put("suggestions.json", R"({"passed":"unread"})");
  struct Case {
    const char* hours;
    std::optional<std::uint64_t> window;  // none: the whole clock
    const char* error;
  };
  const Case cases[] = {
      {"0", 0, nullptr},
      {"24", 86'400'000, nullptr},
      {"5124095576030", std::nullopt, nullptr},
      {"5124095576031", 0, "Recording retention is too large."},
      {"1.5", 0, "Missing recording_retention_hours in CLI config."},
      {"-1", 0, "Missing recording_retention_hours in CLI config."},
      {"null", 0, "Missing recording_retention_hours in CLI config."},
      {"\"24\"", 0, "Missing recording_retention_hours in CLI config."},
  };
  for (const Case& c : cases) {
    put("config.json", std::string(R"({"recording_retention_hours":)") + c.hours + "}");
    if (c.error) {
      EXPECT_EQ(failure("recording_suggestions"), c.error) << c.hours;
      EXPECT_FALSE(ran("suggestions")) << c.hours;
      continue;
    }
    EXPECT_EQ(ok("recording_suggestions"), *json::parse(R"({"passed":"unread"})")) << c.hours;
    const auto lines = calls();
    ASSERT_EQ(lines.size(), 2u) << c.hours;
    const auto& q = lines[1];
    ASSERT_EQ(q.size(), 5u) << c.hours;
    EXPECT_EQ(q[0], "recording");
    EXPECT_EQ(q[1], "suggestions");
    EXPECT_EQ(q[4], "--json");
    const std::uint64_t from = std::stoull(q[2].substr(q[2].find('=') + 1));
    const std::uint64_t to = std::stoull(q[3].substr(q[3].find('=') + 1));
    EXPECT_EQ(to - from, c.window.value_or(to)) << c.hours;
  }
}

TEST_F(Commands, ReferenceRootAsksTheSourcesAndHasNoCandidates) {
  connect(true, "/refs/root");
  put("suggestions.json", R"({"analyzed_range":{"start_unix_ms":1,"end_unix_ms":2},"candidates":[]})");
  ok("recording_suggestions");
  const auto lines = calls();
  ASSERT_EQ(lines.size(), 2u);
  ASSERT_EQ(lines[1].size(), 5u);
  EXPECT_EQ(lines[1][0], "sources");
  EXPECT_EQ(lines[1][1], "suggestions");
  EXPECT_EQ(lines[1][2], "--root=/refs/root");
  EXPECT_EQ(lines[1][4].rfind("--to-unix-ms=", 0), 0u);  // and no --json

  EXPECT_EQ(call("conversation_candidates")->to_compact(), R"({"candidates":[],"usage":{},"warning":null})");
  EXPECT_FALSE(fs::exists(engine_dir() / "args"));
}

// An application and the microphone over one ended range, the microphone listed first and the
// application written as its key.
std::string activity_report(std::uint64_t now) {
  const std::string a = std::to_string(now - 3'600'000), b = std::to_string(now - 1'200'000);
  const std::string range = R"("start_unix_ms":)" + a + R"(,"end_unix_ms":)" + b;
  return R"({"analyzed_range":{"start_unix_ms":)" + std::to_string(now - 86'400'000) + R"(,"end_unix_ms":)" +
         std::to_string(now) + R"(},"candidates":[)" + R"({"source":{"source":"microphone"},)" + range +
         R"(,"kind":"microphone_voice_activity"},{"source":"application:com.example.Call",)" + range +
         R"(,"kind":"application_audio_activity"}]})";
}

TEST_F(Commands, CalendarConnectionListsUnusedConversations) {
  const std::uint64_t now = wall_now();
  put("suggestions.json", activity_report(now));
  const json::Value answer = ok("recording_suggestions");
  const json::Value* conversations = answer.find("conversations");
  ASSERT_TRUE(conversations && conversations->is_array()) << answer.to_compact();
  ASSERT_EQ(conversations->as_array()->size(), 1u);
  const json::Value& c = conversations->as_array()->front();
  const std::string id = *c.find("id")->as_string();
  EXPECT_EQ(id, "audio:application:com.example.Call:" + std::to_string(now - 3'600'000));
  EXPECT_EQ(c.find("basis")->to_compact(), R"("audio_activity")");
  EXPECT_EQ(c.find("sources")->to_compact(),
            R"([{"bundle_id":"com.example.Call","source":"application"},{"source":"microphone"}])");
  EXPECT_TRUE(answer.find("warning")->is_null());
  ASSERT_NE(answer.find("analyzed_range"), nullptr);
  ASSERT_EQ(answer.find("candidates")->as_array()->size(), 2u);

  // A finished transcription made from it: still a candidate, with its usage, but no longer offered.
  desktop::desktop_job::Job job;
  job.id = "j1";
  job.input.value = vd::adapters::Input::Recording{now - 3'600'000, now - 1'200'000};
  job.calendar_event = desktop::desktop_job::CalendarJobOrigin{id, "", std::nullopt};
  job.log_path = (state() / "j1.log").string();
  job.progress_path = (state() / "j1-progress.json").string();
  job.state = "running";
  fs::create_directories(state() / "jobs");
  ASSERT_TRUE(desktop::desktop_job::write_json(desktop::desktop_job::record_path(state(), "j1"), job).ok());
  ASSERT_TRUE(desktop::desktop_job::write_exit(desktop::desktop_job::exit_path(state(), "j1"), 0).ok());
  EXPECT_EQ(ok("recording_suggestions").find("conversations")->as_array()->size(), 0u);
  const json::Value report = ok("conversation_candidates");
  ASSERT_EQ(report.find("candidates")->as_array()->size(), 1u);
  EXPECT_EQ(report.find("usage")->to_compact(),
            "{\"" + id + R"(":{"completed":[{"end_unix_ms":)" + std::to_string(now - 1'200'000) +
                R"(,"start_unix_ms":)" + std::to_string(now - 3'600'000) + R"(}],"running":[]}})");
}

TEST_F(Commands, UnreadableActivityIsAWarningNotAFailure) {
  put("suggestions.json", R"({"analyzed_range":5})");
  const json::Value answer = ok("recording_suggestions");
  EXPECT_EQ(answer.find("warning")->to_compact(), R"("recording")");
  EXPECT_EQ(answer.find("conversations")->to_compact(), "[]");
  const json::Value* range = answer.find("analyzed_range");
  ASSERT_NE(range, nullptr);
  EXPECT_EQ(*range->find("end_unix_ms")->as_u64() - *range->find("start_unix_ms")->as_u64(), 86'400'000u);
}

// ---- candidate settings -----------------------------------------------------------------

class CandidateSettings : public Commands {
 protected:
  CandidateSettings() {
    now_ = wall_now();
    put("suggestions.json", activity_report(now_));
    put("out", R"({"settings":{},"applied":[],"matched_speakers":[],"unresolved":[]})");
    id_ = "audio:application:com.example.Call:" + std::to_string(now_ - 3'600'000);
  }
  std::string args(const std::string& own = "\"spk\"", const std::string& extra = "") const {
    return R"({"candidate":{"id":")" + id_ + R"(","title":"from the interface","start_ms":1,"end_ms":2,)"
           R"("basis":"audio_activity"},"settings":)" + settings_ + R"(,"ownSpeakerId":)" + own + extra + "}";
  }
  json::Value sent() { return *json::parse(slurp(engine_dir() / "stdin")); }

  std::uint64_t now_ = 0;
  std::string id_;
  std::string settings_ = R"({"pipeline":"default","keywords":[],"microphone":null,"applications":[]})";
};

TEST_F(CandidateSettings, SendsTheReportsCandidateAndReturnsTheProposal) {
  EXPECT_EQ(ok("candidate_settings", args()),
            *json::parse(R"({"settings":{},"applied":[],"matched_speakers":[],"unresolved":[]})"));
  const json::Value input = sent();
  const json::Value* candidate = input.find("candidate");
  ASSERT_NE(candidate, nullptr);
  EXPECT_EQ(*candidate->find("title")->as_string(), "");  // the report's copy wins
  EXPECT_EQ(*candidate->find("start_ms")->as_u64(), now_ - 3'600'000);
  EXPECT_EQ(candidate->find("sources")->as_array()->size(), 2u);
  EXPECT_EQ(*input.find("own_speaker_id")->as_string(), "spk");
  ASSERT_NE(input.find("settings"), nullptr);
  EXPECT_EQ(slurp(engine_dir() / "stdin").rfind(R"({"candidate":{"id":)", 0), 0u);
}

TEST_F(CandidateSettings, AChosenRangeBringsItsRecordedSources) {
  put("recorded.json", R"([{"source":"microphone","display_name":"Mic"},)"
                       R"({"source":{"source":"application","bundle_id":"com.example.Other"}}])");
  ok("candidate_settings", args("null", R"(,"range":{"start_unix_ms":1000,"end_unix_ms":5000})"));
  const json::Value input = sent();
  const json::Value* candidate = input.find("candidate");
  EXPECT_EQ(*candidate->find("start_ms")->as_u64(), 1000u);
  EXPECT_EQ(*candidate->find("end_ms")->as_u64(), 5000u);
  EXPECT_EQ(candidate->find("sources")->to_compact(),
            R"([{"source":"microphone"},{"bundle_id":"com.example.Other","source":"application"}])");
  EXPECT_TRUE(input.find("own_speaker_id")->is_null());
  bool asked = false;
  for (const auto& line : calls()) {
    if (line.size() > 1 && line[0] == "sources" && line[1] == "recorded") {
      asked = true;
      EXPECT_EQ(line[2], "--root=" + (engine_dir() / "rec").string());
      EXPECT_EQ(line[3], "--from-unix-ms=1000");
      EXPECT_EQ(line[4], "--to-unix-ms=5000");
    }
  }
  EXPECT_TRUE(asked);

  put("recorded.json", R"({"source":"microphone"})");
  EXPECT_EQ(failure("candidate_settings", args("null", R"(,"range":{"start_unix_ms":1000,"end_unix_ms":5000})"))
                .rfind("Invalid CLI response: ", 0),
            0u);
}

TEST_F(CandidateSettings, Refusals) {
  put("exit", "1");
  EXPECT_EQ(failure("candidate_settings", args()), "Could not suggest conversation settings");
  fs::remove(engine_dir() / "exit");

  access_->state = "login_required";
  EXPECT_EQ(failure("candidate_settings", args()), "processing_login_required");
  access_->state = "unavailable";
  EXPECT_EQ(failure("candidate_settings", args()), "processing_unavailable");
  access_->state = "ready";
  calls();

  id_ = "audio:microphone:1";
  EXPECT_EQ(failure("candidate_settings", args()), "Conversation candidate is no longer available");
  EXPECT_FALSE(ran("candidate-settings"));

  // Key texts for sources are read from the engine only; the interface sends the tagged form.
  const std::string keyed = R"({"candidate":{"id":"a","title":"","start_ms":1,"end_ms":2,"basis":"audio_activity",)"
                            R"("sources":["microphone"]},"settings":)" + settings_ + "}";
  EXPECT_EQ(failure("candidate_settings", keyed).rfind("invalid args `candidate`", 0), 0u);

  ctx_.set_connection(std::nullopt);
  EXPECT_EQ(failure("candidate_settings", args()), "Connect the CLI to continue.");
}

TEST_F(CandidateSettings, InputSizeLimitIsExact) {
  ok("candidate_settings", args("\"\""));
  const std::size_t base = slurp(engine_dir() / "stdin").size();
  ASSERT_LT(base, 256'000u);
  const std::string fill(256'000 - base, 'a');
  ok("candidate_settings", args("\"" + fill + "\""));
  EXPECT_EQ(slurp(engine_dir() / "stdin").size(), 256'000u);
  calls();
  EXPECT_EQ(failure("candidate_settings", args("\"" + fill + "a\"")), "Candidate input too large");
  EXPECT_FALSE(ran("candidate-settings"));
}

// The engine fills its error pipe before it reads a word of the large input: feeding and
// draining must go together, or both sides wait for ever.
TEST_F(CandidateSettings, LargeInputAgainstAChattyEngineDoesNotDeadlock) {
  put("noisy", "");
  const std::string fill(250'000, 'b');
  ok("candidate_settings", args("\"" + fill + "\""));
  EXPECT_GT(slurp(engine_dir() / "stdin").size(), 250'000u);
  EXPECT_EQ(*sent().find("own_speaker_id")->as_string(), fill);
}

// A proposal from a slow model request is awaited, however short the status reads' limit.
TEST_F(CandidateSettings, ASlowProposalIsAwaited) {
  put("slow", "");
  ctx_.query_time_limit = std::chrono::milliseconds(200);
  EXPECT_EQ(ok("candidate_settings", args()),
            *json::parse(R"({"settings":{},"applied":[],"matched_speakers":[],"unresolved":[]})"));
}

// ---- local drafts -----------------------------------------------------------------------

TEST_F(Commands, DraftActionsBecomeEngineCommandLines) {
  put("out", R"({"state":"stopped"})");
  struct Case {
    const char* args;
    std::vector<std::string> line;  // empty: refused with `error`
    const char* error;
  };
  const Case cases[] = {
      {R"({"action":"status","startMs":1,"endMs":2,"id":3})", {"draft", "status"}, nullptr},
      {R"({"action":"enable"})", {"draft", "enable"}, nullptr},
      {R"({"action":"disable"})", {"draft", "disable"}, nullptr},
      {R"({"action":"list","startMs":0,"endMs":0})", {"draft", "list", "--from-unix-ms", "0", "--to-unix-ms", "0"}, nullptr},
      {R"({"action":"retry","id":-1})", {"draft", "retry", "-1"}, nullptr},
      {R"({"action":"list"})", {}, "Missing start"},
      {R"({"action":"list","startMs":5,"endMs":null})", {}, "Missing end"},
      {R"({"action":"retry","id":null})", {}, "Missing draft"},
      {R"({"action":"Status"})", {}, "Invalid draft operation"},
      {R"({"action":"list","startMs":-1,"endMs":2})", {}, "invalid args `startMs`: expected an unsigned integer or null"},
      {R"({"action":"retry","id":1.5})", {}, "invalid args `id`: expected a signed integer or null"},
  };
  for (const Case& c : cases) {
    if (c.error) {
      EXPECT_EQ(failure("local_drafts", c.args), c.error) << c.args;
      EXPECT_FALSE(fs::exists(engine_dir() / "args")) << c.args;
      continue;
    }
    EXPECT_EQ(ok("local_drafts", c.args), *json::parse(R"({"state":"stopped"})")) << c.args;
    const auto lines = calls();
    ASSERT_EQ(lines.size(), 1u) << c.args;
    EXPECT_EQ(lines[0], c.line) << c.args;
  }

  put("out", "not json");
  EXPECT_EQ(failure("local_drafts", R"({"action":"status"})").rfind("Invalid CLI response: ", 0), 0u);
  put("exit", "1");
  put("err", "drafts unavailable");
  EXPECT_EQ(failure("local_drafts", R"({"action":"status"})").rfind("CLI failed: drafts unavailable", 0), 0u);

  ctx_.set_connection(std::nullopt);
  EXPECT_EQ(failure("local_drafts", R"({"action":"Status"})"), "Connect the CLI to continue.");
}

TEST_F(Commands, DraftAudioIsTheEnginesBytes) {
  put("out", "");
  EXPECT_EQ(call("local_draft_audio", R"({"id":7})")->to_compact(), "[]");
  EXPECT_EQ(calls()[0], (std::vector<std::string>{"draft", "audio", "7"}));
  put("out", std::string("RI\0\xff", 4));
  EXPECT_EQ(call("local_draft_audio", R"({"id":-2})")->to_compact(), "[82,73,0,255]");

  put("exit", "1");
  put("err", "audio expired\n");
  EXPECT_EQ(failure("local_draft_audio", R"({"id":7})"), "CLI failed: audio expired\n");
  EXPECT_EQ(failure("local_draft_audio", "{}"), "invalid args `id`: expected a signed integer");
}

}  // namespace
