// Desktop job records, snapshots and listings over hand-made job files, and the admission,
// log and processing-choice rules built on them.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "backend/jobs/jobs_reader.hpp"
#include "backend/jobs/jobs_commands.hpp"
#include "backend/jobs/jobs_process.hpp"
#include "application/ports/performance.hpp"
#include "config/settings.hpp"
#include "common/files.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using desktop::desktop_job::Job;
namespace dj = desktop::desktop_job;

std::string read_text(const fs::path& path) {
  auto text = vd::read_file(path);
  return text ? *text : std::string("<missing>");
}

void put(const fs::path& path, std::string_view text) { std::ofstream(path, std::ios::binary) << text; }

mode_t mode_of(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

dj::Input file_input() { return dj::Input{dj::Input::File{"/tmp/a.m4a", "2026-03-01T10:00:00+09:00"}}; }
dj::Input relabel_input(std::string run, bool registered) {
  dj::Input::Relabel r{std::move(run), std::nullopt};
  if (registered) r.registered_voice = dj::RegisteredVoiceTarget{"microphone", {vd::adapters::RelabelSelection::Registration{"Me"}}};
  return dj::Input{std::move(r)};
}

class JobFiles : public ::testing::Test {
 protected:
  // A record of a job whose process is this test (alive) or none at all.
  Job job(std::string id, uint64_t started_at, dj::Input input, bool alive = true) {
    Job j;
    j.id = std::move(id);
    j.pid = static_cast<uint32_t>(::getpid());
    if (alive) j.identity = *dj::process_identity(::getpid());
    j.started_at = started_at;
    j.input = std::move(input);
    j.log_path = (s() / (j.id + ".log")).string();
    j.progress_path = (s() / (j.id + "-progress.json")).string();
    j.state = "running";
    return j;
  }
  void save(const Job& j) {
    fs::create_directories(dj::jobs_folder(s()));
    ASSERT_TRUE(dj::write_json(dj::record_path(s(), j.id), j).ok());
  }
  std::string result(const Job& j, std::string_view outcome, int code, uint32_t pid = 0, int schema = 1) {
    return R"({"schema_version":)" + std::to_string(schema) + R"(,"process_id":)" + std::to_string(pid ? pid : j.pid) +
           R"(,"run_id":"r1","finished_at_unix_ms":5,"exit_code":)" + std::to_string(code) + R"(,"outcome":")" +
           std::string(outcome) + "\"}\n";
  }
  Job snapshot(const Job& j) {
    auto s = dj::snapshot_job(this->s(), j);
    EXPECT_TRUE(s.ok());
    return s.ok() ? *s : Job{};
  }
  fs::path s() const { return dir_.path(); }
  vd::test::TempDir dir_;
};

TEST_F(JobFiles, RecordIsWrittenWholeAndPrivateAndReadsWithItsDefaults) {
  const Job j = job("17-1-2", 17, file_input());
  save(j);
  const fs::path path = dj::record_path(s(), j.id);
  const std::string text = read_text(path);
  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_NE(text.back(), '\n');
  EXPECT_EQ(text.rfind("{\n  \"id\": \"17-1-2\",\n  \"pid\": ", 0), 0u) << text;
  for (const char* key : {"\"exit_code\": null", "\"progress\": null", "\"outcome\": null", "\"request\": null",
                          "\"calendar_event\": null", "\"cancellation_requested\": false"}) {
    EXPECT_NE(text.find(key), std::string::npos) << key << "\n" << text;
  }
  auto back = dj::read_optional(path);
  ASSERT_TRUE(back.ok() && *back);
  EXPECT_EQ(**back, j);

  // Defaults, extra keys and a missing required key.
  const std::string minimal =
      R"({"id":"1-2-3","pid":5,"started_at":1,"input":{"kind":"retry","run_id":"r"},"log_path":"l","progress_path":"p","state":"running","extra":1})";
  put(s() / "min.json", minimal);
  auto read = dj::read_optional(s() / "min.json");
  ASSERT_TRUE(read.ok() && *read);
  EXPECT_FALSE((*read)->cancellation_requested);
  EXPECT_FALSE((*read)->identity.has_value());
  put(s() / "nostate.json", R"({"id":"1-2-3","pid":5,"started_at":1,"input":{"kind":"retry","run_id":"r"},"log_path":"l","progress_path":"p"})");
  auto broken = dj::read_optional(s() / "nostate.json");
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error().kind, dj::JobFileError::Kind::Json);
  EXPECT_NE(broken.error().text.find("state"), std::string::npos) << broken.error().text;
  EXPECT_FALSE(*dj::read_optional(s() / "absent.json"));
}

TEST_F(JobFiles, ExitRecordsAndDerivedPaths) {
  ASSERT_TRUE(dj::write_exit(s() / "a-exit.json", std::nullopt).ok());
  ASSERT_TRUE(dj::write_exit(s() / "b-exit.json", 2).ok());
  EXPECT_EQ(read_text(s() / "a-exit.json"), "null");
  EXPECT_EQ(read_text(s() / "b-exit.json"), "2");
  EXPECT_EQ(mode_of(s() / "b-exit.json"), 0600u);
  EXPECT_EQ(dj::result_path("/S/17-1-2-progress.json"), fs::path("/S/17-1-2-progress.result.json"));
  EXPECT_EQ(vd::adapters::relabel_cancel_path("/S/17-1-2-progress.json"), fs::path("/S/17-1-2-progress.cancel"));

  dj::RegisteredVoiceTarget target{"microphone", {vd::adapters::RelabelSelection::Registration{"Me"}}};
  EXPECT_EQ(dj::command_args(target, "run-1"),
            (std::vector<std::string>{"transcript", "relabel-registered", "run-1", "microphone", "Me"}));
  auto candidates = vd::json::from_text<dj::RegisteredVoiceTarget>(
      R"({"source":"microphone","candidates":{"speakers":["b","a"],"mode":"selected"}})");
  ASSERT_TRUE(candidates.ok()) << candidates.error().message;
  const auto args = dj::command_args(*candidates, "run-1");
  ASSERT_EQ(args.size(), 6u);
  EXPECT_EQ(args[4], "--candidates-json");
  EXPECT_EQ(args[5], R"({"mode":"selected","speakers":["b","a"]})");
}

TEST_F(JobFiles, SnapshotDerivesStateAndOutcome) {
  struct Case {
    const char* name;
    dj::Input input;
    bool alive;
    bool cancel;
    std::optional<std::string> exit;    // exit record text
    std::optional<std::string> result;  // "outcome:code", "other-pid", "schema-2"
    std::string state;
    std::optional<std::string> outcome;
    std::optional<int32_t> exit_code;
  };
  const Case cases[] = {
      {"live process, nothing else", file_input(), true, false, {}, {}, "running", {}, {}},
      {"no identity", file_input(), false, false, {}, {}, "exited", "unknown", {}},
      {"signal after cancel", file_input(), true, true, "null", {}, "exited", "canceled", {}},
      {"signal after cancel, voice relabel", relabel_input("r", true), true, true, "null", {}, "exited", "unknown", {}},
      {"signal, no cancel", file_input(), true, false, "null", {}, "exited", "unknown", {}},
      {"exit 0 without result", file_input(), true, false, "0", {}, "exited", "unknown", 0},
      {"failed after cancel", file_input(), true, true, {}, "failed:1", "exited", "canceled", 1},
      {"succeeded despite cancel", file_input(), true, true, {}, "succeeded:0", "exited", "succeeded", 0},
      {"voice relabel 130 after cancel", relabel_input("r", true), true, true, {}, "interrupted:130", "exited",
       "canceled", 130},
      {"voice relabel failed after cancel", relabel_input("r", true), true, true, {}, "failed:1", "exited", "failed", 1},
      {"another process's result", file_input(), true, false, {}, "other-pid", "running", {}, {}},
      {"result of another schema", file_input(), true, false, {}, "schema-2", "running", {}, {}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Job j = job("1-1-" + std::to_string(++n), 1, c.input, c.alive);
    j.cancellation_requested = c.cancel;
    if (c.exit) put(dj::exit_path(s(), j.id), *c.exit);
    if (c.result) {
      const std::string r = *c.result;
      std::string text;
      if (r == "other-pid") text = result(j, "succeeded", 0, j.pid + 1);
      else if (r == "schema-2") text = result(j, "succeeded", 0, 0, 2);
      else text = result(j, r.substr(0, r.find(':')), std::stoi(r.substr(r.find(':') + 1)));
      put(dj::result_path(j.progress_path), text);
    }
    const Job got = snapshot(j);
    EXPECT_EQ(got.state, c.state);
    EXPECT_EQ(got.outcome, c.outcome);
    EXPECT_EQ(got.exit_code, c.exit_code);
    EXPECT_FALSE(got.progress.has_value());
  }
}

TEST_F(JobFiles, DamagedCompanionFilesAreReportedAndLeftOut) {
  Job j = job("5-1-1", 5, file_input());
  put(j.progress_path, R"({"schema_version":1,"run_id":"r9","sources_total":1,"sources_queue_closed":0,)"
                       R"("queued":0,"succeeded":0,"failed":0,"all_queued":false})");
  Job got = snapshot(j);
  ASSERT_TRUE(got.progress.has_value());
  EXPECT_EQ(got.progress->run_id, "r9");

  put(j.progress_path, R"({"schema_version":1,"run_)");
  put(dj::result_path(j.progress_path), "{");
  put(dj::exit_path(s(), j.id), "\"x\"");
  std::vector<std::string> problems;
  auto s = dj::snapshot_job(this->s(), j, &problems);
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(s->state, "running");  // the live process still speaks for it
  EXPECT_FALSE(s->progress.has_value());
  EXPECT_EQ(problems.size(), 3u);
}

TEST_F(JobFiles, ListingIsNewestFirstSkipsTornRecordsAndAddsTheOlderSingleRecord) {
  auto empty = dj::job_snapshots(s());
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->jobs.empty());

  save(job("10-1-5", 10, file_input()));
  save(job("10-1-40", 10, file_input()));
  save(job("30-1-1", 30, relabel_input("r", false), false));
  // The older single record: once under its own id, once again as a listed id.
  const Job single = job("20-1-1", 20, file_input(), false);
  put(s() / "job.json", vd::json::to_pretty(single));
  put(dj::jobs_folder(s()) / "99-1-1.json", R"({"id":"99-1-1","pid":)");  // torn
  put(dj::jobs_folder(s()) / ".10-1-5.json.tmp-abc", "{");              // a writer's temporary file
  auto listing = dj::job_snapshots(s());
  ASSERT_TRUE(listing.ok());
  std::vector<std::string> ids;
  for (const Job& j : listing->jobs) ids.push_back(j.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"30-1-1", "20-1-1", "10-1-5", "10-1-40"}));
  ASSERT_EQ(listing->skipped.size(), 1u);
  EXPECT_NE(listing->skipped[0].find("99-1-1.json"), std::string::npos) << listing->skipped[0];

  put(s() / "job.json", vd::json::to_pretty(job("30-1-1", 30, file_input(), false)));
  listing = dj::job_snapshots(s());
  ASSERT_TRUE(listing.ok());
  EXPECT_EQ(listing->jobs.size(), 3u);

  // The torn record stops nothing: the log of another job still reads.
  put(s() / "10-1-5.log", "one\r\ntwo\n\xff\xfe bytes\n");
  auto log = desktop::backend::job_log(s(), "10-1-5");
  ASSERT_TRUE(log.ok()) << log.error().display();
  EXPECT_EQ(*log, "one\ntwo\n\xEF\xBF\xBD\xEF\xBF\xBD bytes");
  auto missing = desktop::backend::job_log(s(), "11-1-1");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().display(), "Job not found.");
}

TEST_F(JobFiles, AnEndedJobIsListedAgainFromARewrittenRecord) {
  // Gone before its watcher wrote the exit record: the record that follows still counts.
  Job j = job("7-1-1", 7, file_input(), false);
  save(j);
  auto gone = dj::job_snapshots(s());
  ASSERT_TRUE(gone.ok());
  ASSERT_EQ(gone->jobs.size(), 1u);
  EXPECT_EQ(gone->jobs[0].state, "exited");
  EXPECT_EQ(gone->jobs[0].exit_code, std::nullopt);
  put(dj::exit_path(s(), j.id), "3");
  auto first = dj::job_snapshots(s());
  ASSERT_TRUE(first.ok());
  ASSERT_EQ(first->jobs.size(), 1u);
  EXPECT_EQ(first->jobs[0].exit_code, 3);
  EXPECT_EQ(first->jobs[0].outcome, "unknown");

  // The record replaced by rename: the listing reads it anew.
  j.input = dj::Input{dj::Input::File{"/tmp/b.m4a", "2026-03-01T10:00:00+09:00"}};
  j.cancellation_requested = true;
  save(j);
  auto second = dj::job_snapshots(s());
  ASSERT_TRUE(second.ok());
  ASSERT_EQ(second->jobs.size(), 1u);
  EXPECT_EQ(std::get<dj::Input::File>(second->jobs[0].input.value).path, "/tmp/b.m4a");
  EXPECT_EQ(second->jobs[0].outcome, "canceled");

  // A removed record is no longer listed.
  fs::remove(dj::record_path(s(), j.id));
  EXPECT_TRUE(dj::job_snapshots(s())->jobs.empty());
}

TEST(JobLog, KeepsTheLastHundredLines) {
  std::string log;
  for (int i = 1; i <= 250; ++i) log += "line " + std::to_string(i) + "\n";
  const std::string tail = desktop::backend::last_lines(log);
  EXPECT_EQ(tail.rfind("line 151\n", 0), 0u);
  EXPECT_TRUE(tail.ends_with("\nline 250"));
  EXPECT_EQ(std::count(tail.begin(), tail.end(), '\n'), 99);
  EXPECT_EQ(desktop::backend::last_lines(""), "");
  EXPECT_EQ(desktop::backend::last_lines("a\n\nb"), "a\n\nb");
}

TEST_F(JobFiles, AdmissionCountsEveryRunningJobAndGuardsTheConversation) {
  auto running = [&](dj::Input input, std::optional<std::string> progress_run = {}) {
    Job j = job("1-1-1", 1, std::move(input));
    if (progress_run) {
      j.progress.emplace();
      j.progress->run_id = *progress_run;
    }
    return j;
  };
  Job exited = running(file_input());
  exited.state = "exited";
  const std::vector<Job> two{running(relabel_input("a", false)), running(file_input(), "b"), exited};
  struct Case {
    std::vector<Job> jobs;
    std::optional<std::string> run;
    std::string error;  // empty: admitted
  };
  std::vector<Job> three = two;
  three.push_back(running(dj::Input{dj::Input::Retry{"c"}}));
  const Case cases[] = {
      {two, "x", ""},
      {two, "a", "A job is already running for this conversation."},
      {two, "b", "A job is already running for this conversation."},
      {{running(file_input())}, "z", ""},  // no progress yet: no conversation
      {three, "x", "Up to 3 transcriptions can run at once. Wait for one to finish."},
      {three, std::nullopt, "Up to 3 transcriptions can run at once. Wait for one to finish."},
      {three, "c", "A job is already running for this conversation."},
  };
  for (const Case& c : cases) {
    auto r = desktop::backend::check_job_launch(c.jobs, c.run);
    EXPECT_EQ(r.ok() ? std::string() : r.error().display(), c.error);
  }
}

TEST_F(JobFiles, LastManualProcessingTakesTheNewestExplicitChoices) {
  auto transcription = [&](std::string id, uint64_t at, vd::domain::ProcessingLocation where, bool lite) {
    Job j = job(std::move(id), at, file_input(), false);
    j.request.emplace();
    j.request->input = file_input();
    j.request->settings.processing_location = where;
    if (lite) j.request->settings.cloud_asr_mode = vd::domain::CloudAsrMode::LiteJa;
    return j;
  };
  using L = vd::domain::ProcessingLocation;
  auto none = desktop::backend::last_manual_processing(s());
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->location || none->cloud_asr_mode);

  save(transcription("1-1-1", 1, L::Cloud, false));
  save(transcription("2-1-1", 2, L::Cloud, true));
  save(transcription("3-1-1", 3, L::Local, false));
  save(transcription("4-1-1", 4, L::Default, false));
  Job from_calendar = transcription("5-1-1", 5, L::Cloud, false);
  from_calendar.calendar_event = dj::CalendarJobOrigin{"k", "t", std::nullopt};
  save(from_calendar);
  auto got = desktop::backend::last_manual_processing(s());
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->location, "local");
  EXPECT_EQ(got->cloud_asr_mode, "lite_ja");
}

}  // namespace

namespace {

TEST(RetryLaunch, TracesTheLaunchOnlyUnderDiagnosticsConsent) {
  vd::test::TempDir dir;
  struct Seen {
    desktop::backend::RetryLaunch launch;
    bool traced = false;
  };
  auto launch = [](const std::optional<fs::path>& config) {
    Seen seen;
    auto r = desktop::backend::retry_launch(config, "run-9", [&](const desktop::backend::RetryLaunch& l) {
      seen.launch = l;
      seen.traced = vd::performance::Context::current().recorder != nullptr;
      return desktop::backend::Result<Job>(Job{});
    });
    EXPECT_TRUE(r.ok());
    return seen;
  };
  const fs::path settings = dir.path() / "profile" / "settings.json";
  fs::create_directories(settings.parent_path());
  auto consent = [&](bool enabled, uint64_t generation) {
    auto s = vd::config::Settings::new_for(settings.parent_path());
    s.diagnostics_enabled = enabled;
    s.diagnostics_generation = generation;
    put(settings, s.to_file_text());
  };
  consent(false, 3);
  for (const auto& config : {std::optional<fs::path>{}, std::optional<fs::path>{dir.path() / "engine.env"},
                             std::optional<fs::path>{settings}}) {
    const Seen seen = launch(config);
    EXPECT_EQ(seen.launch.generation, "disabled");
    EXPECT_EQ(seen.launch.run_id, "run-9");
    EXPECT_FALSE(seen.launch.operation_id.empty());
    EXPECT_FALSE(seen.traced);
  }
  consent(true, 4);
  const Seen consented = launch(settings);
  EXPECT_EQ(consented.launch.generation, "4");
  EXPECT_TRUE(consented.traced);
  EXPECT_NE(consented.launch.operation_id, launch(std::nullopt).launch.operation_id);
}

}  // namespace
