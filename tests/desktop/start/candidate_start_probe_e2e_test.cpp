// Starting a transcription from a conversation candidate through the headless probe, as the
// interface does: it reads `conversation_candidates`, then starts one of them. The calendar half
// comes from a real calendar store (written with the engine's own store, under its lock) and the
// activity half from a stub engine that also answers the settings, readiness and dry-run queries,
// records every command line, and runs each job until a "hold" file beside it is removed.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>

#include "adapters/calendar/calendar_store.hpp"
#include "adapters/calendar/sync.hpp"
#include "common/json.hpp"
#include "common/subprocess.hpp"
#include "support/eventually.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
namespace cal = vd::adapters::calendar;
using vd::json::Value;

constexpr const char* kStub = R"SH(#!/bin/sh
D="$(dirname "$0")"
printf '%s\n' "$*" >> "$D/calls"
case "$*" in
  *"config show"*) printf '{"recording_retention_hours":24,"transcription_provider":"apple","summary_provider":"apple","diarization_provider":"community"}\n' ;;
  *local-models*) printf '{"speech":{"state":"ready"},"summary":{"state":"ready"},"diarization":{"state":"ready"},"identification":{"state":"ready"}}\n' ;;
  *"recording suggestions"*) cat "$D/suggestions.json" ;;
  *--dry-run*) printf '{"status":"preview"}\n' ;;
  *--progress-json*) while [ -f "$D/hold" ]; do sleep 0.05; done ;;
  *) printf '{}\n' ;;
esac
)SH";

const Value& at(const Value& v, std::string_view key) {
  static const Value null;
  const Value* found = v.find(key);
  return found ? *found : null;
}
std::string str(const Value& v) { return v.as_string() ? *v.as_string() : std::string("<not a string>"); }

std::uint64_t now_ms() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
}

class CandidateStart : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(stub().parent_path());
    std::ofstream(stub()) << kStub;
    ::chmod(stub().c_str(), 0755);
    fs::create_directories(state());
    fs::create_directories(dir_.path() / "profile");
    connect(true);
    const std::uint64_t now = now_ms();
    // A meeting two hours ago, and call audio from 50 to 20 minutes ago that no event explains.
    event_start_ = now - 7'200'000;
    event_end_ = now - 5'400'000;
    activity_start_ = now - 3'000'000;
    activity_end_ = now - 1'200'000;
    write_calendar(now);
    std::ofstream(stub().parent_path() / "suggestions.json")
        << R"({"analyzed_range":{"start_unix_ms":)" << now - 86'400'000 << R"(,"end_unix_ms":)" << now
        << R"(},"candidates":[{"source":"application:com.example.Call","start_unix_ms":)" << activity_start_
        << R"(,"end_unix_ms":)" << activity_end_ << R"(,"kind":"application_audio_activity"}]})";
  }

  void connect(bool managed) {
    std::ofstream(state() / "connection.json")
        << R"({"managed":)" << (managed ? "true" : "false") << R"(,"cli_path":")" << stub().string()
        << R"(","config_path":")" << (dir_.path() / "profile" / "settings.json").string() << "\"}";
  }

  void write_calendar(std::uint64_t now) {
    auto store = cal::Store::open(state() / "calendar");
    ASSERT_TRUE(store.ok());
    vd::domain::CalendarState s;
    s.connected = true;
    s.enabled = true;
    s.selected = {"primary"};
    ASSERT_TRUE(store->save(s).ok());
    cal::CalendarCache cache;
    cache.calendars = {*vd::json::parse(R"({"id":"primary","primary":true,"summary":"Work"})")};
    cache.selected = {"primary"};
    cache.fetched_ms = now;
    const auto iso = cal::rfc3339_utc;
    cache.events = {{"primary", *vd::json::parse(R"({"id":"ev1","summary":"Weekly review","start":{"dateTime":")" +
                                                 iso(event_start_) + R"("},"end":{"dateTime":")" + iso(event_end_) +
                                                 R"("},"attendees":[{"email":"kim@example.com","displayName":"Kim"}]})")}};
    ASSERT_TRUE(store->save_cache(cache).ok());
  }

  vd::SubprocessResult probe(const std::string& command, const std::string& args = "") {
    std::vector<std::string> argv{VD_PROBE_BINARY, command};
    if (!args.empty()) argv.push_back(args);
    vd::Subprocess p{.argv = argv,
                     .env = {"HOME=" + dir_.path().string(), "PATH=/usr/bin:/bin",
                             "VIDUZA_DAZO_DESKTOP_STATE_DIR=" + state().string()},
                     .working_dir = dir_.path(),
                     .time_limit = std::chrono::minutes(2)};
    auto r = p.run();
    EXPECT_TRUE(r.ok());
    return r.ok() ? *r : vd::SubprocessResult{};
  }

  // The offered candidates, by id.
  Value candidate(std::string_view id_prefix) {
    const auto r = probe("conversation_candidates");
    EXPECT_EQ(r.exit_code, 0) << r.stderr_data;
    auto report = vd::json::parse(r.stdout_data);
    if (report.ok()) {
      if (const Value* list = report->find("candidates"); list && list->as_array()) {
        for (const Value& c : *list->as_array())
          if (str(at(c, "id")).rfind(id_prefix, 0) == 0) return c;
      }
    }
    ADD_FAILURE() << "no candidate " << id_prefix << " in " << r.stdout_data;
    return Value();
  }

  static std::string range_input(std::uint64_t start, std::uint64_t end) {
    return R"({"kind":"recording","start_ms":)" + std::to_string(start) + R"(,"end_ms":)" + std::to_string(end) + "}";
  }
  static std::string start_args(const std::string& input, const Value& candidate, const char* reuse = nullptr) {
    std::string a = R"({"request":{"settings":{"processing_location":"local","pipeline":"default","keywords":[],)"
                    R"("microphone":{"mode":"plain"},"applications":[]},"input":)" +
                    input + R"(,"language_overrides":{}},"candidate":)" + candidate.to_compact();
    if (reuse) a += std::string(R"(,"reuseCandidate":)") + reuse;
    return a + "}";
  }

  // The command lines the stub saw since the last call, one a line; cleared.
  std::string calls() {
    const fs::path p = stub().parent_path() / "calls";
    std::ifstream in(p);
    std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    fs::remove(p);
    return text;
  }
  // The command line of the job the last start launched: the job writes it once it runs.
  std::string launched() {
    std::string seen;
    vd::test::eventually(
        [&] {
          std::ifstream in(stub().parent_path() / "calls");
          seen.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
          return seen.find("--progress-json") != std::string::npos;
        },
        std::chrono::seconds(60), std::chrono::milliseconds(20));
    return line_with(seen, "--progress-json");
  }
  static std::string line_with(const std::string& text, std::string_view word) {
    const size_t at = text.find(word);
    if (at == std::string::npos) return "";
    const size_t from = text.rfind('\n', at);
    const size_t to = text.find('\n', at);
    return text.substr(from == std::string::npos ? 0 : from + 1, to - (from == std::string::npos ? 0 : from + 1));
  }

  Value started(const vd::SubprocessResult& r) {
    EXPECT_EQ(r.exit_code, 0) << r.stderr_data;
    auto job = vd::json::parse(r.stdout_data);
    return job.ok() ? *job : Value();
  }
  std::string jobs() { return probe("current_jobs").stdout_data; }

  void TearDown() override {
    // Let every held job end before the folder goes.
    fs::remove(stub().parent_path() / "hold");
    vd::test::eventually([&] { return jobs().find("\"running\"") == std::string::npos; }, std::chrono::seconds(60),
                         std::chrono::milliseconds(100));
  }

  fs::path stub() const { return dir_.path() / "engine" / "viduza-dazo"; }
  fs::path state() const { return dir_.path() / "desktop-state"; }
  vd::test::TempDir dir_;
  std::uint64_t event_start_ = 0, event_end_ = 0, activity_start_ = 0, activity_end_ = 0;
};

TEST_F(CandidateStart, ACalendarEventStartsOnceAndTellsTheEngineOfTheEvent) {
  const Value event = candidate("[");
  ASSERT_EQ(str(at(event, "title")), "Weekly review");
  std::ofstream(stub().parent_path() / "hold");
  calls();

  const Value job = started(probe("start_transcription", start_args(range_input(event_start_, event_end_), event)));
  EXPECT_EQ(str(at(job, "state")), "running");
  EXPECT_EQ(at(job, "calendar_event").to_compact(),
            Value(vd::json::Object{{"key", at(event, "id")}, {"title", Value("Weekly review")}, {"proposal", event}})
                .to_compact());
  const std::string job_line = launched();
  const std::string origin = R"({"key":)" + at(event, "id").to_compact() +
                             R"(,"title":"Weekly review","attendees":[{"name":"Kim","email":"kim@example.com"}]})";
  EXPECT_NE(job_line.find("--calendar-event-json " + origin + " "), std::string::npos) << job_line;
  const std::string seen = calls();
  const std::string dry_run = line_with(seen, "--dry-run");
  ASSERT_FALSE(dry_run.empty()) << seen;
  EXPECT_EQ(dry_run.find("--calendar-event-json"), std::string::npos) << dry_run;

  // Used once: another start needs the reuse flag, and then must not overlap the running one.
  const auto again = [&](const char* reuse, std::uint64_t start, std::uint64_t end) {
    return probe("start_transcription", start_args(range_input(start, end), event, reuse));
  };
  for (const char* reuse : {static_cast<const char*>(nullptr), "false", "null"}) {
    const auto r = again(reuse, event_start_, event_end_);
    EXPECT_EQ(r.stderr_data, "Conversation candidate is no longer available. Reopen New Transcription.\n")
        << (reuse ? reuse : "absent");
  }
  EXPECT_EQ(again("true", event_end_ - 1, event_end_ + 60'000).stderr_data,
            "This candidate already has a transcription running for an overlapping time range.\n");
  const Value beside = started(again("true", event_end_, event_end_ + 60'000));
  EXPECT_EQ(str(at(at(beside, "calendar_event"), "key")), str(at(event, "id")));
}

TEST_F(CandidateStart, AnActivityCandidateKeepsItsOriginWithoutAnEvent) {
  const Value activity = candidate("audio:application:com.example.Call:");
  calls();
  const Value job =
      started(probe("start_transcription", start_args(range_input(activity_start_, activity_end_), activity)));
  EXPECT_EQ(str(at(at(job, "calendar_event"), "key")), str(at(activity, "id")));
  EXPECT_EQ(at(at(job, "calendar_event"), "proposal").to_compact(), activity.to_compact());
  const std::string job_line = launched();
  ASSERT_FALSE(job_line.empty()) << calls();
  EXPECT_EQ(job_line.find("--calendar-event-json"), std::string::npos) << job_line;
}

TEST_F(CandidateStart, RefusalsLeaveNoJob) {
  const Value event = candidate("[");
  Value forged = event;
  (*forged.as_object())["id"] = Value("[\"someone\",\"else\"]");
  const std::string file = R"({"kind":"file","path":"/tmp/talk.m4a","recorded_at":"2026-03-01T10:00:00+09:00"})";
  struct Case {
    std::string args;
    const char* error;
    bool managed = true;
  };
  const Case cases[] = {
      {start_args(range_input(event_start_, event_end_), forged),
       "Conversation candidate is no longer available. Reopen New Transcription."},
      {start_args(file, event), "A conversation candidate requires recorded audio"},
      {start_args(range_input(event_start_, event_end_), event, "\"yes\""),
       "invalid args `reuseCandidate`: expected a boolean"},
      {start_args(range_input(event_start_, event_end_), Value(vd::json::Object{{"id", Value(1)}})),
       "invalid args `candidate`"},
      {start_args(range_input(event_start_, event_end_), event),
       "Calendar requires a managed profile without recording references", false},
  };
  for (const Case& c : cases) {
    connect(c.managed);
    calls();
    const auto r = probe("start_transcription", c.args);
    EXPECT_EQ(r.exit_code, 1) << c.error;
    EXPECT_EQ(r.stderr_data.rfind(c.error, 0), 0u) << r.stderr_data;
    const std::string seen = calls();
    EXPECT_EQ(seen.find("--progress-json"), std::string::npos) << seen;
    // A file input is refused only after the engine has checked it.
    if (std::string_view(c.error).starts_with("A conversation")) {
      EXPECT_NE(seen.find("--dry-run"), std::string::npos);
    }
  }
  EXPECT_EQ(jobs().substr(0, 2), "[]");
}

}  // namespace
