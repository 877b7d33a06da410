// The built engine stopped by SIGINT, SIGTERM or SIGHUP, sent to its process group as a terminal
// (or its closing) or the desktop's job cancel does, at several instants of its long commands: as soon as it can see a
// signal, while the on-device language check runs, while a speaker worker works. Each stop ends
// with status 130 and the command's text of what it kept; the workers it started are ended and
// its private temporary folder is left empty. The workers of the test runtime (the diarizer and
// the speaker embedder) never answer: they note their process id and wait.

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "common/json.hpp"
#include "e2e/stalled_workers.hpp"
#include "support/cancelled_job.hpp"
#include "support/eventually.hpp"
#include "support/saved_run.hpp"

namespace {

namespace fs = std::filesystem;

using vd::test::run_tool;

vd::json::Value parse(const std::string& text) {
  auto v = vd::json::parse(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? *v : vd::json::Value();
}

std::string str(const vd::json::Value& v, std::string_view key) {
  const vd::json::Value* found = v.find(key);
  return found && found->as_string() ? *found->as_string() : std::string("<missing>");
}

std::string message_of(const std::string& answer) {
  const vd::json::Value v = parse(answer);
  const vd::json::Value* error = v.find("error");
  return error ? str(*error, "message") : std::string("<no error>");
}

// True once `pid` blocks or catches both SIGINT and SIGTERM: from then on a stop reaches the
// engine's own handling instead of ending a process that is still starting.
bool sees_stop_signals(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  unsigned long long blocked = 0, caught = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("SigBlk:", 0) == 0) blocked = std::stoull(line.substr(7), nullptr, 16);
    if (line.rfind("SigCgt:", 0) == 0) caught = std::stoull(line.substr(7), nullptr, 16);
  }
  const unsigned long long both = (1ull << (SIGINT - 1)) | (1ull << (SIGTERM - 1));
  return ((blocked | caught) & both) == both;
}

constexpr const char* kRecordedAt = "2026-03-01T10:00:00+09:00";

class Stops : public vd::e2e::StalledWorkers {
 protected:
  // One runtime whose diarizer stalls (the embedder is the checkout's own), one whose embedder does.
  static void SetUpTestSuite() { make_suite({"community_diarizer.py", "speaker_embedder.py"}); }
  static void TearDownTestSuite() { remove_suite(); }
  std::vector<std::string> settings() const override { return {"VIDUZA_DAZO_DIARIZATION_PROVIDER=community"}; }

  std::vector<std::string> environment(const std::string& stalling = "community_diarizer.py") const {
    return StalledWorkers::environment(stalling);
  }

  vd::SubprocessResult engine(std::vector<std::string> args) {
    args.insert(args.begin(), {VD_ENGINE_BINARY, "--config", config().string()});
    vd::Subprocess p{.argv = args, .env = environment(), .working_dir = home(), .time_limit = std::chrono::minutes(5)};
    auto r = p.run();
    EXPECT_TRUE(r.ok());
    return r.ok() ? *r : vd::SubprocessResult{};
  }

  std::vector<std::string> transcribe_args() const {
    return {"transcribe", "--audio-file", speech().string(), "--recorded-at", kRecordedAt, "--processing-location",
            "local", "--transcription-language", "en", "--json"};
  }

  // The engine run with `args` (and the runtime whose `stalling` worker never answers), sent
  // `signal` (to its process group) once `ready` holds for its process id; the test fails when it
  // ended before. Without `ready` (`at_once`), the engine starts with `signal` already pending
  // and blocked, so it arrives the moment the engine takes stop signals, however quick the command.
  // With `make_stdin`, the engine's standard input is a pipe that stays open until it returns.
  vd::SubprocessResult stopped(std::vector<std::string> args, const std::function<bool(int)>& ready, int signal,
                               const std::string& stalling = "community_diarizer.py",
                               std::function<std::string()> make_stdin = {}) {
    args.insert(args.begin(), {VD_ENGINE_BINARY, "--config", config().string()});
    if (!ready) {
      // A blocked signal stays pending across exec, and exec keeps the signal mask.
      args.insert(args.begin(), {"/usr/bin/python3.11", "-c",
                                 "import os, signal, sys\n"
                                 "s = int(sys.argv[1])\n"
                                 "signal.pthread_sigmask(signal.SIG_BLOCK, {s})\n"
                                 "os.kill(os.getpid(), s)\n"
                                 "os.execv(sys.argv[2], sys.argv[2:])\n",
                                 std::to_string(signal)});
    }
    vd::Subprocess p{.argv = args, .env = environment(stalling), .working_dir = home(),
                     .make_stdin = std::move(make_stdin), .time_limit = std::chrono::minutes(5),
                     .on_started = [&](int started) { pid_ = started; }};
    std::atomic<int>& pid = pid_;
    pid = 0;
    vd::e2e::BackgroundRun run([&] {
      auto r = p.run();
      EXPECT_TRUE(r.ok());
      return r.ok() ? *r : vd::SubprocessResult{};
    });
    if (ready) {
      const bool reached = vd::test::eventually([&] { return run.done() || (pid.load() > 0 && ready(pid.load())); },
                                                std::chrono::minutes(3), std::chrono::milliseconds(2));
      EXPECT_TRUE(reached && !run.done()) << "ended before the stop: " << run.result().stdout_data
                                          << run.result().stderr_data;
    }
    // A stop goes to the process group, as a terminal sends it; SIGKILL to the engine alone, as
    // `kill -9` or the out-of-memory killer sends it.
    if (ready && !run.done()) {
      EXPECT_EQ(::kill(signal == SIGKILL ? pid.load() : -pid.load(), signal), 0);
    }
    while (!run.done()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return run.result();
  }

  // The process ids of `pid`'s children.
  static std::vector<int> children_of(int pid) {
    std::vector<int> out;
    std::error_code ec;
    for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::ifstream in(it->path() / "stat");
      std::string line;
      if (!std::getline(in, line) || line.rfind(')') == std::string::npos) continue;
      std::istringstream fields(line.substr(line.rfind(')') + 2));
      std::string state;
      int parent = 0;
      if (fields >> state >> parent && parent == pid) out.push_back(std::stoi(name));
    }
    return out;
  }

  // Instants to stop at.
  static inline const std::function<bool(int)> at_once{};
  bool in_language_check(int pid) const { return has_temporary_folder("viduza-dazo-local-models-", pid); }
  bool in_diarizer(int pid) const { return has_temporary_folder("viduza-dazo-diarizer-", pid); }
  static bool worker_started(int) { return !fs::is_empty(started()); }

  bool has_temporary_folder(const std::string& family, int pid) const {
    const std::string prefix = family + std::to_string(pid) + "-";
    std::error_code ec;
    for (fs::directory_iterator it(tmp(), ec), end; !ec && it != end; it.increment(ec))
      if (it->path().filename().string().rfind(prefix, 0) == 0) return true;
    return false;
  }

  // What a stop must leave: status 130, no temporary folder, no worker still running.
  void expect_stopped_cleanly(const vd::SubprocessResult& r) {
    EXPECT_TRUE(r.exited) << r.status_text() << "\n" << r.stderr_data;
    EXPECT_EQ(r.exit_code, 130) << r.stdout_data << r.stderr_data;
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(tmp())) left.push_back(e.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{});
    for (const auto& e : fs::directory_iterator(started())) {
      const std::string name = e.path().filename().string();
      const int worker = std::stoi(name.substr(name.rfind('-') + 1));
      EXPECT_TRUE(vd::test::eventually([&] { return !vd::test::process_alive(worker); }, std::chrono::seconds(20)))
          << name << " outlived the stopped engine";
      ::kill(worker, SIGKILL);
      fs::remove(e.path());
    }
  }

  // What a command wrote to standard error but its log lines ("[info] ..."), which tell the
  // progress it made before the stop.
  static std::string said(const std::string& stderr_data) {
    std::string out;
    std::istringstream lines(stderr_data);
    for (std::string line; std::getline(lines, line);)
      if (line.rfind("[", 0) != 0) out += line + "\n";
    return out;
  }

  std::vector<fs::path> run_folders() const {
    std::vector<fs::path> out;
    for (const char* root : {"s", "a"}) {
      std::error_code ec;
      for (fs::directory_iterator it(home() / root / "runs", ec), end; !ec && it != end; it.increment(ec))
        out.push_back(it->path());
    }
    return out;
  }

  // A run stopped while its capture was diarized: saved with that capture as a failed part.
  std::string run_with_a_failed_part() {
    const auto r = stopped(transcribe_args(), [&](int pid) { return in_diarizer(pid); }, SIGTERM);
    expect_stopped_cleanly(r);
    const std::string run_id = str(parse(r.stdout_data), "run_id");
    EXPECT_EQ(message_of(r.stdout_data),
              "The transcription was cancelled; the parts it did not transcribe are saved as failed parts, and "
              "`zozovezor transcript retry-failed " +
                  run_id + "` finishes the conversation.");
    return run_id;
  }

  std::string listed_status(const std::string& run_id) {
    const auto list = engine({"transcript", "list", "--json"});
    const vd::json::Value listed = parse(list.stdout_data);
    const vd::json::Value* entries = listed.find("entries");
    if (entries == nullptr || entries->as_array() == nullptr) return "<no list>: " + list.stdout_data + list.stderr_data;
    for (const auto& entry : *entries->as_array())
      if (str(entry, "run_id") == run_id) return str(entry, "status");
    return "<not listed>";
  }

  std::atomic<int> pid_{0};  // the engine run by `stopped`
};

TEST_F(Stops, ATranscriptionStoppedBeforeItsFirstCaptureKeepsNothing) {
  for (const int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE("as soon as it sees signals, signal " + std::to_string(signal));
    const auto r = stopped(transcribe_args(), at_once, signal);
    expect_stopped_cleanly(r);
    EXPECT_EQ(message_of(r.stdout_data), "The transcription was cancelled; nothing was saved.");
    EXPECT_EQ(run_folders(), std::vector<fs::path>{});
  }
  // While the on-device helper answers the language check (or, on a machine slow to poll,
  // anywhere after it): the helper ends with the engine, and whatever of the run was begun says
  // so in the answer.
  for (const int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE("in the language check, signal " + std::to_string(signal));
    const auto r =
        stopped(transcribe_args(), [&](int pid) { return in_language_check(pid) || in_diarizer(pid); }, signal);
    expect_stopped_cleanly(r);
    const std::string run_id = str(parse(r.stdout_data), "run_id");
    if (run_folders().empty()) {
      EXPECT_EQ(message_of(r.stdout_data), "The transcription was cancelled; nothing was saved.");
    } else {
      EXPECT_NE(message_of(r.stdout_data).find("transcript retry-failed " + run_id), std::string::npos)
          << r.stdout_data;
      for (const auto& run : run_folders()) fs::remove_all(run);
    }
  }
}

TEST_F(Stops, ARetryStoppedAtAnyInstantKeepsItsFailedPartsToRetry) {
  const std::string run_id = run_with_a_failed_part();
  ASSERT_NE(run_id, "<missing>");
  const std::vector<std::string> retry = {"transcript", "retry-failed", run_id};
  for (const int signal : {SIGINT, SIGTERM}) {
    for (const auto& [name, ready] : std::vector<std::pair<const char*, std::function<bool(int)>>>{
             {"as soon as it sees signals", at_once}, {"while the diarizer works", [&](int pid) { return in_diarizer(pid); }}}) {
      SCOPED_TRACE(std::string(name) + ", signal " + std::to_string(signal));
      const auto r = stopped(retry, ready, signal);
      expect_stopped_cleanly(r);
      EXPECT_NE(r.stderr_data.find("The retry was cancelled; the parts it recovered are saved, and `zozovezor "
                                   "transcript retry-failed " +
                                   run_id + "` finishes the conversation.\n"),
                std::string::npos)
          << r.stderr_data;
      EXPECT_EQ(listed_status(run_id), "failed");
    }
  }
}

TEST_F(Stops, OtherLongCommandsStopWithTheirText) {
  const fs::path sample = work_->path() / "speech.wav";
  const std::string run_id = "20250314T093000_000+0900-4242-1";
  vd::test::SavedRun saved(home() / "s", home() / "a", run_id);
  saved.write();
  using Instants = std::vector<std::pair<const char*, std::function<bool(int)>>>;
  const Instants at_once_or_in_worker = {{"as soon as it sees signals", at_once}, {"while its worker works", worker_started}};
  struct Case {
    std::vector<std::string> args;
    const char* stalling;
    Instants instants;
    const char* text;
  };
  const Case cases[] = {
      {{"speaker", "add", "alice", "--display-name", "Alice", sample.string(), "0", "--sample-duration-ms", "2500"},
       "speaker_embedder.py",
       at_once_or_in_worker,
       "The speaker registration was cancelled; the registered speakers are unchanged.\n"},
      {{"relabel", run_id, "--microphone-max-speakers", "2", "--application-no-diarization"},
       "community_diarizer.py",
       at_once_or_in_worker,
       "The relabel was cancelled; the transcript keeps its text, with the speakers relabelled as far as the "
       "relabel got.\n"},
      {{"config", "local-models", "--language", "en"},
       "community_diarizer.py",
       {{"as soon as it sees signals", at_once}},
       "The check was cancelled; nothing was changed.\n"},
  };
  const std::string transcript_before = vd::e2e::slurp(saved.run_dir() / "transcript.jsonl");
  for (const Case& c : cases) {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
      for (const auto& [name, ready] : c.instants) {
        SCOPED_TRACE(c.args[0] + ", " + name + ", signal " + std::to_string(signal));
        const auto r = stopped(c.args, ready, signal, c.stalling);
        expect_stopped_cleanly(r);
        // Only the stop's own text: not the failure the stop caused in a worker.
        EXPECT_EQ(said(r.stderr_data), c.text) << r.stderr_data;
      }
    }
  }
  EXPECT_FALSE(fs::exists(home() / "a" / "speakers" / "alice.wav"));
  EXPECT_EQ(vd::e2e::slurp(saved.run_dir() / "transcript.jsonl"), transcript_before);
}

// The engine killed outright while its worker works: it cannot end its workers itself, and every
// child it had started ends with it instead of running on as an orphan.
TEST_F(Stops, WorkersEndWithAKilledEngine) {
  const fs::path sample = work_->path() / "speech.wav";
  struct Case {
    std::vector<std::string> args;
    const char* stalling;
  };
  const Case cases[] = {
      {transcribe_args(), "community_diarizer.py"},
      {{"speaker", "add", "alice", "--display-name", "Alice", sample.string(), "0", "--sample-duration-ms", "2500"},
       "speaker_embedder.py"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " with a stalling " + c.stalling);
    std::vector<int> children;
    const auto r = stopped(
        c.args,
        [&](int pid) {
          if (!worker_started(pid)) return false;
          children = children_of(pid);
          return !children.empty();
        },
        SIGKILL, c.stalling);
    EXPECT_FALSE(r.exited) << r.status_text();
    EXPECT_EQ(r.signal, SIGKILL);
    for (const auto& e : fs::directory_iterator(started())) {
      const std::string name = e.path().filename().string();
      children.push_back(std::stoi(name.substr(name.rfind('-') + 1)));
      fs::remove(e.path());
    }
    for (const int child : children) {
      EXPECT_TRUE(vd::test::eventually([&] { return !vd::test::process_alive(child); }))
          << "process " << child << " outlived the killed engine";
      ::kill(child, SIGKILL);
    }
  }
}

// The commands that ask the speaker embedder, stopped while it works, and the commands that only
// read or that write in one step, stopped as soon as they see signals: each says what it kept.
TEST_F(Stops, EveryCommandStopsWithWhatItKept) {
  const std::string run_id = "20250314T093000_000+0900-4242-1";
  vd::test::SavedRun saved(home() / "s", home() / "a", run_id);
  saved.write();
  saved.write_voice_library();
  // Where each microphone capture's audio lies, so that an utterance can be cut from it.
  for (const int capture : {1, 2}) {
    const std::string name = "capture-00000" + std::to_string(capture);
    vd::test::SavedRun::put(saved.source_dir("microphone") / "captures" / (name + ".audio.json"),
                            R"({"capture_start_ms":)" + std::to_string((capture - 1) * 10000) +
                                R"(,"duration_ms":10000,"relative_path":"runs/)" + run_id +
                                "/sources/microphone/audios/" + name + ".wav\"}");
  }
  // Two utterances: a short one to match or correct, and a long one to register a voice from.
  const auto at = [](std::uint64_t ms) { return std::to_string(vd::test::SavedRun::kStart + ms); };
  vd::test::SavedRun::put(saved.run_dir() / "transcript.jsonl",
                          R"({"source":"microphone","speaker_id":"SPEAKER_00","start_ms":)" + at(0) + R"(,"end_ms":)" +
                              at(4000) + R"(,"text":"good morning everyone"})" + "\n" +
                              R"({"source":"microphone","speaker_id":"UNKNOWN_1","start_ms":)" + at(10000) +
                              R"(,"end_ms":)" + at(18000) + R"(,"text":"next topic is the budget"})" + "\n");
  vd::test::SavedRun::put(
      saved.source_dir("microphone") / "captures/capture-000002.json",
      R"({"capture_start_ms":10000,"source_audio":{"audio_id":"x","relative_path":"x","content_type":"audio/wav"},)"
      R"("text":"next topic is the budget","segments":[)"
      R"({"speaker_id":"UNKNOWN_1","start_ms":0,"end_ms":8000,"text":"next topic is the budget"}]})");
  const std::string utterance = R"({"source":"microphone","start_ms":)" + std::to_string(vd::test::SavedRun::kStart) +
                                R"(,"end_ms":)" + std::to_string(vd::test::SavedRun::kStart + 4000) +
                                R"(,"previous_speaker_id":"SPEAKER_00")";
  const std::string request = R"({"display_name":"Guest","origin":{"run_id":")" + run_id +
                              R"(","source":"microphone","sample_start_in_run_ms":11000,"sample_duration_ms":6000}})";
  // The plan of a relabel of the microphone by the registered voice, as the desktop confirms it.
  const auto inspected = engine({"transcript", "relabel-registered", run_id, "microphone", "alice"});
  ASSERT_EQ(inspected.exit_code, 0) << inspected.stdout_data << inspected.stderr_data;
  const std::string plan = inspected.stdout_data.substr(0, inspected.stdout_data.size() - 1);
  using Instants = std::vector<std::pair<const char*, std::function<bool(int)>>>;
  const Instants at_once_only = {{"as soon as it sees signals", at_once}};
  const Instants at_once_or_in_worker = {{"as soon as it sees signals", at_once}, {"while its worker works", worker_started}};
  struct Case {
    std::vector<std::string> args;
    Instants instants;
    const char* text;
  };
  const Case cases[] = {
      {{"transcript", "relabel-registered", run_id, "microphone", "alice", "--expected-plan", plan},
       at_once_only,
       "The relabel was cancelled; the conversation is unchanged.\n"},
      {{"transcript", "speaker-matches", run_id, "--target-json", utterance + "}"},
       at_once_or_in_worker,
       "The speaker matching was cancelled; nothing was changed.\n"},
      {{"transcript", "correct-speaker", run_id, "--correction-json", utterance + R"(,"speaker_id":"alice"})",
        "--whole-conversation"},
       at_once_or_in_worker,
       "The speaker correction was cancelled; the conversation is unchanged.\n"},
      {{"speaker", "register-candidate", "--request-json", request},
       at_once_or_in_worker,
       "The speaker registration was cancelled; the registered speakers are unchanged.\n"},
      {{"speaker", "candidates", run_id}, at_once_only, "The candidate search was cancelled; nothing was changed.\n"},
      {{"transcript", "retime", run_id}, at_once_only, "The retiming was cancelled; nothing was changed.\n"},
      {{"doctor"}, at_once_only, "The check was cancelled; nothing was changed.\n"},
      {{"transcript", "list", "--json"}, at_once_only, "The command was cancelled; nothing was changed.\n"},
      // A one-step write that a stop cannot cut short says that it finished.
      {{"transcript", "rename", run_id, "Renamed"}, at_once_only, "The command was cancelled after it had finished.\n"},
  };
  const std::string transcript_before = vd::e2e::slurp(saved.run_dir() / "transcript.jsonl");
  for (const Case& c : cases) {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
      for (const auto& [name, ready] : c.instants) {
        SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : "") + ", " + name + ", signal " + std::to_string(signal));
        const auto r = stopped(c.args, ready, signal, "speaker_embedder.py");
        expect_stopped_cleanly(r);
        EXPECT_EQ(said(r.stderr_data), c.text) << r.stdout_data << r.stderr_data;
      }
    }
  }
  EXPECT_EQ(vd::e2e::slurp(saved.run_dir() / "transcript.jsonl"), transcript_before);
  EXPECT_FALSE(fs::exists(home() / "a" / "speakers" / "person_1.wav"));
}

// A command reading its request from standard input ends on a stop though the input never
// comes: it does not wait for the writer to close it.
TEST_F(Stops, ACommandWaitingForItsInputStopsWithoutIt) {
  bool ended_while_waiting = false;
  const auto r = stopped({"name-proposal"}, sees_stop_signals, SIGINT, "community_diarizer.py", [&] {
    vd::test::eventually([&] { return pid_.load() > 0; }, std::chrono::seconds(20));
    ended_while_waiting =
        vd::test::eventually([&] { return !vd::test::process_alive(pid_.load()); }, std::chrono::seconds(20));
    return std::string();
  });
  EXPECT_TRUE(ended_while_waiting);
  expect_stopped_cleanly(r);
  EXPECT_NE(r.stderr_data.find("The command was cancelled; nothing was changed.\n"), std::string::npos)
      << r.stdout_data << r.stderr_data;
}

}  // namespace
