// Desktop jobs run as real processes: a stub engine (a shell script) is launched as a job and
// followed through the snapshots while it runs, succeeds, is cancelled or is killed.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "backend/jobs/jobs_commands.hpp"
#include "backend/jobs/jobs_launcher.hpp"
#include "backend/jobs/jobs_process.hpp"
#include "backend/jobs/jobs_reader.hpp"
#include "common/files.hpp"
#include "support/cancelled_job.hpp"
#include "support/eventually.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
namespace dj = desktop::desktop_job;
using dj::Job;

// The stub engine: finds its progress path, then acts as its first argument says.
constexpr const char* kStub = R"(#!/bin/sh
mode=$1
while [ $# -gt 0 ]; do
  if [ "$1" = --progress-json ]; then progress=$2; fi
  shift
done
dir=$(dirname "$progress")
case $mode in
ok)
  printf 'starting\n'
  printf '\377\376 not text\n' >&2
  printf '{"schema_version":1,"run_id":"run-7","sources_total":1,"sources_queue_closed":0,"queued":1,"succeeded":0,"failed":0,"all_queued":true}' > "$progress.tmp"
  mv "$progress.tmp" "$progress"
  while [ ! -e "$dir/go" ]; do sleep 0.05; done
  printf '{"schema_version":1,"process_id":%s,"run_id":"run-7","finished_at_unix_ms":1,"exit_code":0,"outcome":"succeeded"}\n' $$ > "${progress%.json}.result.json"
  echo "job $ZOZOVEZOR_JOB_ID cancellable=$VIDUZA_DAZO_DESKTOP_CANCELLABLE_JOB"
  exit 0 ;;
long)
  sleep 600 &
  echo $! > "$dir/worker.pid.tmp"
  mv "$dir/worker.pid.tmp" "$dir/worker.pid"
  wait ;;
esac
)";

class Jobs : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ofstream(stub()) << kStub;
    ::chmod(stub().c_str(), 0755);
  }
  Job launch(const std::string& mode, dj::Input input = dj::Input{dj::Input::File{"/a.m4a", "2026-03-01T10:00:00Z"}}) {
    vd::Subprocess p{.argv = {"/bin/sh", stub().string(), mode}, .env = {"PATH=/usr/bin:/bin"}};
    auto job = dj::launch_job(s(), p, std::move(input), std::nullopt, std::nullopt, std::nullopt);
    EXPECT_TRUE(job.ok()) << (job.ok() ? "" : job.error().text);
    return job.ok() ? *job : Job{};
  }
  Job listed(const std::string& id) {
    auto listing = dj::job_snapshots(s());
    EXPECT_TRUE(listing.ok());
    if (listing.ok()) {
      for (const Job& j : listing->jobs)
        if (j.id == id) return j;
    }
    return Job{};
  }
  bool ends(const Job& job) {
    return vd::test::eventually([&] { return listed(job.id).state == "exited"; }, std::chrono::seconds(60));
  }
  int worker() {
    int pid = 0;
    EXPECT_TRUE(vd::test::eventually([&] {
      auto text = vd::read_file(s() / "worker.pid");
      if (text.ok() && !text->empty()) pid = std::stoi(*text);
      return pid > 0;
    }));
    return pid;
  }
  fs::path s() const { return dir_.path() / "state"; }
  fs::path stub() const { return dir_.path() / "engine.sh"; }
  vd::test::TempDir dir_;
};

mode_t mode_of(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

TEST_F(Jobs, AJobRunsReportsProgressAndSucceeds) {
  const Job job = launch("ok");
  EXPECT_EQ(job.state, "running");
  ASSERT_TRUE(job.identity.has_value());
  EXPECT_EQ(job.log_path, (s() / (job.id + ".log")).string());
  EXPECT_EQ(::getpgid(static_cast<pid_t>(job.pid)), static_cast<pid_t>(job.pid));
  EXPECT_EQ(mode_of(dj::jobs_folder(s())), 0700u);
  EXPECT_EQ(mode_of(dj::record_path(s(), job.id)), 0600u);
  EXPECT_EQ(mode_of(job.log_path), 0600u);

  ASSERT_TRUE(vd::test::eventually([&] { return listed(job.id).progress.has_value(); }));
  const Job progressing = listed(job.id);
  EXPECT_EQ(progressing.state, "running");
  EXPECT_EQ(progressing.progress->run_id, "run-7");
  EXPECT_EQ(progressing.outcome, std::nullopt);

  std::ofstream(s() / "go") << "";
  ASSERT_TRUE(ends(job));
  ASSERT_TRUE(vd::test::eventually([&] { return fs::exists(dj::exit_path(s(), job.id)); }));
  const Job done = listed(job.id);
  EXPECT_EQ(done.outcome, "succeeded");
  EXPECT_EQ(done.exit_code, 0);
  EXPECT_EQ(vd::read_file(dj::exit_path(s(), job.id)).value_or(""), "0");

  // The record on disk never changed; the log holds both streams, shown lossily.
  auto disk = dj::read_optional(dj::record_path(s(), job.id));
  ASSERT_TRUE(disk.ok() && *disk);
  EXPECT_EQ(**disk, job);
  auto log = desktop::backend::job_log(s(), job.id);
  ASSERT_TRUE(log.ok()) << log.error().display();
  EXPECT_EQ(*log, "starting\n\xEF\xBF\xBD\xEF\xBF\xBD not text\njob " + job.id + " cancellable=1");
}

TEST_F(Jobs, CancelEndsTheWholeGroupAndOnlyOnce) {
  const Job job = launch("long");
  const int sleeper = worker();

  // Two cancellations at once: one acts, the other is refused; the record stays whole.
  std::optional<vd::Result<Job, desktop::backend::Error>> a, b;
  {
    std::jthread first([&] { a.emplace(desktop::backend::cancel_running_job(s(), job.id)); });
    std::jthread second([&] { b.emplace(desktop::backend::cancel_running_job(s(), job.id)); });
  }
  ASSERT_TRUE(a && b);
  ASSERT_NE(a->ok(), b->ok());
  const auto& refused = a->ok() ? *b : *a;
  EXPECT_EQ(refused.error().display(), "Job is no longer running or is already canceling.");
  EXPECT_TRUE((a->ok() ? **a : **b).cancellation_requested);

  ASSERT_TRUE(ends(job));
  EXPECT_TRUE(vd::test::eventually([&] { return !vd::test::process_alive(sleeper); }));
  ASSERT_TRUE(vd::test::eventually([&] { return fs::exists(dj::exit_path(s(), job.id)); }));
  const Job done = listed(job.id);
  EXPECT_EQ(done.outcome, "canceled");
  EXPECT_EQ(done.exit_code, std::nullopt);
  auto disk = dj::read_optional(dj::record_path(s(), job.id));
  ASSERT_TRUE(disk.ok() && *disk);
  EXPECT_TRUE((*disk)->cancellation_requested);
  EXPECT_EQ(desktop::backend::cancel_running_job(s(), job.id).error().display(),
            "Job is no longer running or is already canceling.");
}

TEST_F(Jobs, AnEngineKilledOutrightEndsUnknown) {
  const Job job = launch("long");
  const int sleeper = worker();
  ASSERT_EQ(::kill(static_cast<pid_t>(job.pid), SIGKILL), 0);
  ASSERT_TRUE(ends(job));
  ASSERT_TRUE(vd::test::eventually([&] { return fs::exists(dj::exit_path(s(), job.id)); }));
  const Job done = listed(job.id);
  EXPECT_EQ(done.outcome, "unknown");
  EXPECT_EQ(done.exit_code, std::nullopt);
  ::kill(sleeper, SIGKILL);
}

TEST_F(Jobs, CancellationRefusals) {
  using desktop::backend::cancel_running_job;
  EXPECT_EQ(cancel_running_job(s(), "abc").error().display(), "Invalid job ID.");
  EXPECT_EQ(cancel_running_job(s(), "").error().display(), "Invalid job ID.");
  EXPECT_EQ(cancel_running_job(s(), "../1").error().display(), "Invalid job ID.");
  EXPECT_EQ(cancel_running_job(s(), "123-4-5").error().display(), "Job not found.");

  const Job relabel = launch("long", dj::Input{dj::Input::Relabel{"run-1", std::nullopt}});
  EXPECT_EQ(cancel_running_job(s(), relabel.id).error().display(), "Only transcription jobs can be canceled.");
  const Job retry = launch("long", dj::Input{dj::Input::Retry{"run-1"}});
  EXPECT_EQ(cancel_running_job(s(), retry.id).error().display(), "Only transcription jobs can be canceled.");

  // A job known only from the older single record is not cancelled.
  auto single = dj::read_optional(dj::record_path(s(), retry.id));
  ASSERT_TRUE(single.ok() && *single);
  Job old = **single;
  old.id = "1-1-1";
  old.input = dj::Input{dj::Input::File{"/a.m4a", "x"}};
  ASSERT_TRUE(dj::write_json(s() / "job.json", old).ok());
  EXPECT_EQ(cancel_running_job(s(), "1-1-1").error().display(), "Job not found.");

  for (const Job& j : {relabel, retry}) {
    ::kill(-static_cast<pid_t>(j.pid), SIGKILL);
    EXPECT_TRUE(vd::test::eventually([&] { return fs::exists(dj::exit_path(s(), j.id)); }));
  }
}

TEST_F(Jobs, AVoiceRelabelGetsTheCancelMarkerAndNoSignal) {
  dj::Input::Relabel relabel{"run-1", dj::RegisteredVoiceTarget{"microphone", {vd::adapters::RelabelSelection::Registration{"Me"}}}};
  const Job job = launch("long", dj::Input{relabel});
  worker();
  auto canceled = desktop::backend::cancel_running_job(s(), job.id);
  ASSERT_TRUE(canceled.ok()) << canceled.error().display();
  EXPECT_TRUE(canceled->cancellation_requested);
  EXPECT_EQ(vd::read_file(s() / (job.id + "-progress.cancel")).value_or(""), "true");
  EXPECT_TRUE(vd::test::process_alive(static_cast<int>(job.pid)));
  ::kill(-static_cast<pid_t>(job.pid), SIGKILL);
  ASSERT_TRUE(ends(job));
  EXPECT_EQ(listed(job.id).outcome, "unknown");
}

TEST_F(Jobs, AProcessOutsideItsOwnGroupIsNotSignalledAndTheFlagIsRolledBack) {
  // A child left in this process's group, recorded as a job.
  const pid_t child = ::fork();
  if (child == 0) {
    ::execl("/bin/sleep", "sleep", "600", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ASSERT_GT(child, 0);
  ASSERT_TRUE(vd::test::eventually([&] {
    auto id = dj::process_identity(child);
    std::error_code ec;
    const auto exe = fs::read_symlink("/proc/" + std::to_string(child) + "/exe", ec);
    return id.ok() && *id && exe.filename() == "sleep";
  }));
  Job job;
  job.id = "1-2-3";
  job.pid = static_cast<uint32_t>(child);
  job.identity = *dj::process_identity(child);
  job.started_at = 1;
  job.input = dj::Input{dj::Input::File{"/a.m4a", "x"}};
  job.log_path = (s() / "1-2-3.log").string();
  job.progress_path = (s() / "1-2-3-progress.json").string();
  job.state = "running";
  fs::create_directories(dj::jobs_folder(s()));
  ASSERT_TRUE(dj::write_json(dj::record_path(s(), job.id), job).ok());

  EXPECT_EQ(desktop::backend::cancel_running_job(s(), job.id).error().display(), "Job process group could not be verified.");
  EXPECT_FALSE((*dj::read_optional(dj::record_path(s(), job.id)))->cancellation_requested);
  EXPECT_TRUE(vd::test::process_alive(child));

  // A record whose identity is not the process's: the process changed.
  job.identity = "Thu Jan 1 00:00:00 1970";
  ASSERT_TRUE(dj::write_json(dj::record_path(s(), job.id), job).ok());
  EXPECT_EQ(desktop::backend::cancel_running_job(s(), job.id).error().display(),
            "Job is no longer running or is already canceling.");
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
}

TEST(ProcessIdentity, MatchesThePsFormAndEndsWithTheProcess) {
  const pid_t child = ::fork();
  if (child == 0) {
    ::execl("/bin/sleep", "sleep", "600", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ASSERT_GT(child, 0);
  for (pid_t pid : {::getpid(), child, pid_t{1}}) {
    vd::Subprocess ps{.argv = {"/bin/ps", "-p", std::to_string(pid), "-o", "lstart="}, .env = {"LC_ALL=C"},
                      .time_limit = std::chrono::seconds(30)};
    auto printed = ps.run();
    ASSERT_TRUE(printed.ok() && printed->succeeded());
    std::istringstream words(printed->stdout_data);
    std::string word, joined;
    while (words >> word) joined += (joined.empty() ? "" : " ") + word;
    auto identity = dj::process_identity(pid);
    ASSERT_TRUE(identity.ok() && *identity);
    EXPECT_EQ(**identity, joined);
  }
  ::kill(child, SIGKILL);
  // A zombie has ended; a reaped process is gone.
  EXPECT_TRUE(vd::test::eventually([&] { return !dj::process_identity(child)->has_value(); }));
  ::waitpid(child, nullptr, 0);
  EXPECT_FALSE(dj::process_identity(child)->has_value());
  EXPECT_FALSE(dj::process_identity(0)->has_value());
}

}  // namespace
