// The interface's job poll of a running desktop: `current_jobs` over a desktop state folder holding 1,000 finished
// jobs (record, exit record, result and progress files each) and 3 running ones (live
// processes, found through /proc), beside one `cat` of the same files. The interface polls
// every 3 s; a poll should stay under 20 ms.
//
//   build/bench/bench_jobs [--benchmark_min_time=2]

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "backend/core/context.hpp"
#include "backend/jobs/jobs_reader.hpp"
#include "backend/jobs/jobs_process.hpp"
#include "backend/core/table.hpp"
#include "common/files.hpp"
#include "common/subprocess.hpp"

namespace {

namespace fs = std::filesystem;
namespace dj = desktop::desktop_job;

constexpr int kFinished = 1000;
constexpr int kLive = 3;

struct Folder {
  std::optional<vd::TemporaryDirectory> dir;
  std::vector<pid_t> live;
  std::vector<std::string> files;  // every job file a poll reads

  fs::path state() const { return dir->path(); }

  void put(const fs::path& path, const std::string& text) {
    if (!vd::write_file_in_place(path, text).ok()) std::abort();
    files.push_back(path.string());
  }

  void add(int n, pid_t pid, std::optional<std::string> identity, bool finished) {
    dj::Job job;
    job.id = std::to_string(1'700'000'000'000ull + static_cast<uint64_t>(n) * 60'000) + "-4242-" + std::to_string(n);
    job.pid = static_cast<uint32_t>(pid);
    job.identity = std::move(identity);
    job.started_at = 1'700'000'000'000ull + static_cast<uint64_t>(n) * 60'000;
    job.input = dj::Input{dj::Input::File{"/home/user/Recordings/meeting-" + std::to_string(n) + ".m4a",
                                          "2026-03-01T10:00:00+09:00"}};
    job.request.emplace();
    job.request->input = job.input;
    job.log_path = (state() / (job.id + ".log")).string();
    job.progress_path = (state() / (job.id + "-progress.json")).string();
    job.state = "running";
    put(dj::record_path(state(), job.id), vd::json::to_pretty(job));
    put(job.progress_path,
        R"({"processing":{"cloud_asr_mode":"quality","requested":"local","transcription_provider":"apple",)"
        R"("summary_provider":"apple","diarization_provider":"community","processing_mode":"local"},)"
        R"("schema_version":1,"run_id":"20260301T100000_000+0900-)" +
            std::to_string(n) +
            R"(-1","sources_total":1,"sources_queue_closed":1,"queued":1,"succeeded":1,"failed":0,"all_queued":true,)"
            R"("cloud_waiting":0,"authentication_waiting":0,"authentication_access_failed":false,"summary_started":true})");
    if (finished) {
      put(dj::exit_path(state(), job.id), "0");
      put(dj::result_path(job.progress_path), R"({"schema_version":1,"process_id":)" + std::to_string(pid) +
                                                   R"(,"run_id":"r","finished_at_unix_ms":1,"exit_code":0,"outcome":"succeeded"})" "\n");
    }
  }

  Folder() {
    auto made = vd::TemporaryDirectory::create("bench-jobs-");
    if (!made) std::abort();
    dir.emplace(std::move(*made));
    if (!vd::create_private_dirs(dj::jobs_folder(state())).ok()) std::abort();
    for (int n = 0; n < kFinished; ++n) add(n, 100000 + n, "Mon Dec 14 14:06:21 2026", true);
    for (int n = 0; n < kLive; ++n) {
      const pid_t child = ::fork();
      if (child == 0) {
        ::setpgid(0, 0);
        ::execl("/bin/sleep", "sleep", "3600", static_cast<char*>(nullptr));
        ::_exit(127);
      }
      live.push_back(child);
      add(kFinished + n, child, *dj::process_identity(child), false);
    }
  }
  ~Folder() {
    for (pid_t pid : live) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
};

Folder& folder() {
  static Folder f;
  return f;
}

void BM_CurrentJobs(benchmark::State& state) {
  Folder& f = folder();
  desktop::backend::Context ctx(f.state(), desktop::backend::Bundle{}, {});
  const auto* command = desktop::backend::find_command("current_jobs");
  // The desktop has polled before: measured are the polls that follow, every 3 s.
  (void)desktop::backend::dispatch(ctx, *command, vd::json::Value(vd::json::Object{}));
  size_t bytes = 0;
  for (auto _ : state) {
    auto answer = desktop::backend::dispatch(ctx, *command, vd::json::Value(vd::json::Object{}));
    if (!answer) {
      state.SkipWithError(answer.error().display().c_str());
      break;
    }
    bytes = answer->to_compact().size();
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["jobs"] = kFinished + kLive;
  state.counters["answer_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_CurrentJobs)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

void BM_JobSnapshotsOnly(benchmark::State& state) {
  Folder& f = folder();
  size_t running = 0;
  for (auto _ : state) {
    auto listing = dj::job_snapshots(f.state());
    if (!listing || listing->jobs.size() != kFinished + kLive) {
      state.SkipWithError("listing failed");
      break;
    }
    running = 0;
    for (const auto& job : listing->jobs) running += job.state == "running";
  }
  state.counters["running"] = static_cast<double>(running);
}
BENCHMARK(BM_JobSnapshotsOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor inside the process: open, read and close of each of the same files, nothing parsed.
void BM_ReadSameFiles(benchmark::State& state) {
  Folder& f = folder();
  char buf[8192];
  for (auto _ : state) {
    size_t total = 0;
    for (const std::string& path : f.files) {
      const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) continue;
      ssize_t n = 0;
      while ((n = ::read(fd, buf, sizeof buf)) > 0) total += static_cast<size_t>(n);
      ::close(fd);
    }
    benchmark::DoNotOptimize(total);
  }
}
BENCHMARK(BM_ReadSameFiles)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor: one `cat` process reading the same files (its start included).
void BM_CatSameFiles(benchmark::State& state) {
  Folder& f = folder();
  vd::Subprocess cat{.argv = {"/bin/cat"}, .env = {"LC_ALL=C"}};
  cat.argv.insert(cat.argv.end(), f.files.begin(), f.files.end());
  for (auto _ : state) {
    auto r = cat.run();
    if (!r || !r->succeeded()) {
      state.SkipWithError("cat failed");
      break;
    }
    benchmark::DoNotOptimize(r->stdout_data.size());
  }
  state.counters["files"] = static_cast<double>(f.files.size());
}
BENCHMARK(BM_CatSameFiles)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
