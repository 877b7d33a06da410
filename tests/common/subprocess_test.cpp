#include "common/subprocess.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/eventually.hpp"
#include "support/temp_dir.hpp"

namespace vd {
namespace {

using namespace std::chrono_literals;

const std::vector<std::string> kPathEnv = {"PATH=/usr/bin:/bin"};

SubprocessResult run_ok(const Subprocess& p) {
  auto r = p.run();
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().text);
  return r.ok() ? *r : SubprocessResult{};
}

// True when `pid` is gone or a zombie (its new parent may not reap it promptly).
bool ended(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  auto close_paren = line.rfind(')');
  return close_paren != std::string::npos && line.size() > close_paren + 2 && line[close_paren + 2] == 'Z';
}

// True once `pid` is gone or a zombie.
bool process_ends(int pid) {
  for (int i = 0; i < 200; ++i) {
    if (ended(pid)) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

Subprocess shell(const std::string& script) {
  return Subprocess{.argv = {"/bin/sh", "-c", script}, .env = kPathEnv};
}

TEST(Subprocess, ReportsExitCodeAndSeparateStreams) {
  auto r = run_ok(shell("printf out; printf err >&2; exit 3"));
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.signal, 0);
  EXPECT_FALSE(r.timed_out);
  EXPECT_FALSE(r.succeeded());
  EXPECT_EQ(r.stdout_data, "out");
  EXPECT_EQ(r.stderr_data, "err");

  auto ok = run_ok(Subprocess{.argv = {"/bin/true"}});
  EXPECT_TRUE(ok.succeeded());
}

TEST(Subprocess, DrainsLargeOutputOnBothStreamsWithoutDeadlock) {
  // stderr is filled first: a reader that waits on stdout alone would block forever.
  auto r = run_ok(shell(
      "head -c 1048576 /dev/zero | tr '\\0' e >&2; head -c 1048576 /dev/zero | tr '\\0' o; "
      "head -c 1048576 /dev/zero | tr '\\0' E >&2"));
  EXPECT_TRUE(r.succeeded());
  EXPECT_EQ(r.stdout_data, std::string(1 << 20, 'o'));
  EXPECT_EQ(r.stderr_data, std::string(1 << 20, 'e') + std::string(1 << 20, 'E'));
}

TEST(Subprocess, KeepsOnlyTheFirstBytesOfEachOutputButReadsToTheEnd) {
  Subprocess p = shell("printf abcdef; head -c 4194304 /dev/zero | tr '\\0' e >&2; printf tail >&2; exit 4");
  p.kept_output_bytes = 4;
  auto r = run_ok(p);
  EXPECT_EQ(r.exit_code, 4);  // the child was not blocked on a full pipe
  EXPECT_EQ(r.stdout_data, "abcd");
  EXPECT_EQ(r.stderr_data, "eeee");
}

TEST(Subprocess, FeedsLargeStdinWhileReadingOutput) {
  std::string input;
  for (int i = 0; i < (3 << 20); ++i) input += static_cast<char>('a' + i % 26);
  Subprocess p{.argv = {"/bin/cat"}, .stdin_data = input};
  auto r = run_ok(p);
  EXPECT_TRUE(r.succeeded());
  EXPECT_EQ(r.stdout_data.size(), input.size());
  EXPECT_TRUE(r.stdout_data == input);

  auto empty = run_ok(Subprocess{.argv = {"/bin/cat"}, .stdin_data = std::string()});
  EXPECT_TRUE(empty.succeeded());
  EXPECT_EQ(empty.stdout_data, "");

  auto no_stdin = run_ok(Subprocess{.argv = {"/bin/cat"}});
  EXPECT_TRUE(no_stdin.succeeded()) << "stdin must be /dev/null, not our own";
}

TEST(Subprocess, ChildThatIgnoresStdinDoesNotBreakTheParent) {
  Subprocess p{.argv = {"/bin/true"}, .stdin_data = std::string(4 << 20, 'x')};
  auto r = run_ok(p);
  EXPECT_TRUE(r.succeeded());
  EXPECT_EQ(r.stdin_error, EPIPE) << "the caller learns its input was cut short";

  auto whole = run_ok(Subprocess{.argv = {"/bin/cat"}, .stdin_data = std::string(1 << 20, 'y')});
  EXPECT_EQ(whole.stdin_error, 0);
}

TEST(Subprocess, InputMadeAfterTheChildStartedIsFedWhole) {
  int started = 0;
  Subprocess p{.argv = {"/usr/bin/wc", "-c"}};
  p.on_started = [&](int pid) { started = pid; };
  p.make_stdin = [&] {
    EXPECT_NE(started, 0) << "made before the child started";
    return std::string(3 << 20, 'z');
  };
  auto r = run_ok(p);
  EXPECT_EQ(r.stdout_data, std::to_string(3 << 20) + "\n");

  p.make_stdin = [] { return std::string(); };
  EXPECT_EQ(run_ok(p).stdout_data, "0\n");
}

// The process group of the shell that prints its own /proc stat line.
long group_of_child(const SubprocessResult& r) {
  const auto close_paren = r.stdout_data.rfind(')');
  if (close_paren == std::string::npos) return -1;
  // After ") ": state, ppid, pgrp.
  std::istringstream fields(r.stdout_data.substr(close_paren + 2));
  std::string state;
  long ppid = 0, pgrp = 0;
  fields >> state >> ppid >> pgrp;
  return pgrp;
}

TEST(Subprocess, ChildMayStayInOurProcessGroupAndIsThenKilledAlone) {
  Subprocess own = shell("cat /proc/$$/stat");
  auto separate = run_ok(own);
  EXPECT_NE(group_of_child(separate), static_cast<long>(::getpgrp()));

  Subprocess shared = shell("cat /proc/$$/stat");
  shared.own_process_group = false;
  EXPECT_EQ(group_of_child(run_ok(shared)), static_cast<long>(::getpgrp()));

  // A time limit must then signal the child only: this test process shares the group.
  Subprocess hang = shell("exec sleep 30");
  hang.own_process_group = false;
  hang.time_limit = 200ms;
  auto r = run_ok(hang);
  EXPECT_TRUE(r.timed_out);
  EXPECT_EQ(r.signal, SIGKILL);
}

TEST(Subprocess, StandardErrorCanGoToAFile) {
  test::TempDir dir;
  const auto log = dir.path() / "stderr.log";
  { std::ofstream(log) << "stale text that must not survive\n"; }
  Subprocess p = shell("echo out; echo err >&2; exit 3");
  p.stderr_path = log;
  auto r = run_ok(p);
  EXPECT_EQ(r.stdout_data, "out\n");
  EXPECT_EQ(r.stderr_data, "");
  std::ifstream in(log);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "err\n");
  EXPECT_EQ(r.exit_code, 3);

  p.discard_output = true;
  auto quiet = run_ok(p);
  EXPECT_EQ(quiet.stdout_data, "");
}

TEST(Subprocess, EnvironmentIsExactlyWhatWasPassed) {
  ASSERT_EQ(::setenv("VD_PARENT_ONLY", "leak", 1), 0);
  auto r = run_ok(Subprocess{.argv = {"/usr/bin/env"}, .env = {"A=1", "B=two words", "C="}});
  ::unsetenv("VD_PARENT_ONLY");
  EXPECT_EQ(r.stdout_data, "A=1\nB=two words\nC=\n");

  auto none = run_ok(Subprocess{.argv = {"/usr/bin/env"}});
  EXPECT_EQ(none.stdout_data, "");
}

TEST(Subprocess, ArgumentsArePassedVerbatimWithoutShell) {
  auto r = run_ok(Subprocess{.argv = {"/usr/bin/printf", "%s|", "$(id)", "a b", "*", ";rm -rf x", ""}});
  EXPECT_EQ(r.stdout_data, "$(id)|a b|*|;rm -rf x||");
}

TEST(Subprocess, TimeLimitKillsTheWholeProcessGroup) {
  // The background sleep keeps the output pipes open after the shell is gone, so only killing
  // the group ends the run on time.
  auto start = std::chrono::steady_clock::now();
  Subprocess p = shell("sleep 30 & echo $!; exec sleep 30");
  p.time_limit = 300ms;
  auto r = run_ok(p);
  auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(r.timed_out);
  EXPECT_FALSE(r.exited);
  EXPECT_EQ(r.signal, SIGKILL);
  EXPECT_FALSE(r.succeeded());
  EXPECT_LT(elapsed, 10s);

  // Output written before the kill is kept: here, the background child's pid.
  ASSERT_FALSE(r.stdout_data.empty());
  const int background = std::stoi(r.stdout_data);
  EXPECT_TRUE(process_ends(background)) << "background child survived the time limit";

  Subprocess quick = shell("echo done");
  quick.time_limit = 10s;
  auto q = run_ok(quick);
  EXPECT_FALSE(q.timed_out);
  EXPECT_TRUE(q.succeeded());
}

TEST(Subprocess, TimeLimitAppliesAfterChildClosesItsOutput) {
  Subprocess p = shell("exec >/dev/null 2>&1; sleep 30");
  p.time_limit = 200ms;
  auto r = run_ok(p);
  EXPECT_TRUE(r.timed_out);
  EXPECT_EQ(r.signal, SIGKILL);
}

TEST(Subprocess, ChildGetsDefaultSignalDispositions) {
  // An ignored SIGTERM here would otherwise be inherited across exec.
  auto old = ::signal(SIGTERM, SIG_IGN);
  auto r = run_ok(shell("kill -TERM $$; sleep 5"));
  ::signal(SIGTERM, old);
  EXPECT_FALSE(r.exited);
  EXPECT_EQ(r.signal, SIGTERM);
}

TEST(Subprocess, ChildSeesOnlyStandardDescriptors) {
  int leaky = ::open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
  ASSERT_GE(leaky, 3);
  auto r = run_ok(Subprocess{.argv = {"/bin/ls", "/proc/self/fd"}});
  ::close(leaky);
  // ls itself holds fd 3 for the listing.
  EXPECT_EQ(r.stdout_data, "0\n1\n2\n3\n");
}

TEST(Subprocess, RunsInWorkingDirectory) {
  test::TempDir dir;
  auto r = run_ok(Subprocess{.argv = {"/bin/pwd"}, .working_dir = dir.path()});
  EXPECT_EQ(r.stdout_data, dir.path().string() + "\n");

  auto missing = Subprocess{.argv = {"/bin/pwd"}, .working_dir = dir.path() / "gone"}.run();
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind, SubprocessError::Kind::spawn_failed);
  EXPECT_EQ(missing.error().code, ENOENT);
}

TEST(Subprocess, SpawnFailuresAreErrors) {
  test::TempDir dir;
  const auto not_executable = dir.path() / "data.txt";
  ASSERT_EQ(::close(::open(not_executable.c_str(), O_CREAT | O_WRONLY, 0644)), 0);

  struct Case {
    std::string program;
    int code;
  };
  const Case cases[] = {
      {"/nonexistent/viduza-tool", ENOENT},
      {not_executable.string(), EACCES},
      {dir.path().string(), EACCES},
  };
  for (const auto& c : cases) {
    auto r = Subprocess{.argv = {c.program}}.run();
    ASSERT_FALSE(r.ok()) << c.program;
    EXPECT_EQ(r.error().kind, SubprocessError::Kind::spawn_failed) << c.program;
    EXPECT_EQ(r.error().code, c.code) << c.program;
    EXPECT_NE(r.error().text.find(c.program), std::string::npos) << r.error().text;
    // A released child reports the same failure to start, from the process that tried to run it.
    auto released = Subprocess{.argv = {c.program}}.start_released();
    ASSERT_FALSE(released.ok()) << c.program;
    EXPECT_EQ(released.error().kind, SubprocessError::Kind::spawn_failed) << c.program;
    EXPECT_EQ(released.error().code, c.code) << c.program;
  }
}

// A released child runs on after the call, in a session of its own, adopted by another parent,
// with /dev/null for its standard streams and without the API keys.
TEST(Subprocess, AReleasedChildIsLetGo) {
  test::TempDir dir;
  const auto stat = dir.path() / "stat";
  const auto release = dir.path() / "release";
  const auto ended = dir.path() / "ended";
  const std::string script = "cat /proc/$$/stat > '" + stat.string() + "'.part; readlink /proc/$$/fd/0 /proc/$$/fd/2 >> '" +
                             stat.string() + "'.part; env >> '" + stat.string() + "'.part; mv '" + stat.string() +
                             "'.part '" + stat.string() + "'; while [ ! -e '" + release.string() +
                             "' ]; do sleep 0.05; done; : > '" + ended.string() + "'";
  auto started = Subprocess{.argv = {"/bin/sh", "-c", script}, .env = {"PATH=/usr/bin:/bin", "OPENAI_API_KEY=secret"}}
                     .start_released();
  ASSERT_TRUE(started.ok()) << started.error().text;
  ASSERT_TRUE(test::eventually([&] { return std::filesystem::exists(stat); }));
  std::ifstream in(stat);
  std::string pid, comm, state, ppid, pgrp, session;
  in >> pid >> comm >> state >> ppid >> pgrp >> session;
  const std::string rest{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  EXPECT_NE(ppid, std::to_string(::getpid()));
  EXPECT_EQ(session, pid);
  EXPECT_NE(rest.find("\n/dev/null\n/dev/null\n"), std::string::npos) << rest;
  EXPECT_EQ(rest.find("OPENAI_API_KEY"), std::string::npos) << rest;
  EXPECT_FALSE(std::filesystem::exists(ended));
  std::ofstream(release).close();
  EXPECT_TRUE(test::eventually([&] { return std::filesystem::exists(ended); }));
}

TEST(Subprocess, ChildNeverReceivesTheApiKeys) {
  // Set in this process, inherited as its whole environment, and also passed by hand: none of
  // the keys and tokens reaches the child, while the rest of the environment does.
  ::setenv("OPENAI_API_KEY", "sk-openai-secret", 1);
  ::setenv("PYANNOTE_API_KEY", "pyannote-secret", 1);
  ::setenv("RIVIREZO_API_KEY", "rivirezo-secret", 1);
  ::setenv("HF_TOKEN", "hf-secret", 1);
  ::setenv("HUGGING_FACE_HUB_TOKEN", "hub-secret", 1);
  ::setenv("VD_SUBPROCESS_TEST_KEPT", "kept value", 1);
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  env.push_back("OPENAI_API_KEY=passed-by-hand");
  env.push_back("OPENAI_API_KEY_NOT=similar name");
  auto r = run_ok(Subprocess{.argv = {"/usr/bin/env"}, .env = env});
  ::unsetenv("OPENAI_API_KEY");
  ::unsetenv("PYANNOTE_API_KEY");
  ::unsetenv("RIVIREZO_API_KEY");
  ::unsetenv("HF_TOKEN");
  ::unsetenv("HUGGING_FACE_HUB_TOKEN");
  ::unsetenv("VD_SUBPROCESS_TEST_KEPT");

  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.stdout_data.find("secret"), std::string::npos) << r.stdout_data;
  EXPECT_EQ(r.stdout_data.find("passed-by-hand"), std::string::npos) << r.stdout_data;
  EXPECT_EQ(r.stdout_data.find("_API_KEY="), std::string::npos) << r.stdout_data;
  EXPECT_EQ(r.stdout_data.find("TOKEN="), std::string::npos) << r.stdout_data;
  EXPECT_NE(r.stdout_data.find("\nVD_SUBPROCESS_TEST_KEPT=kept value\n"), std::string::npos) << r.stdout_data;
  EXPECT_NE(r.stdout_data.find("\nOPENAI_API_KEY_NOT=similar name\n"), std::string::npos) << r.stdout_data;

  // Starting the engine itself as a user would passes them on.
  auto engine_like = run_ok(Subprocess{.argv = {"/usr/bin/env"}, .env = {"OPENAI_API_KEY=for-the-engine"},
                                       .pass_api_keys = true});
  EXPECT_EQ(engine_like.stdout_data, "OPENAI_API_KEY=for-the-engine\n");
}

TEST(Subprocess, CancelKillsTheRunningChild) {
  std::atomic<bool> stop{false};
  int started = 0;
  Subprocess p = shell("exec sleep 30");
  p.cancel = [&] { return stop.load(); };
  p.on_started = [&](int pid) { started = pid; };
  std::jthread setter([&] {
    std::this_thread::sleep_for(200ms);
    stop = true;
  });
  auto r = run_ok(p);
  EXPECT_TRUE(r.cancelled);
  EXPECT_FALSE(r.succeeded());
  EXPECT_EQ(r.signal, SIGKILL);
  EXPECT_TRUE(process_ends(started));

  // A child that finishes first is not cancelled.
  Subprocess quick = shell("exit 3");
  quick.cancel = [] { return false; };
  auto done = run_ok(quick);
  EXPECT_FALSE(done.cancelled);
  EXPECT_EQ(done.exit_code, 3);
}

// A kept child answers line after line in one process; a request it never answers in time, or
// one it ends on, fails and leaves it killed, and so does destroying it.
TEST(LineChild, AnswersLineAfterLineInOneProcessUntilItFails) {
  const Subprocess p = shell(
      "while read -r line; do case $line in hang) sleep 30;; quit) exit 0;; *) echo \"$$ $line\";; esac; done");
  auto started = LineChild::start(p);
  ASSERT_TRUE(started.ok()) << started.error().text;
  LineChild child = std::move(started).value();
  auto first = child.ask("one", 60s);
  ASSERT_TRUE(first.ok()) << first.error().text;
  const int pid = std::stoi(*first);
  EXPECT_EQ(*first, std::to_string(pid) + " one");
  auto second = child.ask("two words", 60s);
  ASSERT_TRUE(second.ok()) << second.error().text;
  EXPECT_EQ(*second, std::to_string(pid) + " two words");

  auto hung = child.ask("hang", 300ms);
  ASSERT_FALSE(hung.ok());
  EXPECT_EQ(hung.error().code, ETIMEDOUT);
  EXPECT_FALSE(child.running());
  EXPECT_TRUE(process_ends(pid));
  EXPECT_FALSE(child.ask("three", 60s).ok());

  LineChild quitting = std::move(LineChild::start(p)).value();
  auto ended = quitting.ask("quit", 60s);
  ASSERT_FALSE(ended.ok());
  EXPECT_EQ(ended.error().code, EPIPE);
  EXPECT_FALSE(quitting.running());

  int kept_pid = 0;
  {
    LineChild kept = std::move(LineChild::start(p)).value();
    auto answer = kept.ask("x", 60s);
    ASSERT_TRUE(answer.ok()) << answer.error().text;
    kept_pid = std::stoi(*answer);
  }
  EXPECT_TRUE(process_ends(kept_pid)) << "a destroyed child kept running";

  // A payload larger than the pipe follows its line whole; a child that stops reading it runs
  // out of time while it is written.
  LineChild counting = std::move(LineChild::start(shell(
      "while read -r n; do if [ \"$n\" = stall ]; then sleep 30; fi; head -c \"$n\" | wc -c; done"))).value();
  const std::vector<std::uint8_t> payload(3'000'000, 7);
  for (int i = 0; i < 2; ++i) {
    auto counted = counting.ask(std::to_string(payload.size()), 60s, payload);
    ASSERT_TRUE(counted.ok()) << counted.error().text;
    EXPECT_EQ(*counted, "3000000");
  }
  auto stalled = counting.ask("stall", 300ms, payload);
  ASSERT_FALSE(stalled.ok());
  EXPECT_EQ(stalled.error().code, ETIMEDOUT);
  EXPECT_FALSE(counting.running());

  auto missing = LineChild::start(Subprocess{.argv = {"/nonexistent/worker"}, .env = kPathEnv});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind, SubprocessError::Kind::spawn_failed);
}

// A kept child started by a thread that has ended runs on: the end of this process, not of the
// thread that asked for it, ends it.
TEST(LineChild, OutlivesTheThreadThatStartedIt) {
  std::optional<LineChild> kept;
  int thread_id = 0;
  std::thread([&] {
    thread_id = static_cast<int>(::gettid());
    auto started = LineChild::start(shell("while read -r line; do echo \"$$ $line\"; done"));
    if (started.ok()) kept.emplace(std::move(started).value());
  }).join();
  ASSERT_TRUE(kept.has_value());
  const auto task = "/proc/self/task/" + std::to_string(thread_id);
  ASSERT_TRUE(test::eventually([&] { return !std::filesystem::exists(task); }));
  auto answer = kept->ask("still here", 60s);
  ASSERT_TRUE(answer.ok()) << answer.error().text;
  EXPECT_NE(answer->find(" still here"), std::string::npos) << *answer;
}

// Writes the shell's own process id to `file` in one step.
std::string note_pid(const std::filesystem::path& file) {
  return "echo $$ > '" + file.string() + ".part'; mv '" + file.string() + ".part' '" + file.string() + "'; ";
}

int read_pid(const std::filesystem::path& file) {
  std::ifstream in(file);
  int pid = 0;
  in >> pid;
  return pid;
}

// A process killed outright (SIGKILL: no chance to end its children itself). The children it
// waits for or keeps to ask end with it, whichever of its threads started them, a thread that has
// already ended included; the children it starts to run on without it (a recorder, a browser) stay.
TEST(Subprocess, ChildrenEndWithAKilledParentUnlessMeantToOutliveIt) {
  namespace fs = std::filesystem;
  test::TempDir dir;
  const fs::path d = dir.path();
  const fs::path release = d / "release";
  const std::string stays_until_released =
      "while [ ! -e '" + release.string() + "' ]; do sleep 0.05; done; : > \"$0.ended\"";
  const std::vector<std::string> ending = {"waited-main", "waited-thread", "kept-main", "kept-thread"};
  const std::vector<std::string> staying = {"detached", "released"};
  auto line_child = [&](const std::string& name) {
    return shell(note_pid(d / name) + "while read -r line; do echo ok; done");
  };

  const pid_t parent = ::fork();
  ASSERT_GE(parent, 0);
  if (parent == 0) {
    // The parent: only plain calls from here, no test assertions; any failure shows as a missing file.
    auto kept_main = LineChild::start(line_child("kept-main"));
    std::optional<LineChild> kept_thread;
    int thread_id = 0;
    std::thread([&] {
      thread_id = static_cast<int>(::gettid());
      auto started = LineChild::start(line_child("kept-thread"));
      if (started.ok()) kept_thread.emplace(std::move(started).value());
    }).join();
    const auto task = "/proc/self/task/" + std::to_string(thread_id);
    while (std::filesystem::exists(task)) std::this_thread::sleep_for(10ms);
    if (kept_thread && kept_thread->ask("x", 60s).ok()) std::ofstream(d / "kept-thread.answered").close();
    std::thread([&] { (void)shell(note_pid(d / "waited-thread") + "exec sleep 600").run(); }).detach();
    const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    (void)Subprocess{.argv = {"/bin/sh", "-c", note_pid(d / "detached") + stays_until_released,
                              (d / "detached").string()},
                     .env = kPathEnv}
        .spawn_detached(null_fd);
    (void)Subprocess{.argv = {"/bin/sh", "-c", note_pid(d / "released") + stays_until_released,
                              (d / "released").string()},
                     .env = kPathEnv}
        .start_released();
    (void)shell(note_pid(d / "waited-main") + "exec sleep 600").run();
    ::_exit(kept_main.ok() ? 0 : 1);
  }

  std::vector<std::string> expected = ending;
  expected.insert(expected.end(), staying.begin(), staying.end());
  expected.push_back("kept-thread.answered");
  const bool all_started = test::eventually(
      [&] {
        return std::all_of(expected.begin(), expected.end(), [&](const auto& name) { return fs::exists(d / name); });
      },
      60s);
  ::kill(parent, SIGKILL);
  int status = 0;
  while (::waitpid(parent, &status, 0) < 0 && errno == EINTR) {
  }
  std::ofstream(release).close();
  for (const auto& name : ending) {
    const int pid = read_pid(d / name);
    if (pid <= 0) continue;
    EXPECT_TRUE(test::eventually([&] { return ended(pid); })) << name << " outlived its killed parent";
    ::kill(pid, SIGKILL);
  }
  ASSERT_TRUE(all_started) << "the parent did not start all of its children";
  for (const auto& name : staying) {
    EXPECT_TRUE(test::eventually([&] { return fs::exists(d / (name + ".ended")); }))
        << name << " did not outlive its killed parent";
  }
}

TEST(Subprocess, DiscardedOutputAndStatusTexts) {
  Subprocess p = shell("echo out; echo err >&2; exit 2");
  p.discard_output = true;
  auto r = run_ok(p);
  EXPECT_EQ(r.stdout_data, "");
  EXPECT_EQ(r.stderr_data, "");
  EXPECT_EQ(r.status_text(), "exit status: 2");
  EXPECT_EQ(run_ok(shell("kill -9 $$")).status_text(), "signal: 9 (SIGKILL)");
}

TEST(Subprocess, RejectsMalformedRequests) {
  using namespace std::string_literals;
  const Subprocess cases[] = {
      Subprocess{},
      Subprocess{.argv = {"sh", "-c", "true"}},  // no PATH search
      Subprocess{.argv = {"/bin/echo", "a\0b"s}},
      Subprocess{.argv = {"/bin/true"}, .env = {"NOEQUALS"}},
      Subprocess{.argv = {"/bin/true"}, .env = {"=value"}},
  };
  for (const auto& c : cases) {
    auto r = c.run();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, SubprocessError::Kind::invalid_request) << r.error().text;
  }
}

}  // namespace
}  // namespace vd
