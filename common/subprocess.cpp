#include "common/subprocess.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "common/files.hpp"
#include "common/stop_request.hpp"

namespace vd {

namespace {

bool withheld(std::string_view entry) {
  const std::string_view name = entry.substr(0, entry.find('='));
  for (const char* key : kChildWithheldVariables) {
    if (name == key) return true;
  }
  return false;
}

using Clock = std::chrono::steady_clock;

SubprocessError make_error(SubprocessError::Kind kind, int code, std::string text) {
  SubprocessError e;
  e.kind = kind;
  e.code = code;
  e.text = std::move(text);
  return e;
}

void close_fd(int& fd) {
  if (fd >= 0) {
    ::close(fd);
    fd = -1;
  }
}

// Owns the descriptors of one run so that every exit path closes them.
struct Fds {
  int in[2] = {-1, -1};
  int out[2] = {-1, -1};
  int err[2] = {-1, -1};
  int pidfd = -1;
  ~Fds() {
    for (int* fd : {&in[0], &in[1], &out[0], &out[1], &err[0], &err[1], &pidfd}) close_fd(*fd);
  }
};

// A close-on-exec pipe whose ends are never 0, 1 or 2, so the child's dup2 calls cannot clash
// even when this process runs with some standard descriptors closed.
bool make_pipe(int fds[2]) {
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  for (int i = 0; i < 2; ++i) {
    if (fds[i] < 3) {
      int moved = ::fcntl(fds[i], F_DUPFD_CLOEXEC, 3);
      int saved = errno;
      ::close(fds[i]);
      fds[i] = moved;
      if (moved < 0) {
        errno = saved;
        return false;
      }
    }
  }
  return true;
}

bool set_nonblocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// Blocks SIGPIPE in this thread while stdin is fed, so a child that stops reading gives EPIPE
// instead of killing us; a SIGPIPE raised meanwhile is consumed before the mask is restored.
class SigpipeBlock {
 public:
  SigpipeBlock() {
    sigemptyset(&set_);
    sigaddset(&set_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &set_, &old_);
    sigset_t pending;
    sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
  }
  ~SigpipeBlock() {
    if (!was_pending_) {
      sigset_t pending;
      sigpending(&pending);
      if (sigismember(&pending, SIGPIPE) == 1) {
        timespec zero{};
        while (sigtimedwait(&set_, nullptr, &zero) < 0 && errno == EINTR) {
        }
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  SigpipeBlock(const SigpipeBlock&) = delete;
  SigpipeBlock& operator=(const SigpipeBlock&) = delete;

 private:
  sigset_t set_{};
  sigset_t old_{};
  bool was_pending_ = false;
};

// Reads what is available, keeping at most `keep` bytes in `sink` and dropping the rest;
// closes `fd` at end of stream. Returns false on a read error.
bool drain(int& fd, std::string& sink, std::size_t keep) {
  char buf[64 * 1024];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      const std::size_t room = sink.size() < keep ? keep - sink.size() : 0;
      sink.append(buf, std::min(room, static_cast<std::size_t>(n)));
      continue;
    }
    if (n == 0) {
      close_fd(fd);
      return true;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
    return false;
  }
}

void kill_and_reap(pid_t pid, bool group, bool& reaped, int& status) {
  ::kill(group ? -pid : pid, SIGKILL);
  while (!reaped) {
    pid_t r = ::waitpid(pid, &status, 0);
    if (r == pid || (r < 0 && errno != EINTR)) reaped = true;
  }
}

// The request's own faults (no program, NUL bytes, a bad environment entry, a missing working
// folder), found before anything is started.
Result<void, SubprocessError> check_request(const Subprocess& p) {
  using Kind = SubprocessError::Kind;
  if (p.argv.empty()) return fail(make_error(Kind::invalid_request, EINVAL, "no program given"));
  for (const auto& a : p.argv) {
    if (a.find('\0') != std::string::npos) {
      return fail(make_error(Kind::invalid_request, EINVAL, "argument contains a NUL byte"));
    }
  }
  if (p.argv[0].find('/') == std::string::npos) {
    return fail(make_error(Kind::invalid_request, EINVAL,
                           "program must be given as a path: " + p.argv[0]));
  }
  for (const auto& e : p.env) {
    auto eq = e.find('=');
    if (eq == std::string::npos || eq == 0 || e.find('\0') != std::string::npos) {
      return fail(make_error(Kind::invalid_request, EINVAL,
                             "malformed environment entry (expected KEY=VALUE)"));
    }
  }
  if (p.working_dir) {
    struct stat st {};
    int code = 0;
    if (::stat(p.working_dir->c_str(), &st) != 0) {
      code = errno;
    } else if (!S_ISDIR(st.st_mode)) {
      code = ENOTDIR;
    }
    if (code != 0) {
      return fail(make_error(Kind::spawn_failed, code,
                             "cannot start " + p.argv[0] + ": working directory " +
                                 p.working_dir->native() + ": " + errno_text(code)));
    }
  }

  return {};
}

// How the child gets one standard descriptor: a copy of `from`, or `path` opened with `flags`.
struct ChildStream {
  int from = -1;
  const char* path = nullptr;
  int flags = 0;
  mode_t mode = 0;
};

// The signal a child that ends with this process receives when it dies: the engine's workers
// and the engine itself (when the desktop runs it) take it as a stop and clean up behind them.
constexpr int kParentDeathSignal = SIGTERM;

// Everything the child does between its start and its program, prepared before the start: the
// child shares this process's memory until the program runs, so it only makes system calls.
struct ChildPlan {
  ChildStream streams[3];
  const char* working_dir = nullptr;
  bool own_group = true;
  // The child gets `kParentDeathSignal` when this process dies.
  bool ends_with_parent = false;
  pid_t parent = 0;  // this process, recorded before the start
  long open_max = 1024;
  const char* program = nullptr;
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  int error = 0;  // set by the child when it cannot run the program
};

[[noreturn]] void child_failed(ChildPlan& plan, int error) {
  plan.error = error;
  ::_exit(127);
}

// The child, from its start to its program. Signals stay blocked until every handler has been
// reset: a handler of this process must never run in the child, which shares its memory.
int child_main(void* arg) {
  ChildPlan& plan = *static_cast<ChildPlan*>(arg);
  if (plan.ends_with_parent) {
    if (::prctl(PR_SET_PDEATHSIG, kParentDeathSignal) != 0) child_failed(plan, errno);
    // The parent died before the request took effect: the signal will never come, so end here.
    if (::getppid() != plan.parent) ::_exit(127);
  }
  struct sigaction standard {};
  standard.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig != SIGKILL && sig != SIGSTOP) ::sigaction(sig, &standard, nullptr);
  }
  if (plan.own_group && ::setpgid(0, 0) != 0) child_failed(plan, errno);
  for (int target = 0; target < 3; ++target) {
    const ChildStream& stream = plan.streams[target];
    int fd = stream.from;
    if (stream.path != nullptr) {
      fd = ::open(stream.path, stream.flags, stream.mode);
      if (fd < 0) child_failed(plan, errno);
    }
    if (fd == target) {
      if (::fcntl(fd, F_SETFD, 0) != 0) child_failed(plan, errno);
      continue;
    }
    if (::dup2(fd, target) < 0) child_failed(plan, errno);
    if (stream.path != nullptr) ::close(fd);
  }
  if (::syscall(SYS_close_range, 3U, ~0U, 0U) != 0) {
    for (int fd = 3; fd < plan.open_max; ++fd) ::close(fd);
  }
  if (plan.working_dir != nullptr && ::chdir(plan.working_dir) != 0) child_failed(plan, errno);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execve(plan.program, plan.argv, plan.envp);
  child_failed(plan, errno);
}

// Starts the child of `plan` on the calling thread, which is its parent, and returns once the
// child runs its program or has failed to (the error is then in `plan.error`, the child reaped).
// The child borrows this process's memory until then (as posix_spawn does), so a large process
// starts children as cheaply as a small one.
Result<pid_t, int> start_child(ChildPlan& plan) {
  constexpr std::size_t kStackBytes = 256 * 1024;
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  void* stack = ::mmap(nullptr, kStackBytes + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK,
                       -1, 0);
  if (stack == MAP_FAILED) return fail(errno);
  ::mprotect(stack, page, PROT_NONE);  // a guard below the stack
  sigset_t all;
  sigset_t old;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &old);
  plan.parent = ::getpid();
  plan.error = 0;
  const pid_t pid = ::clone(child_main, static_cast<char*>(stack) + page + kStackBytes, CLONE_VM | CLONE_VFORK | SIGCHLD,
                            &plan);
  const int clone_error = errno;
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ::munmap(stack, kStackBytes + page);
  if (pid < 0) return fail(clone_error);
  if (plan.error != 0) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return fail(plan.error);
  }
  return pid;
}

// The thread that starts every kept child ending with this process. The kernel sends the
// parent-death signal when the child's parent THREAD ends, not the process, and a child may
// outlive the thread that asked for it (a kept worker of a pool filled by a short-lived thread);
// this thread lives as long as the process, so the signal follows the process's death alone.
// It blocks every signal, so process signals reach the other threads. Its state is never freed:
// the thread may still wait on it while the process exits.
class Spawner {
 public:
  // The process's spawner, started on first use; an error when its thread cannot be made.
  static Result<Spawner*, int> get() {
    std::call_once(fork_handlers_once_, [] {
      ::pthread_atfork([] { creating_.lock(); }, [] { creating_.unlock(); },
                       [] {
                         current_.store(nullptr);
                         creating_.unlock();
                       });
    });
    if (Spawner* s = current_.load()) return s;
    const std::lock_guard lock(creating_);
    if (Spawner* s = current_.load()) return s;
    auto* made = new Spawner();
    sigset_t all;
    sigset_t old;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &old);
    int error = 0;
    try {
      std::thread([made] { made->serve(); }).detach();
    } catch (const std::system_error& e) {
      error = e.code().value() != 0 ? e.code().value() : EAGAIN;
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (error != 0) {
      delete made;
      return fail(error);
    }
    current_.store(made);
    return made;
  }

  // Starts `plan`'s child on the spawner's thread and waits for the outcome.
  Result<pid_t, int> start(ChildPlan& plan) {
    Request request{&plan};
    std::unique_lock lock(mutex_);
    queue_.push_back(&request);
    changed_.notify_all();
    changed_.wait(lock, [&] { return request.done; });
    return std::move(request.outcome);
  }

 private:
  struct Request {
    ChildPlan* plan;
    Result<pid_t, int> outcome = fail(0);
    bool done = false;
  };

  [[noreturn]] void serve() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return !queue_.empty(); });
      Request* request = queue_.front();
      queue_.pop_front();
      lock.unlock();
      auto outcome = start_child(*request->plan);
      lock.lock();
      request->outcome = std::move(outcome);
      request->done = true;
      changed_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Request*> queue_;
  // A forked copy of this process has no spawner thread: it makes its own when it needs one.
  static inline std::atomic<Spawner*> current_{nullptr};
  static inline std::mutex creating_;
  static inline std::once_flag fork_handlers_once_;
};

// How a child's life relates to this process's.
enum class ChildLife {
  independent,  // runs on without us
  waited,       // ends with us; the thread that starts it waits for its end
  kept,         // ends with us; may outlive the thread that starts it
};

// Starts the child of `plan`. A kept child that ends with this process is started by a thread that
// lives as long as the process: the main thread itself, or the spawner's. A waited-for child is
// started by the waiting thread, which outlives it, so the child also shares that thread's own
// attributes (its login session, for one).
Result<pid_t, int> start_child_for(ChildPlan& plan, ChildLife life) {
  if (life != ChildLife::kept || ::gettid() == ::getpid()) return start_child(plan);
  auto spawner = Spawner::get();
  if (!spawner) return fail(spawner.error());
  return (*spawner)->start(plan);
}

// Starts the child with `streams` as its standard descriptors: its own process group unless
// asked otherwise, default signal dispositions, an empty mask, no other descriptor, the
// environment less the withheld keys, and, unless `life` is independent, the end of this process
// ending it too.
Result<pid_t, SubprocessError> spawn_child(const Subprocess& p, const ChildStream (&streams)[3], ChildLife life) {
  std::vector<char*> argv_ptrs;
  argv_ptrs.reserve(p.argv.size() + 1);
  for (const auto& a : p.argv) argv_ptrs.push_back(const_cast<char*>(a.c_str()));
  argv_ptrs.push_back(nullptr);
  std::vector<char*> env_ptrs;
  env_ptrs.reserve(p.env.size() + 1);
  for (const auto& e : p.env) {
    if (p.pass_api_keys || !withheld(e)) env_ptrs.push_back(const_cast<char*>(e.c_str()));
  }
  env_ptrs.push_back(nullptr);

  ChildPlan plan;
  std::copy(std::begin(streams), std::end(streams), std::begin(plan.streams));
  plan.working_dir = p.working_dir ? p.working_dir->c_str() : nullptr;
  plan.own_group = p.own_process_group;
  plan.ends_with_parent = life != ChildLife::independent;
  plan.open_max = std::max(::sysconf(_SC_OPEN_MAX), 1024L);
  plan.program = p.argv[0].c_str();
  plan.argv = argv_ptrs.data();
  plan.envp = env_ptrs.data();
  auto pid = start_child_for(plan, life);
  if (!pid) {
    return fail(make_error(SubprocessError::Kind::spawn_failed, pid.error(),
                           "cannot start " + p.argv[0] + ": " + errno_text(pid.error())));
  }
  return *pid;
}

ChildStream null_stream(int flags) { return ChildStream{.path = "/dev/null", .flags = flags}; }

}  // namespace

std::string SubprocessResult::status_text() const {
  if (exited) return "exit status: " + std::to_string(exit_code);
  std::string text = "signal: " + std::to_string(signal);
  if (const char* name = ::sigabbrev_np(signal)) text += std::string(" (SIG") + name + ")";
  return text;
}

namespace {

// The run's pipes: stdin's when input is fed, stdout's unless output is discarded, stderr's when
// it is captured.
Result<void, SubprocessError> open_pipes(Fds& fds, bool feed_stdin, bool capture_stdout, bool capture_stderr) {
  if ((feed_stdin && !make_pipe(fds.in)) || (capture_stdout && !make_pipe(fds.out)) ||
      (capture_stderr && !make_pipe(fds.err))) {
    int code = errno;
    return fail(make_error(SubprocessError::Kind::io_failed, code, "cannot create pipe: " + errno_text(code)));
  }
  return {};
}

// The child's standard descriptors: stdin from its pipe or /dev/null; stdout and stderr to their
// pipes, to /dev/null when output is discarded, stderr to its file when one is named.
void child_files(const Subprocess& p, const Fds& fds, bool feed_stdin, ChildStream (&streams)[3]) {
  streams[0] = feed_stdin ? ChildStream{.from = fds.in[0]} : null_stream(O_RDONLY);
  streams[1] = p.discard_output ? null_stream(O_WRONLY) : ChildStream{.from = fds.out[1]};
  if (p.stderr_path) {
    streams[2] = ChildStream{.path = p.stderr_path->c_str(), .flags = O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW,
                             .mode = 0600};
  } else if (p.discard_output) {
    streams[2] = null_stream(O_WRONLY);
  } else {
    streams[2] = ChildStream{.from = fds.err[1]};
  }
}

// The descriptors one poll watches, each entry with the descriptor it stands for.
struct PollSet {
  pollfd pfds[4];
  int* slots[4];
  nfds_t n = 0;

  void add(int& fd, short events) {
    if (fd < 0) return;
    pfds[n] = pollfd{fd, events, 0};
    slots[n++] = &fd;
  }
};

// Writes as much of `input`, from `offset` on, as the child's stdin pipe takes now; closes the
// pipe once everything is written, or when the child stopped reading (EPIPE, kept in
// `stdin_error`; the rest is dropped).
void feed_input(int& fd, const std::string& input, std::size_t& offset, int& stdin_error) {
  while (fd >= 0 && offset < input.size()) {
    ssize_t w = ::write(fd, input.data() + offset, input.size() - offset);
    if (w >= 0) {
      offset += static_cast<std::size_t>(w);
    } else if (errno == EINTR) {
      continue;
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      break;
    } else {
      stdin_error = errno;
      close_fd(fd);  // the child stopped reading (EPIPE); the rest is dropped
    }
  }
  if (offset >= input.size()) close_fd(fd);
}

// Serves what one poll found ready: output drained into the result, input fed. The pidfd only
// wakes the loop; the exit is collected at the top. False when output cannot be read.
bool serve_ready(const PollSet& set, Fds& fds, SubprocessResult& result, const std::string& input,
                 std::size_t& stdin_offset, std::size_t keep) {
  for (nfds_t i = 0; i < set.n; ++i) {
    if (set.pfds[i].revents == 0) continue;
    int& fd = *set.slots[i];
    if (&fd == &fds.out[0]) {
      if (!drain(fd, result.stdout_data, keep)) return false;
    } else if (&fd == &fds.err[0]) {
      if (!drain(fd, result.stderr_data, keep)) return false;
    } else if (&fd == &fds.in[1]) {
      feed_input(fd, input, stdin_offset, result.stdin_error);
    }
  }
  return true;
}

void set_exit_status(SubprocessResult& result, int status) {
  if (WIFEXITED(status)) {
    result.exited = true;
    result.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
}

}  // namespace

Result<SubprocessResult, SubprocessError> Subprocess::run() const {
  using Kind = SubprocessError::Kind;
  VD_TRY(check_request(*this));

  Fds fds;
  const bool feed_stdin = stdin_data.has_value() || static_cast<bool>(make_stdin);
  const bool capture_stderr = !discard_output && !stderr_path;
  VD_TRY(open_pipes(fds, feed_stdin, !discard_output, capture_stderr));

  ChildStream streams[3];
  child_files(*this, fds, feed_stdin, streams);
  VD_TRY_ASSIGN(pid, spawn_child(*this, streams, ChildLife::waited));
  const bool has_deadline = time_limit.has_value();
  const Clock::time_point deadline = has_deadline ? Clock::now() + *time_limit : Clock::time_point{};

  close_fd(fds.in[0]);
  close_fd(fds.out[1]);
  close_fd(fds.err[1]);
  // Optional: without a pidfd the loop polls for the exit. (Called through syscall() because
  // glibc 2.36's <sys/pidfd.h> lacks C linkage declarations for C++.)
  fds.pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (on_started) on_started(static_cast<int>(pid));
  // Input made while the child starts up; it is fed, like given input, from here on.
  std::string made_stdin;
  if (!stdin_data && make_stdin) made_stdin = make_stdin();
  const std::string* input = stdin_data ? &*stdin_data : &made_stdin;

  SubprocessResult result;
  bool reaped = false;
  int status = 0;
  std::optional<SigpipeBlock> sigpipe_block;
  std::size_t stdin_offset = 0;
  if (feed_stdin) {
    if (input->empty()) {
      close_fd(fds.in[1]);
    } else {
      sigpipe_block.emplace();
    }
  }

  auto io_failure = [&](const char* what) {
    int code = errno;
    kill_and_reap(pid, own_process_group, reaped, status);
    return fail(make_error(Kind::io_failed, code, std::string(what) + ": " + errno_text(code)));
  };

  for (int* fd : {&fds.in[1], &fds.out[0], &fds.err[0]}) {
    if (*fd >= 0 && !set_nonblocking(*fd)) return io_failure("cannot configure pipe");
  }
  // Large input travels in fewer, bigger writes (and child wake-ups) through a wider pipe;
  // the default width stays when the system refuses.
  if (fds.in[1] >= 0 && input->size() > (64u << 10)) ::fcntl(fds.in[1], F_SETPIPE_SZ, 1 << 20);

  for (;;) {
    if (!reaped) {
      pid_t r = ::waitpid(pid, &status, WNOHANG);
      if (r == pid) {
        reaped = true;
        close_fd(fds.pidfd);
      } else if (r < 0 && errno != EINTR) {
        return io_failure("cannot wait for child");
      }
    }
    if (reaped && fds.out[0] < 0 && fds.err[0] < 0) break;
    // A process asked to stop takes its children with it.
    if (!reaped && ((cancel && cancel()) || stop_requested())) {
      result.cancelled = true;
      kill_and_reap(pid, own_process_group, reaped, status);
      break;
    }

    int timeout_ms = -1;
    if (has_deadline) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) {
        result.timed_out = true;
        kill_and_reap(pid, own_process_group, reaped, status);
        break;
      }
      timeout_ms = static_cast<int>(std::min<long long>(left, 1 << 30));
    }
    if (!reaped && fds.pidfd < 0) timeout_ms = timeout_ms < 0 ? 10 : std::min(timeout_ms, 10);
    if (!reaped && (cancel || stop_requests_armed())) timeout_ms = timeout_ms < 0 ? 50 : std::min(timeout_ms, 50);

    PollSet set;
    set.add(fds.in[1], POLLOUT);
    set.add(fds.out[0], POLLIN);
    set.add(fds.err[0], POLLIN);
    if (!reaped) set.add(fds.pidfd, POLLIN);

    int ready = ::poll(set.pfds, set.n, timeout_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return io_failure("cannot poll child pipes");
    }
    if (!serve_ready(set, fds, result, *input, stdin_offset, kept_output_bytes)) {
      return io_failure("cannot read child output");
    }
  }

  // A child that ended before taking all of its input cut it short, even when it exited before
  // a write could see EPIPE.
  if (stdin_offset < input->size() && result.stdin_error == 0 && !result.timed_out && !result.cancelled) {
    result.stdin_error = EPIPE;
  }
  set_exit_status(result, status);
  return result;
}

Result<int, SubprocessError> Subprocess::spawn_detached(int output_fd) const {
  VD_TRY(check_request(*this));
  // Meant to run on without us (a recorder, a desktop job): this process's end does not end it.
  const ChildStream streams[3] = {null_stream(O_RDONLY), {.from = output_fd}, {.from = output_fd}};
  return spawn_child(*this, streams, ChildLife::independent);
}

namespace {

// In the released child, before it runs: writes errno on the status pipe and ends. Only
// async-signal-safe calls between fork and exec: the caller may have other threads.
[[noreturn]] void report_start_failure(int status_fd, int error) {
  [[maybe_unused]] const ssize_t n = ::write(status_fd, &error, sizeof error);
  ::_exit(127);
}

}  // namespace

Result<void, SubprocessError> Subprocess::start_released() const {
  VD_TRY(check_request(*this));
  // Everything the child needs is made before the fork.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : env) {
    if (pass_api_keys || !withheld(e)) envp.push_back(const_cast<char*>(e.c_str()));
  }
  envp.push_back(nullptr);
  const char* dir = working_dir ? working_dir->c_str() : nullptr;
  const long open_max = std::max(::sysconf(_SC_OPEN_MAX), 1024L);

  // The status pipe closes on exec: the parent reads nothing when the program started, errno
  // when it did not.
  int status[2];
  if (::pipe2(status, O_CLOEXEC) != 0) {
    return fail(make_error(SubprocessError::Kind::io_failed, errno, "cannot create a pipe: " + errno_text(errno)));
  }
  const pid_t intermediate = ::fork();
  if (intermediate < 0) {
    const int error = errno;
    ::close(status[0]);
    ::close(status[1]);
    return fail(make_error(SubprocessError::Kind::spawn_failed, error, "cannot start " + argv[0] + ": " + errno_text(error)));
  }
  if (intermediate == 0) {
    ::close(status[0]);
    const pid_t program = ::fork();
    if (program < 0) report_start_failure(status[1], errno);
    if (program > 0) ::_exit(0);
    ::setsid();
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &standard, nullptr);
    const int null_fd = ::open("/dev/null", O_RDWR);
    if (null_fd < 0) report_start_failure(status[1], errno);
    for (int fd = 0; fd < 3; ++fd) {
      if (::dup2(null_fd, fd) < 0) report_start_failure(status[1], errno);
    }
    // No descriptor but the status pipe survives into the program.
    const unsigned keep = static_cast<unsigned>(status[1]);
    const bool closed = (keep == 3 || ::syscall(SYS_close_range, 3U, keep - 1, 0U) == 0) &&
                        ::syscall(SYS_close_range, keep + 1, ~0U, 0U) == 0;
    for (int fd = 3; !closed && fd < open_max; ++fd) {
      if (fd != status[1]) ::close(fd);
    }
    if (dir != nullptr && ::chdir(dir) != 0) report_start_failure(status[1], errno);
    ::execve(args[0], args.data(), envp.data());
    report_start_failure(status[1], errno);
  }
  ::close(status[1]);
  int wait_status = 0;
  while (::waitpid(intermediate, &wait_status, 0) < 0 && errno == EINTR) {
  }
  int error = 0;
  ssize_t n = 0;
  while ((n = ::read(status[0], &error, sizeof error)) < 0 && errno == EINTR) {
  }
  ::close(status[0]);
  if (n == static_cast<ssize_t>(sizeof error)) {
    return fail(make_error(SubprocessError::Kind::spawn_failed, error, "cannot start " + argv[0] + ": " + errno_text(error)));
  }
  return {};
}

Result<LineChild, SubprocessError> LineChild::start(const Subprocess& p) {
  using Kind = SubprocessError::Kind;
  VD_TRY(check_request(p));
  Fds fds;
  if (!make_pipe(fds.in) || !make_pipe(fds.out)) {
    int code = errno;
    return fail(make_error(Kind::io_failed, code, "cannot create pipe: " + errno_text(code)));
  }
  const ChildStream streams[3] = {{.from = fds.in[0]}, {.from = fds.out[1]}, null_stream(O_WRONLY)};
  VD_TRY_ASSIGN(pid, spawn_child(p, streams, ChildLife::kept));
  LineChild child;
  child.pid_ = pid;
  child.own_group_ = p.own_process_group;
  std::swap(child.in_, fds.in[1]);
  std::swap(child.out_, fds.out[0]);
  // Large requests travel in fewer, bigger writes through a wider pipe, when the system allows.
  ::fcntl(child.in_, F_SETPIPE_SZ, 1 << 20);
  if (!set_nonblocking(child.out_) || !set_nonblocking(child.in_)) {
    int code = errno;
    child.end();
    return fail(make_error(Kind::io_failed, code, "cannot configure pipe: " + errno_text(code)));
  }
  return child;
}

LineChild::LineChild(LineChild&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      in_(std::exchange(other.in_, -1)),
      out_(std::exchange(other.out_, -1)),
      own_group_(other.own_group_),
      pending_(std::move(other.pending_)) {}

LineChild& LineChild::operator=(LineChild&& other) noexcept {
  if (this != &other) {
    end();
    pid_ = std::exchange(other.pid_, -1);
    in_ = std::exchange(other.in_, -1);
    out_ = std::exchange(other.out_, -1);
    own_group_ = other.own_group_;
    pending_ = std::move(other.pending_);
  }
  return *this;
}

LineChild::~LineChild() { end(); }

void LineChild::end() {
  close_fd(in_);
  close_fd(out_);
  if (pid_ > 0) {
    bool reaped = false;
    int status = 0;
    kill_and_reap(pid_, own_group_, reaped, status);
    pid_ = -1;
  }
  pending_.clear();
}

Result<std::string, SubprocessError> LineChild::ask(std::string_view line, std::chrono::milliseconds limit,
                                                    std::span<const std::uint8_t> payload) {
  using Kind = SubprocessError::Kind;
  auto failed = [&](Kind kind, int code, std::string text) {
    end();
    return fail(make_error(kind, code, std::move(text)));
  };
  if (pid_ <= 0) return fail(make_error(Kind::io_failed, EPIPE, "the child is no longer running"));
  const Clock::time_point deadline = Clock::now() + limit;
  // Waits until `fd` is ready for `events`, noticing a stop request within 50 ms; false with
  // the failure filled in when the time runs out or the process is asked to stop.
  std::optional<SubprocessError> waited;
  auto wait_ready = [&](int fd, short events) {
    for (;;) {
      if (stop_requested()) {
        waited = make_error(Kind::io_failed, ECANCELED, "stopped while the child was working");
        return false;
      }
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) {
        waited = make_error(Kind::io_failed, ETIMEDOUT, "the child did not answer in time");
        return false;
      }
      pollfd pfd{fd, events, 0};
      int ready = ::poll(&pfd, 1, static_cast<int>(std::min<long long>(left, 50)));
      if (ready > 0) return true;
      if (ready < 0 && errno != EINTR) {
        int code = errno;
        waited = make_error(Kind::io_failed, code, "cannot poll child pipes: " + errno_text(code));
        return false;
      }
    }
  };
  {
    const SigpipeBlock sigpipe_block;
    std::string head(line);
    head += '\n';
    for (std::span<const char> part : {std::span<const char>(head.data(), head.size()),
                                       std::span<const char>(reinterpret_cast<const char*>(payload.data()), payload.size())}) {
      std::size_t offset = 0;
      while (offset < part.size()) {
        ssize_t w = ::write(in_, part.data() + offset, part.size() - offset);
        if (w >= 0) {
          offset += static_cast<std::size_t>(w);
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
          if (!wait_ready(in_, POLLOUT)) {
            end();
            return fail(std::move(*waited));
          }
        } else if (errno != EINTR) {
          int code = errno;
          return failed(Kind::io_failed, code, "cannot write to child: " + errno_text(code));
        }
      }
    }
  }
  for (;;) {
    if (auto end_of_line = pending_.find('\n'); end_of_line != std::string::npos) {
      std::string answer = pending_.substr(0, end_of_line);
      pending_.erase(0, end_of_line + 1);
      return answer;
    }
    if (out_ < 0) return failed(Kind::io_failed, EPIPE, "the child ended without answering");
    if (!wait_ready(out_, POLLIN)) {
      end();
      return fail(std::move(*waited));
    }
    if (!drain(out_, pending_, std::numeric_limits<std::size_t>::max())) {
      int code = errno;
      return failed(Kind::io_failed, code, "cannot read child output: " + errno_text(code));
    }
  }
}

}  // namespace vd
