// Desktop jobs end to end: jobs started through the backend from a connection, followed,
// read and cancelled through the headless probe, as the interface does with no window. A real
// engine transcribes an imported espeak-ng M4A on the device; a stub engine stands in where
// a job must run long or be killed.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "backend/jobs/jobs_commands.hpp"
#include "common/files.hpp"
#include "common/json.hpp"
#include "common/subprocess.hpp"
#include "support/cancelled_job.hpp"
#include "support/eventually.hpp"
#include "support/run_tool.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
namespace dj = desktop::desktop_job;
using vd::json::Value;

constexpr const char* kLongStub = R"(#!/bin/sh
while [ $# -gt 0 ]; do
  if [ "$1" = --progress-json ]; then progress=$2; fi
  shift
done
dir=$(dirname "$progress")
printf 'working\n'
sleep 600 &
echo $! > "$dir/worker.pid.tmp"
mv "$dir/worker.pid.tmp" "$dir/worker.pid"
wait
)";

const Value& at(const Value& v, std::string_view key) {
  static const Value null;
  const Value* found = v.find(key);
  return found ? *found : null;
}
std::string str(const Value& v) { return v.as_string() ? *v.as_string() : std::string("<not a string>"); }

class DesktopJobs : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(state());
    // No engine connection is needed to follow jobs.
    std::ofstream(state() / "connection.json") << "null";
    std::ofstream(home() / "engine.env") << "VIDUZA_DAZO_STORAGE_ROOT=" << (home() / "s").string() << "\n"
                                         << "VIDUZA_DAZO_AUDIO_STORAGE_ROOT=" << (home() / "a").string() << "\n"
                                         << "VIDUZA_DAZO_RECORDING_ROOT=" << (home() / "r").string() << "\n";
    // A registered voice, so that a fixed speaker passes the settings check.
    fs::create_directories(home() / "a" / "speakers");
    fs::create_directories(home() / "s" / "speakers");
    std::ofstream(home() / "a" / "speakers" / "Me.wav") << "RIFF";
    std::ofstream(home() / "s" / "speakers" / "Me.embedding.json") << R"({"speaker_id":"Me","model":"m","vector":[1]})";
  }

  std::vector<std::string> environment() const {
    return {"HOME=" + home().string(), "XDG_DATA_HOME=" + (home() / "data").string(),
            "XDG_CACHE_HOME=" + (home() / "cache").string(), "XDG_STATE_HOME=" + (home() / "xstate").string(),
            "XDG_CONFIG_HOME=" + (home() / "config").string(), "PATH=/usr/bin:/bin"};
  }

  // A job of `program` with `args`, started as the launch commands do.
  dj::Job launch(const std::string& program, std::vector<std::string> args, dj::Input input) {
    desktop::backend::Context ctx(state(), desktop::backend::Bundle{}, environment());
    desktop::backend::Connection c;
    c.cli_path = program;
    c.config_path = (home() / "engine.env").string();
    c.working_directory = home().string();
    auto job = desktop::backend::launch_job(ctx, c, args, std::move(input), std::nullopt);
    EXPECT_TRUE(job.ok()) << (job.ok() ? "" : job.error().display());
    return job.ok() ? *job : dj::Job{};
  }

  vd::SubprocessResult probe(const std::string& command, const std::string& args = "") {
    std::vector<std::string> argv{VD_PROBE_BINARY, command};
    if (!args.empty()) argv.push_back(args);
    auto env = environment();
    env.push_back("VIDUZA_DAZO_DESKTOP_STATE_DIR=" + state().string());
    vd::Subprocess p{.argv = argv, .env = env, .time_limit = std::chrono::seconds(60)};
    auto r = p.run();
    EXPECT_TRUE(r.ok());
    return r.ok() ? *r : vd::SubprocessResult{};
  }
  // The job as `current_jobs` lists it (null when it is not listed).
  Value listed(const std::string& id, std::string* stderr_text = nullptr) {
    auto r = probe("current_jobs");
    EXPECT_EQ(r.exit_code, 0) << r.stderr_data;
    if (stderr_text) *stderr_text = r.stderr_data;
    auto list = vd::json::parse(r.stdout_data);
    EXPECT_TRUE(list.ok() && list->is_array()) << r.stdout_data;
    if (list.ok() && list->is_array()) {
      for (const Value& job : *list->as_array())
        if (str(at(job, "id")) == id) return job;
    }
    return Value();
  }
  bool ends(const std::string& id) {
    return vd::test::eventually([&] { return str(at(listed(id), "state")) == "exited"; }, std::chrono::minutes(3),
                                std::chrono::milliseconds(200));
  }

  fs::path home() const { return dir_.path(); }
  fs::path state() const { return home() / "desktop-state"; }
  vd::test::TempDir dir_;
};

TEST_F(DesktopJobs, AnImportedM4aIsTranscribedAsAJobFollowedThroughTheProbe) {
  if (!fs::exists("/usr/bin/ffmpeg") || !fs::exists("/usr/bin/espeak-ng")) GTEST_SKIP() << "ffmpeg or espeak-ng missing";
  const fs::path wav = home() / "speech.wav";
  const fs::path m4a = home() / "speech.m4a";
  vd::test::run_tool({"/usr/bin/espeak-ng", "-v", "en", "-w", wav.string(),
                      "The quarterly review starts at nine. Please bring the budget figures. "
                      "We will go through the plan for the spring and the new office."});
  vd::test::run_tool({"/usr/bin/ffmpeg", "-nostdin", "-v", "error", "-y", "-i", wav.string(), "-c:a", "aac", "-b:a",
                      "96k", m4a.string()});

  const dj::Job job = launch(VD_ENGINE_BINARY,
                             {"transcribe", "--audio-file", m4a.string(), "--recorded-at", "2026-03-01T10:00:00+09:00",
                              "--processing-location", "local", "--transcription-language", "en",
                              "--microphone-fixed-speaker", "Me", "--json"},
                             dj::Input{dj::Input::File{m4a.string(), "2026-03-01T10:00:00+09:00"}});
  ASSERT_EQ(job.state, "running");
  EXPECT_EQ(::getpgid(static_cast<pid_t>(job.pid)), static_cast<pid_t>(job.pid));

  // Held still once its first progress is out, the engine is seen running with that progress.
  const bool progressed = vd::test::eventually([&] { return fs::exists(job.progress_path); }, std::chrono::minutes(2),
                                               std::chrono::milliseconds(5));
  ASSERT_TRUE(progressed);
  ASSERT_EQ(::kill(-static_cast<pid_t>(job.pid), SIGSTOP), 0);
  const Value running = listed(job.id);
  ::kill(-static_cast<pid_t>(job.pid), SIGCONT);
  EXPECT_EQ(str(at(running, "state")), "running") << running.to_compact();
  EXPECT_TRUE(at(running, "progress").is_object()) << running.to_compact();
  EXPECT_TRUE(at(running, "outcome").is_null());

  ASSERT_TRUE(ends(job.id));
  const Value done = listed(job.id);
  EXPECT_EQ(str(at(done, "outcome")), "succeeded") << done.to_compact();
  EXPECT_EQ(at(done, "exit_code"), Value(0));
  const std::string run_id = str(at(at(done, "progress"), "run_id"));
  EXPECT_FALSE(run_id.empty()) << done.to_compact();
  EXPECT_EQ(str(at(at(done, "input"), "kind")), "file");

  auto log = probe("job_log", R"({"id":")" + job.id + R"("})");
  ASSERT_EQ(log.exit_code, 0) << log.stderr_data;
  auto text = vd::json::parse(log.stdout_data);
  ASSERT_TRUE(text.ok() && text->is_string()) << log.stdout_data;
  EXPECT_NE(text->as_string()->find(run_id), std::string::npos) << *text->as_string();

  // A torn record beside it is reported and passed over; the job is still listed.
  std::ofstream(state() / "jobs" / "99-1-1.json") << R"({"id":"99-1-1","pid":)";
  std::string report;
  EXPECT_EQ(str(at(listed(job.id, &report), "outcome")), "succeeded");
  EXPECT_NE(report.find("Skipped job file"), std::string::npos) << report;
  EXPECT_NE(report.find("99-1-1.json"), std::string::npos) << report;
  EXPECT_EQ(probe("job_log", R"({"id":")" + job.id + R"("})").exit_code, 0);

  // The state folder's job files are private.
  struct stat st {};
  ASSERT_EQ(::stat((state() / "jobs").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  for (const fs::path& file : {dj::record_path(state(), job.id), fs::path(job.log_path), dj::exit_path(state(), job.id)}) {
    ASSERT_EQ(::stat(file.c_str(), &st), 0) << file;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << file;
  }
}

class DesktopLongJobs : public DesktopJobs {
 protected:
  void SetUp() override {
    DesktopJobs::SetUp();
    std::ofstream(stub()) << kLongStub;
    ::chmod(stub().c_str(), 0755);
  }
  int worker() {
    int pid = 0;
    EXPECT_TRUE(vd::test::eventually([&] {
      auto text = vd::read_file(state() / "worker.pid");
      if (text.ok() && !text->empty()) pid = std::stoi(*text);
      return pid > 0;
    }));
    return pid;
  }
  fs::path stub() const { return home() / "long-engine"; }
};

// A real engine's transcription cancelled through the probe as soon as the engine can see a
// signal, while it starts: the engine answers the desktop's SIGTERM itself, so the job ends
// canceled with exit code 130 and its log says what was kept, true of what the storage holds;
// its temporary folders are gone.
TEST_F(DesktopJobs, ARealTranscriptionCancelledWhileItStartsExits130SaysWhatItKeptAndLeavesNoFolder) {
  if (!fs::exists("/usr/bin/ffmpeg") || !fs::exists("/usr/bin/espeak-ng")) GTEST_SKIP() << "ffmpeg or espeak-ng missing";
  const fs::path wav = home() / "speech.wav";
  const fs::path m4a = home() / "speech.m4a";
  vd::test::run_tool({"/usr/bin/espeak-ng", "-v", "en", "-w", wav.string(), "The quarterly review starts at nine."});
  // The sentence said 120 times (over four minutes): the transcription must still be running when the
  // cancel lands, however fast this machine recognises it and however slowly the probe starts.
  vd::test::run_tool({"/usr/bin/ffmpeg", "-nostdin", "-v", "error", "-y", "-stream_loop", "119", "-i", wav.string(),
                      "-c:a", "aac", "-b:a", "96k", m4a.string()});
  const dj::Job job = launch(VD_ENGINE_BINARY,
                             {"transcribe", "--audio-file", m4a.string(), "--recorded-at", "2026-03-01T10:00:00+09:00",
                              "--processing-location", "local", "--transcription-language", "en",
                              "--microphone-fixed-speaker", "Me", "--json"},
                             dj::Input{dj::Input::File{m4a.string(), "2026-03-01T10:00:00+09:00"}});
  ASSERT_EQ(job.state, "running");
  // The engine holds SIGTERM from its first instant and catches it once the command is known; a
  // signal before that would end a process that is not yet the engine.
  const auto sees_stop_signals = [&] {
    std::ifstream in("/proc/" + std::to_string(job.pid) + "/status");
    unsigned long long taken = 0;
    for (std::string line; std::getline(in, line);)
      if (line.rfind("SigBlk:", 0) == 0 || line.rfind("SigCgt:", 0) == 0) taken |= std::stoull(line.substr(7), nullptr, 16);
    return (taken & (1ull << (SIGTERM - 1))) != 0;
  };
  ASSERT_TRUE(vd::test::eventually(sees_stop_signals, std::chrono::minutes(1), std::chrono::milliseconds(1)));
  auto canceled = probe("cancel_job", R"({"id":")" + job.id + R"("})");
  ASSERT_EQ(canceled.exit_code, 0) << canceled.stderr_data << probe("job_log", R"({"id":")" + job.id + R"("})").stdout_data;

  ASSERT_TRUE(ends(job.id));
  const Value done = listed(job.id);
  EXPECT_EQ(str(at(done, "outcome")), "canceled") << done.to_compact();
  EXPECT_EQ(at(done, "exit_code"), Value(130)) << done.to_compact();
  auto log = probe("job_log", R"({"id":")" + job.id + R"("})");
  // How far the run got before the cancel landed depends on the machine; what the log says must
  // be true of what the storage holds.
  std::vector<std::string> saved;  // the runs under the text root
  if (fs::is_directory(home() / "s" / "runs"))
    for (const auto& e : fs::directory_iterator(home() / "s" / "runs")) saved.push_back(e.path().filename().string());
  const std::string& said = log.stdout_data;
  if (said.find("The transcription was cancelled; nothing was saved.") != std::string::npos) {
    EXPECT_TRUE(saved.empty()) << said;
  } else if (said.find("saved as failed parts") != std::string::npos) {
    ASSERT_EQ(saved.size(), 1u) << said;
    EXPECT_NE(said.find("`zozovezor transcript retry-failed " + saved[0] + "`"), std::string::npos) << said;
  } else {
    EXPECT_NE(said.find("The transcription was cancelled after its transcript was saved."), std::string::npos) << said;
    EXPECT_EQ(saved.size(), 1u) << said;
  }
  // The job's environment names no TMPDIR: the engine's folders go to /tmp.
  const std::string own = "-" + std::to_string(job.pid) + "-";
  for (const auto& e : fs::directory_iterator("/tmp")) {
    const std::string name = e.path().filename().string();
    EXPECT_FALSE(name.rfind("viduza-dazo-", 0) == 0 && name.find(own) != std::string::npos) << name;
  }
}

TEST_F(DesktopLongJobs, CancelThroughTheProbeEndsTheWholeGroupAsCanceled) {
  const dj::Job job = launch(stub().string(), {"transcribe"}, dj::Input{dj::Input::Recording{1000, 2000}});
  const int sleeper = worker();
  EXPECT_EQ(str(at(listed(job.id), "state")), "running");

  auto canceled = probe("cancel_job", R"({"id":")" + job.id + R"("})");
  ASSERT_EQ(canceled.exit_code, 0) << canceled.stderr_data;
  const auto answer = vd::json::parse(canceled.stdout_data);
  ASSERT_TRUE(answer.ok());
  EXPECT_EQ(at(*answer, "cancellation_requested"), Value(true));

  ASSERT_TRUE(ends(job.id));
  EXPECT_TRUE(vd::test::eventually([&] { return !vd::test::process_alive(sleeper); }));
  EXPECT_TRUE(vd::test::eventually([&] { return fs::exists(dj::exit_path(state(), job.id)); }));
  const Value done = listed(job.id);
  EXPECT_EQ(str(at(done, "outcome")), "canceled") << done.to_compact();
  EXPECT_TRUE(at(done, "exit_code").is_null());

  auto again = probe("cancel_job", R"({"id":")" + job.id + R"("})");
  EXPECT_EQ(again.exit_code, 1);
  EXPECT_EQ(again.stderr_data, "Job is no longer running or is already canceling.\n");
  auto bad = probe("cancel_job", R"({"id":"abc"})");
  EXPECT_EQ(bad.stderr_data, "Invalid job ID.\n");
}

TEST_F(DesktopLongJobs, AnEngineKilledWithSigkillEndsUnknown) {
  const dj::Job job = launch(stub().string(), {"transcribe"}, dj::Input{dj::Input::Recording{1000, 2000}});
  const int sleeper = worker();
  ASSERT_EQ(::kill(static_cast<pid_t>(job.pid), SIGKILL), 0);
  ASSERT_TRUE(ends(job.id));
  EXPECT_TRUE(vd::test::eventually([&] { return fs::exists(dj::exit_path(state(), job.id)); }));
  const Value done = listed(job.id);
  EXPECT_EQ(str(at(done, "outcome")), "unknown") << done.to_compact();
  EXPECT_TRUE(at(done, "exit_code").is_null());
  auto log = probe("job_log", R"({"id":")" + job.id + R"("})");
  EXPECT_EQ(log.stdout_data, "\"working\"\n");
  ::kill(sleeper, SIGKILL);
}

// An engine that answers a start's queries and whose job ends at once.
constexpr const char* kQuickStub = R"(#!/bin/sh
case "$*" in
  *"config show"*) printf '{"transcription_provider":"apple","summary_provider":"apple","diarization_provider":"community"}\n' ;;
  *local-models*) printf '{"speech":{"state":"ready"},"summary":{"state":"ready"},"diarization":{"state":"ready"},"identification":{"state":"ready"}}\n' ;;
  *--dry-run*) printf '{"status":"preview"}\n' ;;
esac
)";

TEST_F(DesktopJobs, AProbeWhoseJobEndsAtOnceStillExitsCleanly) {
  // The job's watcher wakes while the probe is ending and must leave alone what the ending process
  // tears down; each start gives the two one brief chance to meet, so there are many.
  const fs::path engine = home() / "quick-engine";
  std::ofstream(engine) << kQuickStub;
  ::chmod(engine.c_str(), 0755);
  std::ofstream(state() / "connection.json") << R"({"managed":false,"cli_path":")" << engine.string()
                                             << R"(","config_path":")" << (home() / "engine.env").string() << "\"}";
  const std::string args =
      R"({"request":{"settings":{"processing_location":"local","pipeline":"default","keywords":[],)"
      R"("microphone":{"mode":"plain"},"applications":[]},"input":{"kind":"file","path":"/tmp/talk.m4a",)"
      R"("recorded_at":"2026-03-01T10:00:00+09:00"},"language_overrides":{}}})";
  for (int i = 0; i < 40; ++i) {
    fs::remove_all(state() / "jobs");
    const auto r = probe("start_transcription", args);
    ASSERT_TRUE(r.exited && r.exit_code == 0)
        << "start " << i << " ended with " << r.exit_code << ", signal " << r.signal << ": " << r.stderr_data;
    const auto job = vd::json::parse(r.stdout_data);
    ASSERT_TRUE(job.ok()) << r.stdout_data;
    EXPECT_TRUE(at(*job, "id").as_string()) << r.stdout_data;
  }
}

}  // namespace
