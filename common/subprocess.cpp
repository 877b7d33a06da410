#include "common/subprocess.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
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

// Starts the child with `actions` (both destroyed here): its own process group unless asked
// otherwise, default signal dispositions, an empty mask, and the environment less the withheld keys.
Result<pid_t, SubprocessError> spawn_child(const Subprocess& p, posix_spawn_file_actions_t& actions,
                                           posix_spawnattr_t& attr) {
  sigset_t no_signals;
  sigemptyset(&no_signals);
  sigset_t all_signals;
  sigfillset(&all_signals);
  sigdelset(&all_signals, SIGKILL);
  sigdelset(&all_signals, SIGSTOP);
  posix_spawnattr_setflags(&attr, static_cast<short>((p.own_process_group ? POSIX_SPAWN_SETPGROUP : 0) |
                                                     POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF));
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setsigmask(&attr, &no_signals);
  posix_spawnattr_setsigdefault(&attr, &all_signals);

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

  pid_t pid = -1;
  const int spawn_rc = ::posix_spawn(&pid, p.argv[0].c_str(), &actions, &attr, argv_ptrs.data(), env_ptrs.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (spawn_rc != 0) {
    return fail(make_error(SubprocessError::Kind::spawn_failed, spawn_rc,
                           "cannot start " + p.argv[0] + ": " + errno_text(spawn_rc)));
  }
  return pid;
}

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
// pipes, to /dev/null when output is discarded, stderr to its file when one is named. Nothing
// else stays open, and the child starts in the working folder when one is given.
void add_child_files(const Subprocess& p, const Fds& fds, bool feed_stdin, posix_spawn_file_actions_t& actions) {
  if (feed_stdin) {
    posix_spawn_file_actions_adddup2(&actions, fds.in[0], 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  if (p.discard_output) {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  } else {
    posix_spawn_file_actions_adddup2(&actions, fds.out[1], 1);
  }
  if (p.stderr_path) {
    posix_spawn_file_actions_addopen(&actions, 2, p.stderr_path->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW,
                                     0600);
  } else if (p.discard_output) {
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  } else {
    posix_spawn_file_actions_adddup2(&actions, fds.err[1], 2);
  }
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (p.working_dir) posix_spawn_file_actions_addchdir_np(&actions, p.working_dir->c_str());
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

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  add_child_files(*this, fds, feed_stdin, actions);

  VD_TRY_ASSIGN(pid, spawn_child(*this, actions, attr));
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
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, output_fd, 1);
  posix_spawn_file_actions_adddup2(&actions, output_fd, 2);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (working_dir) posix_spawn_file_actions_addchdir_np(&actions, working_dir->c_str());
  return spawn_child(*this, actions, attr);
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
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_adddup2(&actions, fds.in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, fds.out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (p.working_dir) posix_spawn_file_actions_addchdir_np(&actions, p.working_dir->c_str());
  VD_TRY_ASSIGN(pid, spawn_child(p, actions, attr));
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
